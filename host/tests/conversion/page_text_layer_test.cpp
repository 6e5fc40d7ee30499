// The text layer of the Word conversion: words, characters and merged pieces of pages our writer
// drew at known places agree with pdftotext -bbox-layout in the displayed page (crop box turned
// by /Rotate); the word-at-point and range rules; fonts, sizes and colours as drawn.

#include "conversion/page_space.h"
#include "conversion/pdf_page_text_layer.h"
#include "conversion/positioned_text.h"
#include "support/conversion_fixtures.h"
#include "support/text_pdf_fixtures.h"

#include <pdf_document/pdf_document.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace host {
namespace {

using Character = PdfPageTextLayer::Character;

constexpr double tolerance = 0.5;

std::string describe(const pdf::PdfRect& r) { return r.toString(); }

void expectNear(const pdf::PdfRect& ours, const pdf::PdfRect& theirs, const std::string& what)
{
    EXPECT_TRUE(std::abs(ours.left - theirs.left) <= tolerance && std::abs(ours.right - theirs.right) <= tolerance &&
                std::abs(ours.bottom - theirs.bottom) <= tolerance && std::abs(ours.top - theirs.top) <= tolerance)
        << what << ": ours " << describe(ours) << ", pdftotext " << describe(theirs);
}

// pdftotext's boxes of one element kind ("word" or "line"), turned from its top-down frame into
// the displayed page of height `height`, with the element's text (a line's words joined by one
// space).
std::vector<std::pair<QString, pdf::PdfRect>> pdftotextBoxes(const QString& xhtml, const QString& element, double height)
{
    std::vector<std::pair<QString, pdf::PdfRect>> boxes;
    const QRegularExpression pattern(
        QStringLiteral("<%1 xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" yMax=\"([-0-9.]+)\">(.*?)</%1>")
            .arg(element),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    for (auto it = pattern.globalMatch(xhtml); it.hasNext();) {
        const auto m = it.next();
        const QString text = m.captured(5).remove(tags).simplified();
        boxes.push_back({text, {m.captured(1).toDouble(), height - m.captured(4).toDouble(), m.captured(3).toDouble(),
                                height - m.captured(2).toDouble()}});
    }
    return boxes;
}

const std::vector<testing::FixtureText> layoutTexts = {
    {72, 700, "Quarterly report", 18, pdf::PdfStandardFont::helveticaBold, 0xCC0000},
    {72, 660, "Net sales grew", 12},
    {300, 660, "by nine percent", 10, pdf::PdfStandardFont::timesItalic},
    {72, 620, "Courier(9)", 9, pdf::PdfStandardFont::courier, 0x0000FF},
};

struct PageVariant {
    const char* label;
    std::optional<pdf::PdfRect> cropBox;
    int rotate;
};

TEST(PageTextLayerTest, WordsCharactersAndPiecesAgreeWithPdftotextInTheDisplayedPage)
{
    const auto pdftotext = testing::tool("pdftotext");
    if (!pdftotext) {
        GTEST_SKIP() << "pdftotext is needed (Debian package poppler-utils)";
    }
    const PageVariant variants[] = {
        {"plain", std::nullopt, 0},
        {"crop box at (36, 36)", pdf::PdfRect{36, 36, 576, 756}, 0},
        {"turned by /Rotate 90", std::nullopt, 90},
        {"cropped and turned by /Rotate 270", pdf::PdfRect{36, 36, 576, 756}, 270},
    };
    const QTemporaryDir folder;
    for (const PageVariant& variant : variants) {
        SCOPED_TRACE(variant.label);
        testing::FixturePdfPage page = testing::pageShowing(layoutTexts);
        page.cropBox = variant.cropBox;
        page.rotate = variant.rotate;
        const pdf::Bytes bytes = testing::fixturePdf({page});
        const QString path = testing::writeFixture(QDir(folder.path()), QStringLiteral("layout.pdf"), bytes);
        const auto document = pdf::PdfDocument::open(bytes);
        const PageSpace space = PageSpace::of(*document->page(0));
        const PdfPageTextLayer layer = PdfPageTextLayer::read(*document, 0);
        const QString xhtml = testing::toolOutput(*pdftotext, {QStringLiteral("-cropbox"), QStringLiteral("-bbox-layout"), path,
                                                               QStringLiteral("-")});

        const auto words = pdftotextBoxes(xhtml, QStringLiteral("word"), space.height());
        ASSERT_EQ(words.size(), 9u);
        for (const auto& [text, box] : words) {
            // A point just inside the word's first character.
            const bool upright = variant.rotate % 180 == 0;
            const pdf::PdfPoint probe = upright ? pdf::PdfPoint{box.left + 1, midY(box)}
                                                : pdf::PdfPoint{midX(box), variant.rotate == 90 ? box.top - 1 : box.bottom + 1};
            const auto word = layer.wordAt(probe);
            ASSERT_TRUE(word) << text.toStdString();
            EXPECT_EQ(word->string, text);
            expectNear(word->bounds, box, text.toStdString());
            // Its characters tile the word along the text and fill it across.
            for (qsizetype i = word->location; i < word->location + word->length; ++i) {
                const pdf::PdfRect c = layer.characterBounds(i);
                if (upright) {
                    EXPECT_NEAR(c.bottom, box.bottom, tolerance);
                    EXPECT_NEAR(c.top, box.top, tolerance);
                } else {
                    EXPECT_NEAR(c.left, box.left, tolerance);
                    EXPECT_NEAR(c.right, box.right, tolerance);
                }
            }
        }

        // Where the writer put each character: x plus the advances before it, in user space.
        for (const testing::FixtureText& t : layoutTexts) {
            const QString text = QString::fromStdString(t.text);
            const qsizetype at = layer.text().string().indexOf(text);
            ASSERT_GE(at, 0) << t.text;
            for (qsizetype k = 0; k < text.size(); ++k) {
                const double left = t.x + t.face.measure(t.text.substr(0, static_cast<std::size_t>(k)), t.size);
                const double right = t.x + t.face.measure(t.text.substr(0, static_cast<std::size_t>(k) + 1), t.size);
                const pdf::PdfRect expected = space.fromUserSpace(pdf::PdfRect{left, t.y, right, t.y});
                const pdf::PdfRect c = layer.characterBounds(at + k);
                const bool upright = variant.rotate % 180 == 0;
                EXPECT_NEAR(upright ? c.left : c.bottom, upright ? expected.left : expected.bottom, tolerance) << t.text << k;
                EXPECT_NEAR(upright ? c.right : c.top, upright ? expected.right : expected.top, tolerance) << t.text << k;
            }
        }

        if (variant.rotate % 180 == 0) {
            // Each merged piece is one of pdftotext's lines.
            const auto theirLines = pdftotextBoxes(xhtml, QStringLiteral("line"), space.height());
            std::vector<TextPiece> pieces;
            for (const TextLine& line : positionedText(layer, {})) {
                pieces.insert(pieces.end(), line.pieces.begin(), line.pieces.end());
            }
            ASSERT_EQ(pieces.size(), theirLines.size());
            for (const auto& [text, box] : theirLines) {
                const auto piece = std::find_if(pieces.begin(), pieces.end(), [&](const TextPiece& p) { return p.text.string() == text; });
                ASSERT_NE(piece, pieces.end()) << text.toStdString();
                expectNear(piece->bounds, box, text.toStdString());
            }
        }
    }
}

TEST(PageTextLayerTest, AttributesAreTheFontAndFillAsDrawn)
{
    // The same face drawn at 12 under a doubling matrix is 24 points on the page.
    const pdf::Bytes content = testing::rawContent(
        "BT 0.8 0 0 rg /HelvBold 18 Tf 72 700 Td (Bold) Tj ET "
        "BT 0 g /TimesItalic 10 Tf 72 650 Td (Slanted) Tj ET "
        "q 2 0 0 2 0 0 cm BT 0 0 1 rg /Cour 12 Tf 36 300 Td (Doubled) Tj ET Q");
    const auto document = pdf::PdfDocument::open(testing::fixturePdf({{content, testing::standardFonts()}}));
    const PdfPageTextLayer layer = PdfPageTextLayer::read(*document, 0);
    const StyledText& text = layer.text();
    const struct {
        const char* word;
        FontSpec font;
        QColor color;
    } cases[] = {
        {"Bold", {QStringLiteral("Helvetica"), QStringLiteral("Helvetica-Bold"), 18, true, false}, QColor(204, 0, 0)},
        {"Slanted", {QStringLiteral("Times"), QStringLiteral("Times-Italic"), 10, false, true}, QColor(0, 0, 0)},
        {"Doubled", {QStringLiteral("Courier"), QStringLiteral("Courier"), 24, false, false}, QColor(0, 0, 255)},
    };
    for (const auto& c : cases) {
        const qsizetype at = text.string().indexOf(QLatin1String(c.word));
        ASSERT_GE(at, 0) << c.word;
        EXPECT_EQ(text.fontAt(at), c.font) << c.word;
        EXPECT_EQ(text.colorAt(at), c.color) << c.word;
    }
    // The line break the reader inserts between the lines carries the text before it.
    const qsizetype lineBreak = text.string().indexOf(QLatin1Char('\n'));
    ASSERT_GT(lineBreak, 0);
    EXPECT_EQ(text.fontAt(lineBreak), text.fontAt(lineBreak - 1));
}

// Characters of a table: boxes 10 wide and 10 high on a baseline at y = 0, left edges as listed;
// "_" is generated white space.
PdfPageTextLayer layerOf(const std::vector<std::pair<char32_t, double>>& characters)
{
    std::vector<Character> list;
    for (const auto& [unicode, left] : characters) {
        const bool generated = unicode == U'_';
        list.push_back({generated ? U' ' : unicode,
                        generated ? pdf::PdfRect{left, 0, left, 0} : pdf::PdfRect{left, 0, left + 10, 10},
                        generated,
                        {FontSpec{QStringLiteral("F"), QStringLiteral("F"), 10, false, false}, QColor(Qt::black), std::nullopt}});
    }
    return PdfPageTextLayer(std::move(list));
}

TEST(PageTextLayerTest, WordAtAPointFollowsTheCharacterBoxes)
{
    // "ab", a generated space, "cd", another, "ef", a space glyph of the content, "gh".
    const PdfPageTextLayer layer = layerOf({{U'a', 0},
                                            {U'b', 10},
                                            {U'_', 20},
                                            {U'c', 30},
                                            {U'd', 40},
                                            {U'_', 50},
                                            {U'e', 60},
                                            {U'f', 70},
                                            {U' ', 80},
                                            {U'g', 90},
                                            {U'h', 100}});
    const struct {
        pdf::PdfPoint point;
        const char* word;
    } cases[] = {
        {{5, 5}, "ab"},
        {{15, 5}, "ab"},
        // The shared edge belongs to the right-hand box.
        {{10, 5}, "ab"},
        {{44, 9.9}, "cd"},
        // Past the end of the line, within half a character's height of "h" (5 points).
        {{115, 5}, "gh"},
        {{115.1, 5}, nullptr},
        // Between "b" and "c": 5 from either; the first in content order wins.
        {{25, 5}, "ab"},
        {{26, 5}, "cd"},
        // On the space glyph: no word.
        {{85, 5}, nullptr},
        // Above the line: nothing on its line.
        {{5, 10}, nullptr},
        {{5, -0.1}, nullptr},
    };
    for (const auto& c : cases) {
        const auto word = layer.wordAt(c.point);
        if (!c.word) {
            EXPECT_FALSE(word) << c.point.x << "," << c.point.y;
            continue;
        }
        ASSERT_TRUE(word) << c.point.x << "," << c.point.y;
        EXPECT_EQ(word->string, QString::fromLatin1(c.word)) << c.point.x << "," << c.point.y;
    }
    const auto cd = layer.wordAt({35, 5});
    ASSERT_TRUE(cd);
    EXPECT_EQ(cd->location, 3);
    EXPECT_EQ(cd->length, 2);
    EXPECT_EQ(cd->bounds, (pdf::PdfRect{30, 0, 50, 10}));
}

TEST(PageTextLayerTest, RangesCountUtf16UnitsAndBoundOnlyDrawnCharacters)
{
    // "x", U+1D400 (two units), generated space, "y".
    const PdfPageTextLayer layer =
        layerOf({{U'x', 0}, {U'\U0001D400', 10}, {U'_', 20}, {U'y', 30}});
    EXPECT_EQ(layer.characterCount(), 5);
    EXPECT_EQ(layer.characterBounds(1), layer.characterBounds(2));
    EXPECT_EQ(layer.characterBounds(1), (pdf::PdfRect{10, 0, 20, 10}));
    EXPECT_FALSE(hasArea(layer.characterBounds(3)));
    EXPECT_FALSE(hasArea(layer.characterBounds(5)));

    const auto wide = layer.selection(1, 3);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->string, QString::fromUcs4(U"\U0001D400 "));
    EXPECT_EQ(wide->bounds, (pdf::PdfRect{10, 0, 20, 10}));
    const auto blank = layer.selection(3, 1);
    ASSERT_TRUE(blank);
    EXPECT_FALSE(hasArea(blank->bounds));
    const auto word = layer.wordAt({15, 5});
    ASSERT_TRUE(word);
    EXPECT_EQ(word->location, 0);
    EXPECT_EQ(word->length, 3);
    for (const auto& [location, length] : std::vector<std::pair<qsizetype, qsizetype>>{{-1, 1}, {0, 0}, {4, 2}, {5, 1}}) {
        EXPECT_FALSE(layer.selection(location, length)) << location << "+" << length;
    }
}

TEST(PageTextLayerTest, PageSpaceTurnsTheCropBoxAsShown)
{
    const pdf::PdfRect crop{36, 36, 576, 756};
    const struct {
        int rotation;
        pdf::PdfPoint userLowerLeftCorner;
        double width;
        double height;
    } cases[] = {
        // Where the crop box's lower-left corner appears, and the size shown.
        {0, {0, 0}, 540, 720},
        {90, {0, 540}, 720, 540},
        {180, {540, 720}, 540, 720},
        {270, {720, 0}, 720, 540},
    };
    for (const auto& c : cases) {
        const PageSpace space(crop, c.rotation);
        EXPECT_EQ(space.fromUserSpace(pdf::PdfPoint{36, 36}), c.userLowerLeftCorner) << c.rotation;
        EXPECT_EQ(space.width(), c.width) << c.rotation;
        EXPECT_EQ(space.height(), c.height) << c.rotation;
        EXPECT_EQ(space.fromUserSpace(crop), space.bounds()) << c.rotation;
    }
}

} // namespace
} // namespace host
