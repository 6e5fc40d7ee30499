// Guards the shared widgets: limits that split characters, rows that overflow instead of
// wrapping, columns wider than their cap, cut labels that hide their text, silent disabled tips.
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/flow_layout.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/max_width_column.h"
#include "palvex_pdf/ui/kit/segmented_control.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QFontInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolTip>

#include <gtest/gtest.h>

namespace app {
namespace {

// Every case runs in the single-line and the multi-line field, so the two must cut and count
// alike. Text set from code is held to the limit too, not just typed text.
TEST(CountedTextFieldTest, LimitCountsVisibleCharactersAndNeverSplitsOne)
{
    struct Case {
        QString typed;
        QString kept;
        QString counter;
    };
    const QString accented = QStringLiteral("e\u0301"); // e + combining acute: one character
    // Four bytes in UTF-8 become two QChars, a surrogate pair. A limit counted in QChars would cut
    // "abcd" plus this after its first half; counted in visible characters, "abcd" and one emoji
    // are 5 of 5, although the string holds 6 QChars.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x84");
    for (const Case& c : {Case{QStringLiteral("abc"), QStringLiteral("abc"), QStringLiteral("3/5")},
                          Case{QStringLiteral("abcdefg"), QStringLiteral("abcde"), QStringLiteral("5/5")},
                          Case{QStringLiteral("abcd") + accented + QStringLiteral("x"), QStringLiteral("abcd") + accented,
                               QStringLiteral("5/5")},
                          Case{QStringLiteral("abcd") + emoji + emoji, QStringLiteral("abcd") + emoji, QStringLiteral("5/5")}}) {
        for (const auto lines : {CountedTextField::Lines::single, CountedTextField::Lines::multiple}) {
            CountedTextField field(5, lines);
            field.setText(c.typed);
            EXPECT_EQ(field.text(), c.kept) << c.typed.toStdString();
            EXPECT_EQ(field.counter()->text(), c.counter);
        }
    }
}

TEST(FlowLayoutTest, ItemsWrapToNewRowsWithinTheWidth)
{
    QWidget host;
    auto* flow = new FlowLayout(&host, 8, 8);
    std::vector<QLabel*> chips;
    for (int i = 0; i < 5; ++i) {
        auto* chip = new QLabel(&host);
        chip->setFixedSize(100, 30);
        flow->addWidget(chip);
        chips.push_back(chip);
    }
    // 100 + 8 + 100 + 8 + 100 = 316: three per row at 320, the rest below.
    EXPECT_EQ(flow->heightForWidth(320), 30 + 8 + 30);
    // The layout is driven by hand because the host is never shown: the height is asked for first,
    // then setGeometry places the chips without an event loop.
    host.resize(320, flow->heightForWidth(320));
    flow->setGeometry(host.rect());
    // The third chip starts after two chips and two gaps, 2 * (100 + 8) = 216. The fourth would
    // end at 424, past 320, so it starts a row at 30 + 8 = 38.
    EXPECT_EQ(chips[2]->geometry(), QRect(216, 0, 100, 30));
    EXPECT_EQ(chips[3]->geometry(), QRect(0, 38, 100, 30));
    EXPECT_EQ(flow->heightForWidth(50), 5 * 30 + 4 * 8) << "an item wider than the row still gets its own row";
}

TEST(MaxWidthColumnTest, ContentIsCentredAndCappedAtItsMaximum)
{
    // At 1400 the spare 328 pixels are halved, which puts the content at 164. Exactly at the cap
    // and below it nothing is spare, so the content starts at 0 and takes the full width.
    for (const auto& [available, expected] : std::vector<std::pair<int, QRect>>{
             {1400, QRect(164, 0, 1072, 100)}, {1072, QRect(0, 0, 1072, 100)}, {500, QRect(0, 0, 500, 100)}}) {
        MaxWidthColumn column(1072);
        column.resize(available, 100);
        // Qt puts off the layout of a hidden widget until it is shown, so the geometry read below
        // would not be settled without this.
        column.show();
        EXPECT_EQ(column.content()->geometry(), expected) << available;
    }
}

TEST(ElidedLabelTest, CutTextEndsInAnEllipsisAndKeepsTheWholeTextReachable)
{
    const QString name = QStringLiteral("Contrato de alquiler firmado por ambas partes 2024.pdf");
    ElidedLabel label(name);
    label.show();
    // At its own size hint the whole name fits, so the label must neither cut it nor repeat it in
    // a tooltip. The tooltip appears only once the narrower width below forces a cut.
    label.resize(label.sizeHint());
    EXPECT_FALSE(label.isElided());
    EXPECT_TRUE(label.toolTip().isEmpty());
    label.resize(120, label.sizeHint().height());
    EXPECT_TRUE(label.isElided());
    EXPECT_TRUE(label.shownText().endsWith(QStringLiteral("…")));
    EXPECT_EQ(label.toolTip(), name);
    EXPECT_EQ(label.accessibleName(), name);
}

TEST(IconButtonTest, DisabledButtonStillShowsItsTooltip)
{
    QWidget window;
    auto* button = new IconButton(QStringLiteral("print"), &window);
    button->setToolTip(QStringLiteral("Imprimir"));
    button->setEnabled(false);
    window.show();
    // The help event is built and sent by hand, so the test doesn't depend on a mouse pointer or
    // on the hover delay. It goes straight to the disabled button.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(button, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Imprimir"));
    // QToolTip is shared by the whole application; left open, this one could still be showing when
    // another test asks.
    QToolTip::hideText();
}

TEST(SegmentedControlTest, ExactlyOneSegmentIsSelected)
{
    SegmentedControl control({{QStringLiteral("format-png"), QStringLiteral("PNG")},
                              {QStringLiteral("format-jpg"), QStringLiteral("JPG")}});
    QSignalSpy changed(&control, &SegmentedControl::selectionChanged);
    EXPECT_EQ(control.selectedIndex(), 0);
    control.button(1)->click();
    // The second click on the same segment must neither clear it nor report a change, which is why
    // the spy counts 1 and not 2.
    control.button(1)->click();
    EXPECT_EQ(control.selectedIndex(), 1);
    EXPECT_FALSE(control.button(0)->isChecked());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(control.button(1)->objectName(), QStringLiteral("format-jpg"));
}

TEST(AppThemeTest, DocumentFontsResolveToTheirMetricTwins)
{
    // The aliases have to be registered before the fonts are resolved. QFontInfo then tells which
    // family is really used, while QFont::family() would just repeat the name asked for.
    AppTheme::registerFontAliases();
    for (const auto& [asked, twin] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("Helvetica"), QStringLiteral("Liberation Sans")},
             {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")},
             {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")}}) {
        EXPECT_EQ(QFontInfo(QFont(asked)).family(), twin) << asked.toStdString();
    }
}

TEST(AppThemeTest, SchemeFollowsTheSeedHueWithReadableContrast)
{
    const AppTheme theme;
    const ColorScheme& c = theme.colors();
    EXPECT_EQ(theme.pageBackground(), QColor(0xF6, 0xF8, 0xFC));
    // The seed is a mid blue: primary stays blue, its container light, text on it white.
    EXPECT_NEAR(c.primary.hslHue(), QColor(0x29, 0x56, 0xA3).hslHue(), 12);
    // QColor's lightness runs from 0 to 255. Primary must lie in the darker half to carry white
    // text, and its container well above 200.
    EXPECT_LT(c.primary.lightness(), 128);
    EXPECT_GT(c.primaryContainer.lightness(), 200);
    EXPECT_EQ(c.onPrimary, QColor(Qt::white));
    EXPECT_LT(c.onSurface.lightness(), 40);
    EXPECT_GT(c.surface.lightness(), 240);
    EXPECT_EQ(AppTheme::style(TextRole::titleLarge).pixelSize, 22);
    EXPECT_EQ(AppTheme::font(TextRole::labelLarge).pixelSize(), 14);
}

} // namespace
} // namespace app
