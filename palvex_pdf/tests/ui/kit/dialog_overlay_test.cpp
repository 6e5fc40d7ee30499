// Guards dialog outcomes: a dismissal read as a choice, a locked dialog that closes, focus lost.
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "support/test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

enum class Gesture { pressOk, escape, clickScrim, enterInField };

// One gesture on one dialog and what must come of it. The result is compared only when closes is
// true; in the locked rows that stay open it is a filler, and the test expects its own closing
// answer instead.
struct OutcomeCase {
    const char* name;
    bool dismissible;
    Gesture gesture;
    bool closes;
    std::optional<QString> result;
};

class DialogOverlayTest : public ::testing::TestWithParam<OutcomeCase> {
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The gestures send their keys to QApplication::focusWidget(), which is null as long as no
        // window of the application is active.
        window.activateWindow();
    }

    // A dialog with a name field, an OK button answering "ok" and Enter answering the field.
    AppDialog* nameDialog()
    {
        auto* dialog = new AppDialog();
        dialog->titleLabel()->setText(QStringLiteral("Nombre"));
        auto* field = new QLineEdit(QStringLiteral("typed"));
        field->setObjectName(QStringLiteral("name-field"));
        dialog->setContent(field, 300);
        dialog->addAction(AppButton::Variant::filled, QStringLiteral("OK"), [dialog] { dialog->finish(QStringLiteral("ok")); })
            ->setObjectName(QStringLiteral("ok"));
        // Enter answers the text of the field, "typed", and the button answers "ok". The differing
        // values show which of the two paths finished the dialog.
        dialog->setSubmitHandler([dialog, field] { dialog->finish(field->text()); });
        return dialog;
    }

    // Escape and Enter go to the focused widget rather than to the overlay, so these gestures also
    // check that the keys find their way up from the field. The scrim is clicked at its corner,
    // away from the dialog, since a click on the dialog itself is no dismissal.
    static void perform(Gesture gesture, DialogOverlay* overlay)
    {
        switch (gesture) {
        case Gesture::pressOk:
            QTest::mouseClick(overlay->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
            break;
        case Gesture::escape:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        case Gesture::clickScrim:
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(3, 3));
            break;
        case Gesture::enterInField:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        }
    }

    QWidget window;
};

TEST_P(DialogOverlayTest, GestureGivesTheExpectedOutcome)
{
    const OutcomeCase& c = GetParam();
    auto result = showDialog<QString>(&window, nameDialog(), {.dismissible = c.dismissible});
    const auto open = DialogOverlay::openOver(&window);
    // This has to stop the test when it fails, because front() on an empty list is undefined.
    ASSERT_EQ(open.size(), 1U);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("name-field")) << "first field gets the focus";

    perform(c.gesture, open.front());
    // No event loop runs between the gesture and this check, so a dialog that closes must leave
    // the list of open ones at once.
    EXPECT_EQ(DialogOverlay::openOver(&window).empty(), c.closes);
    // A locked dialog that withstood the gesture would keep its caller waiting for good, so it is
    // finished from code before the answer is awaited. For lockedEscape the list still holds one
    // overlay, and the answer is then "closed by itself" rather than nullopt.
    if (!c.closes) {
        open.front()->finish(QStringLiteral("closed by itself"));
    }
    const auto answer = testing::run(std::move(result));
    EXPECT_EQ(answer, c.closes ? c.result : std::optional<QString>(QStringLiteral("closed by itself")));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DialogOverlayTest,
    ::testing::Values(OutcomeCase{"button", true, Gesture::pressOk, true, QStringLiteral("ok")},
                      OutcomeCase{"escape", true, Gesture::escape, true, std::nullopt},
                      OutcomeCase{"scrim", true, Gesture::clickScrim, true, std::nullopt},
                      OutcomeCase{"enter", true, Gesture::enterInField, true, QStringLiteral("typed")},
                      OutcomeCase{"lockedEscape", false, Gesture::escape, false, std::nullopt},
                      OutcomeCase{"lockedScrim", false, Gesture::clickScrim, false, std::nullopt},
                      OutcomeCase{"lockedButton", false, Gesture::pressOk, true, QStringLiteral("ok")}),
    [](const ::testing::TestParamInfo<OutcomeCase>& param) { return std::string(param.param.name); });

TEST_F(DialogOverlayTest, NestedDialogClosesAloneAndFocusReturnsBelow)
{
    auto outer = showDialog<QString>(&window, nameDialog());
    auto* outerField = QApplication::focusWidget();
    // The parent given here is a field inside the first dialog, not the window. The new dialog
    // must still count among those open over the window, where the list runs from the lowest to
    // the topmost.
    auto inner = showDialog<QString>(outerField, nameDialog());
    ASSERT_EQ(DialogOverlay::openOver(&window).size(), 2U);
    EXPECT_NE(QApplication::focusWidget(), outerField);

    // Focus moved below the top dialog is taken back.
    outerField->setFocus();
    EXPECT_TRUE(DialogOverlay::openOver(&window).back()->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // The inner caller alone gets its answer. One dialog must be left, with the focus back on the
    // very field that had it before.
    EXPECT_EQ(testing::run(std::move(inner)), std::nullopt);
    ASSERT_EQ(DialogOverlay::openOver(&window).size(), 1U);
    EXPECT_EQ(QApplication::focusWidget(), outerField);

    // The lower dialog must work as before once it is uncovered: Enter in its field still reaches
    // the submit handler.
    QTest::keyClick(outerField, Qt::Key_Return);
    EXPECT_EQ(testing::run(std::move(outer)), std::optional<QString>(QStringLiteral("typed")));
}

TEST_F(DialogOverlayTest, DialogGoneWithItsWindowEndsItsCallerInsteadOfResumingIt)
{
    auto* doomed = new QWidget();
    auto result = showDialog<QString>(doomed, nameDialog());
    delete doomed;
    // An answer of nullopt would look like a dismissal, and the caller would go on with a window
    // that no longer exists. The exception ends it instead.
    EXPECT_THROW(testing::run(std::move(result)), AwaitAbandoned);
}

} // namespace
} // namespace app
