// Guards the home's layout on the real window: the header's compact form at the wrong width, the
// banner's mark on the wrong side, quick cards in the wrong number of columns or of unequal
// heights, cards wider than the page column, card heights that ignore the language, and a toolbar
// row that squeezes the search field or a stacked one whose navigation button takes the row.
#include "library_home_fixture.h"

#include "palvex_pdf/ui/home/brand_mark.h"
#include "palvex_pdf/ui/home/library_home_toolbar.h"
#include "palvex_pdf/ui/home/library_home_widgets.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/shell/desktop_brand_header.h"

#include <QScrollBar>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace app::testing {
namespace {

using LibraryHomeLayoutTest = LibraryHomeFixture;
using detail::QuickActionGrid;

// Extra window width around the page column: the side margins.
constexpr int homeMargins = 2 * LibraryPage::sideMargin;

TEST_F(LibraryHomeLayoutTest, TheHeaderTurnsCompactBelow820)
{
    show(QSize(1000, 1400));
    // One width on each side of the limit. The window's layout has no margins, so the header gets
    // the same width as the window.
    for (const int width : {819, 820}) {
        resizeHome(width);
        const bool compact = width < 820;
        EXPECT_EQ(shown(QStringLiteral("home-tools")), compact) << width;
        EXPECT_EQ(shown(QStringLiteral("home-tools-label")), !compact) << width;
        EXPECT_EQ(shown(QStringLiteral("home-account-gap")), !compact) << width;
    }
    // The loop ends at 820, so both heights are those of the wide form.
    EXPECT_EQ(home->header()->height(), LibraryPage::headerHeight);
    EXPECT_EQ(find(QStringLiteral("home-brand-header"))->height(), 126);
}

TEST_F(LibraryHomeLayoutTest, TheBannerPutsItsMarkOnTheRightFrom720)
{
    show(QSize(1000, 1400));
    const int padding = 2 * detail::WelcomeBanner::sidePadding;
    for (const int inner : {719, 720}) {
        // Works outwards from the room inside the banner: its own padding and the page's side
        // margins are added to get the window width.
        resizeHome(inner + padding + homeMargins);
        const detail::WelcomeBanner* banner = home->welcomeBanner();
        // Confirms that sum before anything else is judged; a few pixels off would put both widths
        // on the same side of the limit.
        ASSERT_EQ(banner->width() - padding, inner);
        const QWidget* mark = banner->brandMark();
        const QWidget* tagline = find(QStringLiteral("home-welcome-tagline"));
        // Both boxes are mapped to the banner, because geometry() would be relative to each
        // widget's own parent.
        const QRect markBox(mark->mapTo(banner, QPoint(0, 0)), mark->size());
        const QRect textBox(tagline->mapTo(banner, QPoint(0, 0)), tagline->size());
        if (inner < 720) {
            EXPECT_EQ(mark->width(), 54);
            EXPECT_LT(markBox.bottom(), textBox.top()) << "above the texts";
        } else {
            EXPECT_EQ(mark->width(), 96);
            EXPECT_GT(markBox.left(), textBox.right()) << "right of the texts";
        }
    }
}

TEST_F(LibraryHomeLayoutTest, QuickCardsTakeColumnsByWidthWithOneHeight)
{
    show(QSize(1200, 1600));
    struct Row {
        int width;
        int columns;
    };
    // The widths come in pairs around each limit: 999 and 1000 go from three columns to five, 699
    // and 700 from two to three, 519 and 520 from one to two. No width gives four.
    for (const Row row : {Row{999, 3}, Row{1000, 5}, Row{699, 2}, Row{700, 3}, Row{519, 1}, Row{520, 2}}) {
        resizeHome(row.width + homeMargins);
        ASSERT_EQ(home->quickActions()->width(), row.width);
        const auto& cards = home->quickActions()->cards();
        // Cards in one row share their y, so the number of distinct values is the number of rows.
        std::set<int> tops;
        std::set<int> heights;
        for (const auto* card : cards) {
            tops.insert(card->y());
            heights.insert(card->height());
        }
        // Five cards divided by the columns, rounded up: three columns give (5 + 2) / 3 = 2 rows,
        // two give 6 / 2 = 3.
        const int rows = (5 + row.columns - 1) / row.columns;
        EXPECT_EQ(static_cast<int>(tops.size()), rows) << row.width;
        EXPECT_EQ(heights.size(), 1U) << row.width;
        // The width left after the gaps is shared out in whole pixels, rounded down.
        EXPECT_EQ(cards.front()->width(), (row.width - (row.columns - 1) * QuickActionGrid::spacing) / row.columns) << row.width;
        // With a single column the second card lies below the first, so there is no gap beside it
        // to measure.
        if (row.columns > 1) {
            EXPECT_EQ(cards[1]->x() - cards[0]->geometry().right() - 1, QuickActionGrid::spacing);
        }
    }
    // At 1120 the margins of 24 leave 1072; at 1400 the column must stay at 1072 instead of
    // growing with the window.
    for (const int windowWidth : {1120, 1400}) {
        resizeHome(windowWidth);
        EXPECT_EQ(home->quickActions()->width(), 1072) << windowWidth;
        EXPECT_EQ(home->browser()->width(), 1072) << windowWidth;
    }
}

TEST_F(LibraryHomeLayoutTest, CardHeightsFollowTheLanguageOfTheDescriptions)
{
    show(QSize(1000 + homeMargins, 1600));
    const QFontMetrics body(AppTheme::font(TextRole::bodySmall));
    // Card heights by language, for the grid widths from one column to five.
    std::map<int, std::map<std::string, int>> heights;
    for (const char* code : {"es", "en", "pt"}) {
        run(language.setLocale(QLocale(QString::fromLatin1(code))));
        QCoreApplication::processEvents();
        // metricsFor() answers for a given width without a resize, which lets the loop below try
        // 387 widths in each language.
        const QuickActionGrid::Metrics shownMetrics = home->quickActions()->metricsFor(home->quickActions()->width());
        int lines = 0;
        for (const auto* card : home->quickActions()->cards()) {
            EXPECT_EQ(card->height(), shownMetrics.cardHeight) << code << " every card as tall as the tallest";
            // Descriptions are already broken into lines, so line breaks plus one is the line
            // count; the longest description sets the height of all cards.
            lines = std::max(lines, static_cast<int>(card->shownDescription().count(QLatin1Char('\n'))) + 1);
        }
        EXPECT_EQ(shownMetrics.descriptionHeight, lines * body.lineSpacing()) << code;
        for (int width = 300; width <= 1072; width += 2) {
            const QuickActionGrid::Metrics m = home->quickActions()->metricsFor(width);
            EXPECT_EQ(m.cardHeight, 16 + m.titleHeight + 6 + m.descriptionHeight) << code << " " << width;
            heights[width][code] = m.cardHeight;
        }
    }
    // Somewhere one language fits its descriptions on one line where another needs two.
    int differing = 0;
    for (const auto& [width, byLanguage] : heights) {
        // Compares by height, not by language code. Each width has an entry for all three
        // languages, so neither iterator can be the end.
        const auto [low, high] = std::minmax_element(byLanguage.begin(), byLanguage.end(),
                                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        if (low->second != high->second) {
            ++differing;
            // Languages may differ by one line at most, for example one line against two; this
            // also requires their title heights to be equal.
            EXPECT_EQ(high->second - low->second, body.lineSpacing()) << width;
        }
    }
    // Without this the case would pass when heights ignore the language, as the check in the loop
    // would then never run.
    EXPECT_GT(differing, 0);
}

TEST_F(LibraryHomeLayoutTest, TheToolbarStacksBeforeTheSearchFieldGetsLessThan180)
{
    addDocument(QStringLiteral("Uno.pdf"));
    show(QSize(1200, 1400));
    const auto* toolbar = find<LibraryHomeToolbar>(QStringLiteral("home-library-toolbar"));
    ASSERT_NE(toolbar, nullptr);
    EXPECT_FALSE(toolbar->isStacked());
    EXPECT_GE(home->searchField()->width(), LibraryHomeToolbar::minSearchWidth);

    // The narrowest row that still leaves 180 pixels, and one pixel less.
    int threshold = 0;
    // Scans upwards, so the first unstacked width is the narrowest one. If none is found the
    // threshold stays 0 and the assertion below stops the case.
    for (int w = 300; w < 1400; ++w) {
        if (!toolbar->arrangementFor(w).stacked) {
            threshold = w;
            break;
        }
    }
    ASSERT_GT(threshold, 0);
    // Exactly the minimum, not just at least: a wider field here would mean that the row stacks
    // earlier than it has to.
    EXPECT_EQ(toolbar->arrangementFor(threshold).search.width(), LibraryHomeToolbar::minSearchWidth);
    const LibraryHomeToolbar::Arrangement stacked = toolbar->arrangementFor(threshold - 1);
    EXPECT_TRUE(stacked.stacked);
    // The limit is cut to whole pixels: a row of 699 would allow 0.45 * 699 = 314.55, so 314.
    EXPECT_LE(stacked.navigation.width(), static_cast<int>(0.45 * (threshold - 1)));

    resizeHome(420);
    // Looked up again after the resize, so the case does not depend on the earlier pointer still
    // being the toolbar in use.
    toolbar = find<LibraryHomeToolbar>(QStringLiteral("home-library-toolbar"));
    ASSERT_TRUE(toolbar->isStacked());
    const QRect navigation = find(QStringLiteral("library-navigation"))->geometry();
    // geometry() is relative to the parent, so the comparisons below count on these widgets being
    // direct children of the toolbar.
    const QRect search = home->searchField()->geometry();
    EXPECT_LE(navigation.width(), static_cast<int>(0.45 * toolbar->width()));
    EXPECT_EQ(navigation.top(), search.top());
    EXPECT_EQ(search.right(), toolbar->width() - 1);
    EXPECT_EQ(find(QStringLiteral("library-new-folder"))->geometry().right(), toolbar->width() - 1) << "aligned right";
    EXPECT_GT(find(QStringLiteral("library-new-folder"))->geometry().top(), search.bottom());
}

} // namespace
} // namespace app::testing
