// Guards the conversion tile and the zoom controls: sizes that do not switch with the compact
// flag, a format in the wrong colour, a disabled tile that still reacts or hides its tooltip or
// reads as enabled, and a zoom shown or stepped while its value is unusable.
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/reader/pdf_conversion_action.h"
#include "palvex_pdf/ui/reader/zoom_controls.h"
#include "support/test_support.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QPainter>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace app {
namespace {

// Checks the numbers and behaviour of two reader widgets: the conversion tile and the zoom
// controls. The tile's sizes, colours and outlines are read from static functions without creating
// a widget, while fading, clicks, tooltip and accessibility are tested on real tiles in a shown
// window. The zoom tests build controls from a value and two callbacks and read back the label,
// the button states and the spoken text. In both widgets a missing callback is what disables the
// control, so the tests pass null instead of calling setEnabled.
TEST(PdfConversionActionTest, CompactAndNormalMetricsAndFormatColours)
{
    struct Metric {
        bool compact;
        int badge, text, oneLetter, arrow, label;
    };
    // The one-letter size is 15 in both rows: it must not follow the compact flag, unlike the
    // three-letter size, which goes from 9 to 10.
    for (const Metric& m : {Metric{true, 31, 9, 15, 16, 10}, Metric{false, 35, 10, 15, 18, 11}}) {
        const PdfConversionAction::Metrics got = PdfConversionAction::metrics(m.compact);
        EXPECT_EQ(got.badgeWidth, m.badge);
        EXPECT_EQ(got.arrowSize, m.arrow);
        EXPECT_EQ(got.labelSize, m.label);
        for (const char* format : {"PDF", "PPT", "JPG", "PNG", "TIF"}) {
            EXPECT_EQ(PdfConversionAction::badgeTextSize(QString::fromLatin1(format), m.compact), m.text) << format;
        }
        for (const char* format : {"W", "X"}) {
            EXPECT_EQ(PdfConversionAction::badgeTextSize(QString::fromLatin1(format), m.compact), m.oneLetter) << format;
        }
    }
    struct Colour {
        const char* format;
        QRgb rgb;
    };
    for (const Colour& c : {Colour{"PDF", 0xFFB84643}, Colour{"W", 0xFF3268B1}, Colour{"X", 0xFF21805A}, Colour{"PPT", 0xFFC6672F},
                            Colour{"JPG", 0xFFB08A27}, Colour{"PNG", 0xFFB08A27}, Colour{"TIF", 0xFFB08A27}}) {
        // The comparison includes alpha, so each colour must also be fully opaque.
        EXPECT_EQ(PdfConversionAction::formatColor(QString::fromLatin1(c.format)).rgba(), c.rgb) << c.format;
    }
}

TEST(PdfConversionActionTest, BadgeOutlineCutsTheTopRightCornerAndFolds)
{
    // For a badge 35 wide and 36 high the page runs from x 2 to 33 and from y 1 to 35. The cut
    // takes 8 off the corner: it starts at x 33 - 8 = 25 and ends at y 1 + 8 = 9.
    const QPainterPath outline = PdfConversionAction::pageOutline(35, 36);
    EXPECT_EQ(outline.elementAt(0), QPointF(2, 1));
    EXPECT_EQ(outline.elementAt(1), QPointF(25, 1));
    EXPECT_EQ(outline.elementAt(2), QPointF(33, 9)) << "the cut corner";
    // The straight right side stops at 34, one short of the bottom edge at 35 that the bounding
    // box below gives.
    EXPECT_EQ(outline.elementAt(3), QPointF(33, 34));
    EXPECT_EQ(outline.boundingRect(), QRectF(2, 1, 31, 34));
    EXPECT_TRUE(outline.contains(QPointF(4, 3))) << "the top-left corner is square";
    // This point is inside the bounding box but beyond the cut, which runs along x - y = 24. Here
    // x - y is 30.
    EXPECT_FALSE(outline.contains(QPointF(32, 2)));
    // The fold shares both ends of the cut, (25, 1) and (33, 9). Its third point, (25, 9), is the
    // inner corner, so fold and outline must change together.
    const QPainterPath fold = PdfConversionAction::pageFold(35);
    ASSERT_EQ(fold.elementCount(), 3);
    EXPECT_EQ(fold.elementAt(0), QPointF(25, 1));
    EXPECT_EQ(fold.elementAt(1), QPointF(25, 9));
    EXPECT_EQ(fold.elementAt(2), QPointF(33, 9));
}

TEST(PdfConversionActionTest, DisabledTileFadesKeepsItsTooltipAndReadsAsADisabledButton)
{
    QWidget window;
    int taps = 0;
    auto* enabled = new PdfConversionAction(QStringLiteral("PDF"), QStringLiteral("W"), QStringLiteral("PDF a Word"),
                                            QStringLiteral("Guardar como Word editable"), false, [&] { ++taps; }, &window);
    // Same tile as above except for the null callback, which alone makes it disabled.
    auto* disabled = new PdfConversionAction(QStringLiteral("PDF"), QStringLiteral("W"), QStringLiteral("PDF a Word"),
                                             QStringLiteral("Guardar como Word editable"), false, nullptr, &window);
    enabled->setGeometry(0, 0, 130, 63);
    disabled->setGeometry(0, 70, 130, 63);
    window.resize(140, 140);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(enabled, Qt::LeftButton);
    QTest::mouseClick(disabled, Qt::LeftButton);
    // Both tiles were clicked, so a count of 1 shows that the disabled one ignored its click.
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(enabled->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(disabled->cursor().shape(), Qt::ArrowCursor);

    // Drawn at 42 %: the same badge pixel is paler on the disabled tile.
    const QImage on = enabled->grab().toImage();
    const QImage off = disabled->grab().toImage();
    EXPECT_DOUBLE_EQ(disabled->paintOpacity(), 0.42);
    int darker = 0;
    for (int y = 0; y < on.height(); ++y) {
        for (int x = 0; x < on.width(); ++x) {
            // Both tiles have the same size, so equal coordinates show the same part of the
            // drawing. The margin of 40 grey levels leaves out small differences: on white, a
            // black stroke at 42 % comes out near 148 instead of 0.
            darker += qGray(on.pixel(x, y)) + 40 < qGray(off.pixel(x, y)) ? 1 : 0;
        }
    }
    EXPECT_GT(darker, 50) << "the enabled tile's strokes and text are stronger";

    // Sent directly to the tile, so the check needs neither a resting pointer nor the tooltip
    // delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), disabled->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(disabled, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Guardar como Word editable"));
    // The tooltip is shared by the whole application and would otherwise stay up for whatever runs
    // next.
    QToolTip::hideText();

    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(disabled);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::Button);
    // A screen reader gets the longer tooltip text, not the visible label "PDF a Word".
    EXPECT_EQ(spoken->text(QAccessible::Name), QStringLiteral("Guardar como Word editable"));
    EXPECT_TRUE(spoken->state().disabled);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(enabled)->state().disabled);

    // Only the sizes named switch with the compact flag.
    const int normalWidth = enabled->sizeHint().width();
    enabled->setCompact(true);
    // A tile has two badges and one arrow, so compact saves 2 * 4 + 2 = 10 pixels. The label's
    // font size must not enter into the width.
    EXPECT_EQ(normalWidth - enabled->sizeHint().width(), 2 * (35 - 31) + (18 - 16));
}

// Installs an English language scope on the window, because the tests compare the controls' texts
// with English literals. Controls must be created under this window to find it.
class ZoomControlsTest : public ::testing::Test {
protected:
    ZoomControlsTest() { LanguageScope::install(&window, &language); }

    testing::TempFolder folder;
    LanguageController language{folder.path(), QLocale(QStringLiteral("en"))};
    QWidget window;
};

TEST_F(ZoomControlsTest, UnusableValuesShowADashAndDisableBothButtons)
{
    const auto noop = [] {};
    // NaN and infinity need their own cases: NaN makes every ordered comparison false, so a test
    // for "zero or less" lets it through, and infinity counts as greater than zero. Both callbacks
    // are given, so only the value can disable the buttons.
    for (const std::optional<double> value : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-1.0},
                                              std::optional<double>{std::numeric_limits<double>::quiet_NaN()},
                                              std::optional<double>{std::numeric_limits<double>::infinity()}}) {
        auto* zoom = new ZoomControls(value, noop, noop, &window);
        EXPECT_EQ(zoom->percentLabel()->text(), QStringLiteral("— %"));
        EXPECT_FALSE(zoom->zoomOutButton()->isEnabled());
        EXPECT_FALSE(zoom->zoomInButton()->isEnabled());
        EXPECT_EQ(zoom->percentLabel()->accessibleName(), QStringLiteral("Current zoom"));
        EXPECT_EQ(zoom->spokenValue(), QStringLiteral("Unavailable"));
        // Asks through the accessibility interface as well, since a correct spokenValue() alone
        // does not prove that a screen reader receives it.
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(zoom->percentLabel());
        ASSERT_NE(spoken, nullptr);
        EXPECT_EQ(spoken->text(QAccessible::Value), QStringLiteral("Unavailable"));
        delete zoom;
    }
}

TEST_F(ZoomControlsTest, HalvesRoundAwayFromZeroAndAMissingCallbackDisablesItsButtonOnly)
{
    struct Case {
        double value;
        const char* shown;
    };
    // 124.5 is the deciding case: rounding halves to even would give 124, while 99.5 gives 100
    // either way. 0.4 shows as 0 % but is still a usable value, so there is no dash.
    for (const Case& c : {Case{99.5, "100 %"}, Case{124.4, "124 %"}, Case{124.5, "125 %"}, Case{0.4, "0 %"}}) {
        ZoomControls zoom(c.value, [] {}, [] {}, &window);
        EXPECT_EQ(zoom.percentLabel()->text(), QString::fromUtf8(c.shown)) << c.value;
    }
    int outs = 0;
    ZoomControls zoom(125.0, [&] { ++outs; }, nullptr, &window);
    EXPECT_EQ(zoom.spokenValue(), QStringLiteral("125 percent"));
    EXPECT_TRUE(zoom.zoomOutButton()->isEnabled());
    EXPECT_FALSE(zoom.zoomInButton()->isEnabled());
    EXPECT_EQ(zoom.zoomOutButton()->size(), QSize(36, 36));
    EXPECT_EQ(zoom.zoomOutButton()->toolTip(), QStringLiteral("Zoom out"));
    zoom.zoomOutButton()->click();
    // click() does nothing on a disabled button, so the null callback is never reached and the
    // count stays at 1.
    zoom.zoomInButton()->click();
    EXPECT_EQ(outs, 1);
}

} // namespace
} // namespace app
