// Pieces of a page grouped into lines and merged: the piece order and its 4-point threshold, the
// join tolerance, the nearest anchor, the gap limits and the one space, the final line order, and
// the merge sort that keeps a non-transitive order defined.

#include "conversion/stable_merge_sort.h"
#include "conversion/text_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace host {
namespace {

FontSpec fontOf(double size) { return {QStringLiteral("Liberation Sans"), QStringLiteral("LiberationSans"), size, false, false}; }

// A piece whose box has its top at `top`, its left edge at `left`, the width and height given.
TextPiece piece(const QString& text, double left, double top, double width = 10, double height = 5,
                std::optional<FontSpec> font = fontOf(10), QColor color = Qt::black)
{
    return {StyledText(text, {font, color, std::nullopt}), {left, top - height, left + width, top}};
}

QStringList textsOf(const std::vector<TextLine>& lines)
{
    QStringList texts;
    for (const TextLine& line : lines) {
        QStringList pieces;
        for (const TextPiece& p : line.pieces) {
            pieces << p.text.string();
        }
        texts << pieces.join(QLatin1Char('|'));
    }
    return texts;
}

TEST(TextLineTest, PiecesWithinFourPointsOfHeightOpenLinesLeftToRight)
{
    // Tall pieces join one line; which one opened it shows in the line's anchor.
    const struct {
        double rightTop;
        double anchor;
    } cases[] = {
        {104, 100},   // 4 points higher: still left to right, the left piece opens the line
        {104.1, 104.1}, // over 4 points: the higher piece first, whatever its x
    };
    for (const auto& c : cases) {
        const auto lines = groupIntoLines({piece(QStringLiteral("right"), 100, c.rightTop, 10, 20), piece(QStringLiteral("left"), 0, 100, 10, 20)});
        ASSERT_EQ(lines.size(), 1u) << c.rightTop;
        EXPECT_EQ(lines[0].topAnchor, c.anchor) << c.rightTop;
    }
}

TEST(TextLineTest, APieceJoinsALineWithinItsTolerance)
{
    // A line opened by a small piece with its top at 100; a piece far to its right, `height` high,
    // `below` points lower. The tolerance is 0.35 of the piece's height, kept within 3 to 7.
    const struct {
        double height;
        double below;
        bool joins;
    } cases[] = {
        {10, 3.5, true}, {10, 3.6, false}, {30, 7, true},   {30, 7.1, false},
        {5, 3, true},    {5, 3.1, false},  {std::numeric_limits<double>::quiet_NaN(), 3, true},
    };
    for (const auto& c : cases) {
        TextPiece lower = piece(QStringLiteral("lower"), 200, 100 - c.below, 10, 5);
        lower.bounds.bottom = lower.bounds.top - c.height;
        const auto lines = groupIntoLines({piece(QStringLiteral("opener"), 0, 100), lower});
        EXPECT_EQ(lines.size(), c.joins ? 1u : 2u) << c.height << " high, " << c.below << " below";
    }
}

TEST(TextLineTest, APieceJoinsTheNearestAnchorAndTheFirstLineOnATie)
{
    // Lines at 100 and 92 (opened in that order); a tall piece at 96, between them, is 4 from both.
    const auto lines = groupIntoLines(
        {piece(QStringLiteral("tie"), 100, 96, 10, 20), piece(QStringLiteral("second"), 0, 92), piece(QStringLiteral("first"), 0, 100)});
    EXPECT_EQ(textsOf(lines), (QStringList{QStringLiteral("first|tie"), QStringLiteral("second")}));

    // Among all lines, not the last one opened: "p" comes after the line at 96 opened and still
    // joins the line at 100.
    const auto earlier = groupIntoLines({piece(QStringLiteral("first"), 0, 100), piece(QStringLiteral("second"), 0, 96),
                                         piece(QStringLiteral("p"), 100, 99.5)});
    EXPECT_EQ(textsOf(earlier), (QStringList{QStringLiteral("first|p"), QStringLiteral("second")}));
    EXPECT_TRUE(groupIntoLines({}).empty());
}

TEST(TextLineTest, LinesComeOutByTheTopOfTheirWholeBox)
{
    // "a" opens a line at 100, the tall "T" joins it and raises its top to 104; "c" then opens a
    // line at 103.5 (3.5 from the first anchor, over its tolerance of 3). The first line's box
    // reaches higher, so it comes first though its anchor is lower.
    const auto lines = groupIntoLines(
        {piece(QStringLiteral("c"), 200, 103.5), piece(QStringLiteral("T"), 100, 104, 10, 20), piece(QStringLiteral("a"), 0, 100)});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(textsOf(lines), (QStringList{QStringLiteral("a|T"), QStringLiteral("c")}));
    EXPECT_EQ(lines[0].topAnchor, 100);
    EXPECT_EQ(lines[0].bounds, (pdf::PdfRect{0, 84, 110, 104}));
    EXPECT_EQ(lines[1].topAnchor, 103.5);
}

TEST(TextLineTest, NeighboursMergeWithinTheGapLimitWithOneSpace)
{
    // The right piece's font decides: 0.8 of its size, at least 7; 8 without a font.
    const struct {
        std::optional<FontSpec> font;
        double gap;
        const char* merged;
    } cases[] = {
        {fontOf(10), 8, "left right"},      {fontOf(10), 8.1, "left|right"}, {fontOf(8), 7, "left right"},
        {fontOf(8), 7.1, "left|right"},     {std::nullopt, 8, "left right"}, {std::nullopt, 8.1, "left|right"},
        {fontOf(10), 1.5, "leftright"},     {fontOf(10), 1.6, "left right"}, {fontOf(10), -3, "leftright"},
        {fontOf(30), 20, "left right"},
    };
    for (const auto& c : cases) {
        // Given right to left: merging sorts by the left edge first.
        const auto merged = mergeNearbyPieces({piece(QStringLiteral("right"), 10 + c.gap, 100, 10, 5, c.font),
                                               piece(QStringLiteral("left"), 0, 100, 10, 5, fontOf(10))});
        QStringList texts;
        for (const TextPiece& p : merged) {
            texts << p.text.string();
        }
        EXPECT_EQ(texts.join(QLatin1Char('|')), QString::fromLatin1(c.merged)) << "gap " << c.gap;
    }

    // The joined piece keeps each part's attributes; the space takes the right piece's.
    const auto joined = mergeNearbyPieces(
        {piece(QStringLiteral("one"), 0, 100, 10, 5, fontOf(10), Qt::red), piece(QStringLiteral("two"), 14, 102, 10, 8, fontOf(12), Qt::blue)});
    ASSERT_EQ(joined.size(), 1u);
    StyledText expected(QStringLiteral("one"), {fontOf(10), QColor(Qt::red), std::nullopt});
    expected.append(QStringLiteral(" two"), {fontOf(12), QColor(Qt::blue), std::nullopt});
    EXPECT_EQ(joined[0].text, expected);
    EXPECT_EQ(joined[0].bounds, (pdf::PdfRect{0, 94, 24, 102}));
}

TEST(TextLineTest, ANonTransitiveOrderIsSortedStablyAndSafely)
{
    // a ~ b and b ~ c (within 4 points, so by x), but a is above c: c < b < a < c. The merge sort
    // takes [a, b, c] to [c, b, a]: c opens a line, b joins it, a opens its own.
    const auto lines = groupIntoLines({piece(QStringLiteral("a"), 30, 100), piece(QStringLiteral("b"), 20, 97), piece(QStringLiteral("c"), 10, 94)});
    EXPECT_EQ(textsOf(lines), (QStringList{QStringLiteral("a"), QStringLiteral("cb")}));

    // Many pieces in a narrow band: every unit comes out once, in some order.
    std::mt19937 random(83);
    std::uniform_real_distribution<double> top(100, 112);
    std::uniform_real_distribution<double> left(0, 500);
    std::vector<TextPiece> pieces;
    for (int i = 0; i < 2000; ++i) {
        pieces.push_back(piece(QString::number(i % 10), left(random), top(random), 3, 4));
    }
    qsizetype units = 0;
    for (const TextLine& line : groupIntoLines(pieces)) {
        for (const TextPiece& p : line.pieces) {
            units += QString(p.text.string()).remove(QLatin1Char(' ')).size();
        }
    }
    EXPECT_EQ(units, 2000);
}

TEST(TextLineTest, TheMergeSortIsStableAndAPermutationForAnyComparator)
{
    std::vector<std::pair<int, int>> items;
    for (int i = 0; i < 37; ++i) {
        items.push_back({(i * 7) % 5, i});
    }
    auto sorted = items;
    stableMergeSort(sorted, [](const auto& a, const auto& b) { return a.first < b.first; });
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(sorted, expected);

    // A comparator that answers at random still leaves every element exactly once.
    std::mt19937 random(7);
    auto shuffled = items;
    stableMergeSort(shuffled, [&](const auto&, const auto&) { return random() % 2 == 0; });
    std::sort(shuffled.begin(), shuffled.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(shuffled, items);
}

} // namespace
} // namespace host
