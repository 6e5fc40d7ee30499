// Guards the signature dialog: a canvas that ignores the window's width, a drawing or text lost
// when the user switches modes, the other mode's content leaking into the result, a single click
// (a dot) not counting as a signature, blank text accepted, limits not applied, and a result that
// records the canvas size of the first build instead of the one at confirmation.
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/reader/signature_dialog.h"
#include "palvex_pdf/ui/kit/segmented_control.h"
#include "support/pointer_drag.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace app {
namespace {

// Each case drives the dialog as a user would, through the overlay it opens over `window`. The
// helpers look the dialog up anew on every call, so they keep working when a case opens a second
// one.
class SignatureDialogTest : public ::testing::Test {
protected:
    SignatureDialogTest()
    {
        window.resize(1000, 700);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    ~SignatureDialogTest() override
    {
        // A case that stopped early may leave its dialog open. It is finished and its deferred
        // deletion carried out here, while `window` still exists.
        for (auto* overlay : DialogOverlay::openOver(&window)) {
            overlay->finish();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The overlay opened last, or null when none is open or when that one holds some other dialog.
    [[nodiscard]] SignatureDialog* dialog() const
    {
        const auto open = DialogOverlay::openOver(&window);
        return open.empty() ? nullptr : qobject_cast<SignatureDialog*>(open.back()->dialog());
    }

    // Null when no dialog is open or no child has the name and type. Callers that use the result
    // without a check rely on the dialog being open.
    template <typename T = QAbstractButton> T* named(const QString& name) const
    {
        return dialog() != nullptr ? dialog()->findChild<T*>(name) : nullptr;
    }

    QWidget* surface() const { return named<QWidget>(QStringLiteral("signature-draw-surface")); }

    // A drag on the drawing surface through `points` (press, moves, release).
    void drag(const std::vector<QPointF>& points) const
    {
        // A failed assertion in a helper only leaves the helper. The case itself runs on, with the
        // failure recorded.
        ASSERT_NE(surface(), nullptr);
        testing::dragThrough(surface(), points);
    }

    void chooseMode(const QString& segment) const
    {
        auto* button = named<QToolButton>(segment);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void type(const QString& text) const
    {
        auto* field = named<CountedTextField>(QStringLiteral("signature-typed-input"));
        ASSERT_NE(field, nullptr);
        field->lineEdit()->setFocus();
        // Selecting everything first makes the typed text replace the old one, so successive calls
        // do not add up.
        field->lineEdit()->selectAll();
        QTest::keyClicks(field->lineEdit(), text);
    }

    [[nodiscard]] bool canConfirm() const { return named(QStringLiteral("signature-choose-location"))->isEnabled(); }

    QWidget window;
};

TEST_F(SignatureDialogTest, CanvasFollowsTheWindowWidthAndTheResultRecordsItAtConfirmation)
{
    // The canvas is the window's width less 128, held between 1 and 440. So 400 gives 272, 568
    // just reaches 440 and 1000 stays there, while 129 gives 1 and 100, which would come out
    // negative, is raised to 1.
    const struct {
        int window;
        double canvas;
    } cases[] = {{129, 1}, {100, 1}, {400, 272}, {568, 440}, {1000, 440}};
    for (const auto& c : cases) {
        EXPECT_EQ(SignatureDialog::canvasSizeFor(c.window), QSizeF(c.canvas, 160)) << c.window;
    }

    window.resize(568, 700);
    // The answer stays pending while the case works on the dialog, and is collected only after the
    // confirming click.
    auto answer = showSignatureDialog(&window);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->canvasSize(), QSizeF(440, 160));
    EXPECT_EQ(named<QWidget>(QStringLiteral("signature-canvas"))->size(), QSize(440, 160));
    // The last point lies at x 430, inside the 440 wide canvas but outside the 272 wide one that
    // follows. This shows below that shrinking neither moves nor drops points.
    drag({QPointF(20, 30), QPointF(200, 60), QPointF(430, 100)});
    window.resize(400, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(named<QWidget>(QStringLiteral("signature-canvas"))->size(), QSize(272, 160));
    QTest::mouseClick(named(QStringLiteral("signature-choose-location")), Qt::LeftButton);
    const SignatureDrawingRef drawing = testing::run(std::move(answer));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->canvasSize(), QSizeF(272, 160)) << "the size at confirmation";
    ASSERT_EQ(drawing->strokes().size(), 1U);
    EXPECT_EQ(drawing->strokes()[0].back(), QPointF(430, 100)) << "points keep the coordinates they were drawn in";
    EXPECT_FALSE(drawing->isTyped());
    EXPECT_TRUE(drawing->rightAligned());
    EXPECT_DOUBLE_EQ(drawing->widthFraction(), 0.42);
}

TEST_F(SignatureDialogTest, BothModesKeepTheirContentAndOnlyTheCurrentOneIsReturned)
{
    auto typed = showSignatureDialog(&window);
    EXPECT_FALSE(canConfirm());
    EXPECT_FALSE(named(QStringLiteral("signature-clear"))->isEnabled()) << "nothing drawn yet";
    drag({QPointF(10, 10), QPointF(50, 40)});
    EXPECT_TRUE(canConfirm());
    chooseMode(QStringLiteral("signature-input-mode-type"));
    EXPECT_EQ(dialog()->mode(), SignatureInputMode::type);
    EXPECT_FALSE(named(QStringLiteral("signature-clear"))->isVisible()) << "no clear while typing";
    EXPECT_FALSE(canConfirm()) << "the drawing does not count while typing";
    type(QStringLiteral("   "));
    EXPECT_FALSE(canConfirm()) << "spaces are no signature";
    // The spaces around the name are there to be trimmed: the result below holds `Ana Ruiz`
    // without them.
    type(QStringLiteral("  Ana Ruiz  "));
    EXPECT_TRUE(canConfirm());
    QTest::mouseClick(named(QStringLiteral("signature-choose-location")), Qt::LeftButton);
    const SignatureDrawingRef text = testing::run(std::move(typed));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isTyped());
    EXPECT_EQ(text->text(), QStringLiteral("Ana Ruiz"));
    // The earlier drag is still in the dialog, but a typed result must not carry its strokes.
    EXPECT_TRUE(text->strokes().empty());

    // The reverse of the first half: a drawing is confirmed while text is waiting in the other
    // mode.
    auto drawn = showSignatureDialog(&window);
    drag({QPointF(10, 10), QPointF(50, 40), QPointF(90, 20)});
    chooseMode(QStringLiteral("signature-input-mode-type"));
    type(QStringLiteral("Ana"));
    chooseMode(QStringLiteral("signature-input-mode-draw"));
    EXPECT_EQ(dialog()->strokes().size(), 1U) << "the drawing survived the switch";
    // Switches back once more to show that the text survived as well, then returns to drawing,
    // because the mode at confirmation decides what is returned.
    chooseMode(QStringLiteral("signature-input-mode-type"));
    EXPECT_EQ(named<CountedTextField>(QStringLiteral("signature-typed-input"))->text(), QStringLiteral("Ana")) << "and so did the text";
    chooseMode(QStringLiteral("signature-input-mode-draw"));
    QTest::mouseClick(named(QStringLiteral("signature-choose-location")), Qt::LeftButton);
    const SignatureDrawingRef ink = testing::run(std::move(drawn));
    ASSERT_TRUE(ink);
    EXPECT_FALSE(ink->isTyped());
    EXPECT_EQ(ink->text(), std::nullopt);
    ASSERT_EQ(ink->strokes().size(), 1U);
    // Press, move and release at three points give three stored points, with the release adding no
    // duplicate of the last.
    EXPECT_EQ(ink->strokes()[0].size(), 3U);
}

TEST_F(SignatureDialogTest, ASingleClickIsADotThatCountsAndClearRemovesEverything)
{
    auto answer = showSignatureDialog(&window);
    // A single point means a press and a release with no movement between them.
    drag({QPointF(100, 80)});
    ASSERT_EQ(dialog()->strokes().size(), 1U);
    EXPECT_EQ(dialog()->strokes()[0].size(), 1U);
    EXPECT_TRUE(canConfirm());
    // The dot is painted in the ink colour around the point, and nowhere else.
    const QImage shot = surface()->grab().toImage();
    // The grabbed picture is measured in device pixels and the areas in logical ones, so every
    // bound is multiplied by this ratio.
    const qreal ratio = shot.devicePixelRatio();
    // Counts the ink pixels in a logical area. `right()` and `bottom()` are the last pixels
    // inside, hence the added 1: the 4 by 4 area at 98, 78 covers x 98 to 101 and y 78 to 81 at
    // ratio 1.
    const auto inked = [&](QRect area) {
        int count = 0;
        for (int y = qRound(area.top() * ratio); y < qRound((area.bottom() + 1) * ratio); ++y) {
            for (int x = qRound(area.left() * ratio); x < qRound((area.right() + 1) * ratio); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Ink is dark with more blue than red. A grey, whatever its darkness, has equal
                // channels and is not counted.
                count += c.red() < 0x80 && c.blue() > c.red() ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_GT(inked(QRect(98, 78, 4, 4)), 0);
    // Equal counts mean that all the ink lies in the small square. The outer 8 pixels are left
    // out, so whatever is painted along the edge cannot count as ink.
    EXPECT_EQ(inked(QRect(QPoint(0, 0), surface()->size()).adjusted(8, 8, -8, -8)), inked(QRect(98, 78, 4, 4)));

    // Adds a line to the dot, so clearing has two strokes to remove and not just the last one.
    drag({QPointF(10, 10), QPointF(20, 20)});
    QTest::mouseClick(named(QStringLiteral("signature-clear")), Qt::LeftButton);
    EXPECT_TRUE(dialog()->strokes().empty());
    EXPECT_FALSE(canConfirm());
    QTest::mouseClick(named(QStringLiteral("signature-cancel")), Qt::LeftButton);
    EXPECT_FALSE(testing::run(std::move(answer))) << "cancel gives nothing";
}

TEST_F(SignatureDialogTest, NameAndInitialsFieldsStopAtTheirLimits)
{
    for (const bool initials : {false, true}) {
        auto answer = showSignatureDialog(&window, initials);
        chooseMode(QStringLiteral("signature-input-mode-type"));
        // 70 characters exceed both limits, so the field itself has to stop at 60 for a name and
        // at 8 for initials.
        type(QString(70, QLatin1Char('x')));
        EXPECT_EQ(named<CountedTextField>(QStringLiteral("signature-typed-input"))->text().size(), initials ? 8 : 60);
        QTest::keyClick(dialog(), Qt::Key_Escape);
        EXPECT_FALSE(testing::run(std::move(answer))) << "dismissed gives nothing";
    }
}

} // namespace
} // namespace app
