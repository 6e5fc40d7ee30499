// Guards the print-layout and WhatsApp dialogs: the card layout offered for the wrong page count,
// a dismissal read as a choice or a consent, the vault's wording lost, the warning gone too soon.
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/pdf_print_layout_dialog.h"
#include "palvex_pdf/ui/kit/segmented_control.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/kit/whatsapp_copy_dialogs.h"
#include "support/manual_timer_source.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;

// Plays a user in front of the print-layout and WhatsApp dialogs and checks what each gesture
// answers. A test calls the function that opens a dialog and keeps the pending answer, finds
// widgets by object name in the overlay on top, sends clicks or keys, and only then runs the
// answer and compares it. The gesture has to come before the run, since it is what settles the
// answer. Wording is compared with the Spanish strings. The snack-bar test instead moves a manual
// clock shared with the window's queue.
QString dialogSpanish(const QString& key, const QString& name = {})
{
    return AppStrings::spanish().format(key, {{QStringLiteral("name"), name}});
}

class PrintAndWhatsAppDialogsTest : public ::testing::Test {
protected:
    PrintAndWhatsAppDialogsTest()
    {
        window.resize(1000, 700);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    [[nodiscard]] QWidget* dialog() const
    {
        const auto open = DialogOverlay::openOver(&window);
        // Takes the last overlay in the list as the one on top. With no dialog open the result is
        // null, which named() passes on.
        return open.empty() ? nullptr : open.back()->dialog();
    }

    // Null means either that no dialog is open or that it has no child of that name and type, so
    // tests can also use it to prove that a widget is absent.
    template <typename T = QAbstractButton> T* named(const QString& name) const
    {
        return dialog() != nullptr ? dialog()->findChild<T*>(name) : nullptr;
    }

    void click(const QString& name) const
    {
        auto* button = named(name);
        // A fatal assertion leaves only this helper. The calling test goes on after a missing
        // button, with the failure recorded.
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Declared before the window so that it is destroyed after it: the queue is created under the
    // window and is handed this clock.
    testing::ManualTimerSource clock;
    QWidget window;
    SnackBarQueue* snackBars = new SnackBarQueue(&window, clock);
};

TEST_F(PrintAndWhatsAppDialogsTest, CardLayoutIsOfferedForExactlyTwoPages)
{
    for (const int pages : {0, 1, 2, 3}) {
        auto answer = choosePdfPrintLayout(&window, pages);
        ASSERT_NE(dialog(), nullptr);
        EXPECT_NE(named(QStringLiteral("print-layout-original")), nullptr);
        // Comparing two booleans checks presence at 2 pages and absence at 0, 1 and 3 with one
        // line.
        EXPECT_EQ(named(QStringLiteral("print-layout-id-card")) != nullptr, pages == 2) << pages << " pages";
        EXPECT_EQ(dialog()->findChild<SegmentedControl*>(QStringLiteral("print-orientation"))->selectedIndex(), 0) << "portrait first";
        EXPECT_TRUE(named(QStringLiteral("print-layout-original"))->isChecked());
        click(QStringLiteral("print-layout-continue"));
        // Nothing but Continue was pressed, so this pins the defaults: original layout, and false
        // for landscape.
        EXPECT_EQ(testing::run(std::move(answer)), std::optional(PdfPrintOptions{PdfPrintLayout::original, false}));
    }
}

TEST_F(PrintAndWhatsAppDialogsTest, LandscapeThenCardAnswersBoth)
{
    auto answer = choosePdfPrintLayout(&window, 2);
    click(QStringLiteral("print-orientation-landscape"));
    click(QStringLiteral("print-layout-id-card"));
    EXPECT_TRUE(named(QStringLiteral("print-layout-id-card"))->isChecked());
    EXPECT_FALSE(named(QStringLiteral("print-layout-original"))->isChecked()) << "one layout at a time";
    // A plain checkable button would switch off on a second click, leaving no layout chosen.
    click(QStringLiteral("print-layout-id-card"));
    EXPECT_TRUE(named(QStringLiteral("print-layout-id-card"))->isChecked()) << "clicking the chosen row keeps it chosen";
    click(QStringLiteral("print-layout-continue"));
    EXPECT_EQ(testing::run(std::move(answer)), std::optional(PdfPrintOptions{PdfPrintLayout::idCardA4, true}));
}

TEST_F(PrintAndWhatsAppDialogsTest, KeyboardAloneChoosesTheCardLayout)
{
    // Keyboard focus belongs to the active window. Without this wait focusWidget() could be null
    // and the key events would have no target.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto answer = choosePdfPrintLayout(&window, 2);
    auto* card = named(QStringLiteral("print-layout-id-card"));
    // The limit of 8 presses turns a row that Tab cannot reach into a failed assertion below
    // instead of an endless loop.
    for (int presses = 0; presses < 8 && QApplication::focusWidget() != card; ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), card) << "the rows are reached with Tab";
    QTest::keyClick(card, Qt::Key_Space);
    EXPECT_TRUE(card->isChecked());
    // Focus is set directly here, so this part proves only that Return activates the button, not
    // that Tab leads to it.
    named(QStringLiteral("print-layout-continue"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(testing::run(std::move(answer)), std::optional(PdfPrintOptions{PdfPrintLayout::idCardA4, false}));
}

TEST_F(PrintAndWhatsAppDialogsTest, CancelEscapeAndScrimAnswerNothing)
{
    // The first way is the control case that does give an answer. The other three dismiss the
    // dialog: Escape, a click on the overlay near its corner, and the Cancel button.
    const std::vector<std::function<void()>> ways{
        [this] { click(QStringLiteral("print-layout-continue")); },
        [this] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); },
        [this] { QTest::mouseClick(DialogOverlay::openOver(&window).back(), Qt::LeftButton, {}, QPoint(2, 2)); },
        [this] {
            for (auto* button : dialog()->findChildren<QAbstractButton*>()) {
                // Cancel is found by its Spanish text, so a change to that string's key breaks
                // this way of closing.
                if (button->text() == AppStrings::spanish().t(QStringLiteral("reader.cancel"))) {
                    button->click();
                }
            }
        },
    };
    for (std::size_t i = 0; i < ways.size(); ++i) {
        auto answer = choosePdfPrintLayout(&window, 2);
        // Changing the orientation first makes a leak visible: a dismissal that returned the
        // half-made choice would have a value.
        click(QStringLiteral("print-orientation-landscape"));
        ways[i]();
        EXPECT_EQ(testing::run(std::move(answer)).has_value(), i == 0) << "way " << i;
    }
}

TEST_F(PrintAndWhatsAppDialogsTest, WhatsAppConsentIsTrueOnlyForSaveCopy)
{
    struct Case {
        std::function<void()> gesture;
        bool answer;
    };
    // The answer is a plain bool with no third state, so Escape and a click on the scrim must come
    // out as the same false as Cancel.
    const std::vector<Case> cases{
        {[this] { click(QStringLiteral("whatsapp-save-copy")); }, true},
        {[this] { click(QStringLiteral("whatsapp-copy-cancel")); }, false},
        {[this] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }, false},
        {[this] { QTest::mouseClick(DialogOverlay::openOver(&window).back(), Qt::LeftButton, {}, QPoint(2, 2)); }, false},
    };
    for (const Case& c : cases) {
        auto answer = confirmWhatsAppCopy(&window, QStringLiteral("Factura.pdf"));
        c.gesture();
        EXPECT_EQ(testing::run(std::move(answer)), c.answer);
    }
}

TEST_F(PrintAndWhatsAppDialogsTest, WordingFollowsWhereThePdfComesFrom)
{
    for (const bool fromVault : {false, true}) {
        auto answer = confirmWhatsAppCopy(&window, QStringLiteral("Pasaporte.pdf"), fromVault);
        // Only the body text depends on the source. The title checked below is the same for both.
        const QString key = fromVault ? QStringLiteral("whatsapp.vaultCopy") : QStringLiteral("whatsapp.libraryCopy");
        EXPECT_EQ(named<QLabel>(QStringLiteral("whatsapp-copy-text"))->text(), dialogSpanish(key, QStringLiteral("Pasaporte.pdf")));
        EXPECT_EQ(named<QLabel>(QStringLiteral("dialog-title"))->text(), dialogSpanish(QStringLiteral("whatsapp.title")));
        click(QStringLiteral("whatsapp-copy-cancel"));
        testing::run(std::move(answer));
    }
}

TEST_F(PrintAndWhatsAppDialogsTest, SavedCopyWarningStaysTwelveSeconds)
{
    const QString path = QStringLiteral("/home/ana/Descargas/Factura.pdf");
    // Only the window is passed, yet the bar must show up in the fixture's queue, so the warning
    // has to find the queue that belongs to the window.
    showWhatsAppCopySavedWarning(&window, path);
    EXPECT_EQ(snackBars->currentText(),
              AppStrings::spanish().format(QStringLiteral("whatsapp.openFailed"), {{QStringLiteral("path"), path}}));
    EXPECT_EQ(snackBars->currentBar()->objectName(), QStringLiteral("whatsapp-open-failed"));
    // Together the two steps make exactly 12000 ms: the bar is still there at 11999 and gone at
    // 12000, without any real waiting.
    clock.advance(11999ms);
    EXPECT_NE(snackBars->currentBar(), nullptr) << "longer than the usual 4 s";
    clock.advance(1ms);
    EXPECT_EQ(snackBars->currentBar(), nullptr);
}

} // namespace
} // namespace app
