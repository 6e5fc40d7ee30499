// Positioned text and font recovery: the content's font placements (operators, operand checks,
// matrices, limits), the nearest placement, the readable font and its fall-backs through the
// installed fonts, portable text, splitting words whose characters lie far apart, and repeated
// words.

#include "conversion/font_placement.h"
#include "conversion/installed_fonts.h"
#include "conversion/pdf_page_text_layer.h"
#include "conversion/positioned_text.h"
#include "support/text_pdf_fixtures.h"

#include <pdf_document/pdf_document.h>

#include <gtest/gtest.h>

namespace host {
namespace {

// Stands for what the text layer reports about a word. Its size of 10 matters in the splitting
// tests, where it gives a limit of 2 * 10 = 20 points.
const FontSpec textLayerFont{QStringLiteral("Helvetica"), QStringLiteral("Helvetica"), 10, false, false};

// The placements of a one-page document drawing `content` with /F1 Helvetica-Bold under a subset
// prefix and /F2 Times-Roman.
std::vector<FontPlacement> placementsOf(const std::string& content, int rotate = 0)
{
    // The tests name fonts by these two resource keys; any other key, such as /F9, is unknown to
    // the page.
    testing::FixturePdfPage page{testing::rawContent(content), {{"F1", "ABCDEF+Helvetica-Bold"}, {"F2", "Times-Roman"}}};
    page.rotate = rotate;
    const auto document = pdf::PdfDocument::open(testing::fixturePdf({page}));
    return fontPlacements(*document->page(0));
}

FontPlacement placementAt(double x, double y, const char* name = "Helvetica", double size = 12)
{
    return {{x, y}, QString::fromLatin1(name), size};
}

TEST(FontPlacementTest, TextShowingOperationsRecordTheFontSelectedAndWhere)
{
    // The number of show operations has to exceed maxFontPlacements, or the size check further
    // down could not tell a capped list from a complete one.
    const std::string many = [] {
        std::string content = "BT /F2 10 Tf 72 700 Td ";
        for (int i = 0; i < 20'005; ++i) {
            content += "(x) Tj ";
        }
        return content + "ET";
    }();
    // Both shows in the first case sit at 72, 700: the origin is that of the text matrix and does
    // not advance by the width of text already shown. In the second, the text origin goes to 50,
    // 60 through the inner matrix and then to 5, 6 through the outer 0.1 scale; the size stays 12
    // because 10 * 0.1 is 1.
    const struct {
        const char* label;
        std::string content;
        // The expected list is in drawing order. For "Td and TD", the matrix 2 0 0 3 100 100 turns
        // the move 10 5 into 100 + 20, 100 + 15, and the next move 1 1 adds 2 and 3. The recorded
        // size is 10 * 3 = 30, so it follows the vertical scale and not the horizontal one.
        std::vector<FontPlacement> placements;
    } cases[] = {
        {"subset prefix dropped", "BT /F1 12 Tf 72 700 Td (a) Tj [(b) 5 (c)] TJ ET",
         {placementAt(72, 700, "Helvetica-Bold"), placementAt(72, 700, "Helvetica-Bold")}},
        {"cm applies before the current matrix", "0.1 0 0 0.1 0 0 cm q 10 0 0 10 50 60 cm BT /F1 12 Tf (a) Tj ET Q",
         {placementAt(5, 6, "Helvetica-Bold")}},
        {"Q restores, an extra Q changes nothing", "q 2 0 0 2 0 0 cm Q Q BT /F2 10 Tf 10 20 Td (a) Tj ET",
         {placementAt(10, 20, "Times-Roman", 10)}},
        {"an unknown resource records nothing until a known one",
         "BT /F9 20 Tf 72 700 Td (a) Tj /F1 14 Tf (b) Tj ET BT /F2 8 Tf /F9 30 Tf (c) Tj ET",
         {placementAt(72, 700, "Helvetica-Bold", 14)}},
        {"Td and TD move through the linear part only", "BT /F2 10 Tf 2 0 0 3 100 100 Tm 10 5 Td (a) Tj 1 1 TD (b) Tj ET",
         {placementAt(120, 115, "Times-Roman", 30), placementAt(122, 118, "Times-Roman", 30)}},
        {"BT resets the text matrix", "BT /F2 10 Tf 2 0 0 2 50 50 Tm ET BT 7 8 Td (a) Tj ET", {placementAt(7, 8, "Times-Roman", 10)}},
        {"operands of the wrong kind leave the operator without effect",
         "BT /F2 10 Tf /F1 /F1 Tf 1 2 3 4 5 Tm 5 (x) Td 4 Tj 30 40 Td (a) Tj ET", {placementAt(30, 40, "Times-Roman", 10)}},
        {"a size that is not positive records nothing", "BT /F2 0 Tf (a) Tj /F2 -10 Tf (b) Tj /F2 9 Tf (c) Tj ET",
         {placementAt(0, 0, "Times-Roman", 9)}},
        {"other show operators are not followed", "BT /F2 10 Tf 72 700 Td (a) ' 1 2 (b) \" ET", {}},
    };
    // Selecting an unknown font also drops the one selected before: in the /F9 case "(c)" records
    // nothing although /F2 was set just ahead of it. An operator with unusable operands is
    // different, since it leaves the earlier font and matrix in force.
    for (const auto& c : cases) {
        EXPECT_EQ(placementsOf(c.content), c.placements) << c.label;
    }
    EXPECT_EQ(placementsOf(many).size(), maxFontPlacements);
    // Content that stops parsing gives nothing at all, not what came before.
    EXPECT_TRUE(placementsOf("BT /F2 10 Tf 72 700 Td (a) Tj ET BT (unterminated Tj ET").empty());
    // The origin is in the page as shown: on a page turned a quarter, x runs up the page.
    EXPECT_EQ(placementsOf("BT /F2 10 Tf 72 700 Td (a) Tj ET", 90), (std::vector{placementAt(700, 540, "Times-Roman", 10)}));
}

TEST(FontPlacementTest, FamilyIsTheInstalledFontsOrTheNameBeforeTheFirstDash)
{
    // An installed PostScript name yields the family as the system spells it, with its space. The
    // other names fall back to the text before the dash, and a name without a dash is kept whole.
    // The test relies on the Liberation fonts being installed.
    EXPECT_EQ(placementAt(0, 0, "LiberationSans-Bold").family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(placementAt(0, 0, "Arial-BoldMT").family(), QStringLiteral("Arial"));
    EXPECT_EQ(placementAt(0, 0, "Helvetica-Bold").family(), QStringLiteral("Helvetica"));
    EXPECT_EQ(placementAt(0, 0, "Calibri").family(), QStringLiteral("Calibri"));
}

TEST(PositionedTextTest, TheNearestPlacementIsTheRightmostWithinThreePoints)
{
    // With left 100, bottom 200 and top 212, a placement qualifies up to x = 103 and for y from
    // 197 to 215, limits included. There is no such bound to the left, so one at 50 still serves.
    // Of several the largest x wins, and at equal x the first in the list, as "First" shows.
    const pdf::PdfRect word{100, 200, 150, 212};
    const struct {
        std::vector<FontPlacement> placements;
        std::optional<FontPlacement> nearest;
    } cases[] = {
        {{placementAt(103, 205)}, placementAt(103, 205)},
        {{placementAt(103.1, 205)}, std::nullopt},
        {{placementAt(50, 197), placementAt(60, 215)}, placementAt(60, 215)},
        {{placementAt(50, 196.9), placementAt(60, 215.1)}, std::nullopt},
        {{placementAt(20, 205), placementAt(90, 205, "First"), placementAt(90, 206, "Second")}, placementAt(90, 205, "First")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearestFont(word, c.placements), c.nearest);
    }
}

TEST(PositionedTextTest, TheReadableFontFallsBackToArialAndTheSystemFont)
{
    // Expected fonts carry the name actually chosen, so a case checks the family, the PostScript
    // name and both traits together.
    const auto spec = [](const char* family, const char* postScriptName, double size, bool bold = false, bool italic = false) {
        return FontSpec{QString::fromLatin1(family), QString::fromLatin1(postScriptName), size, bold, italic};
    };
    const auto layerFont = [](const char* family, const char* name, double size, bool bold = false) {
        return FontSpec{QString::fromLatin1(family), QString::fromLatin1(name), size, bold, false};
    };
    // The two sources are given separately to show which one decides. Sizes are held between 1 and
    // 200: 0.5 becomes 1 and 250 becomes 200. When both sources are present, the placement's 14
    // beats the layer's 10.
    const struct {
        const char* label;
        std::optional<FontSpec> layer;
        std::optional<FontPlacement> placement;
        FontSpec font;
    } cases[] = {
        {"nothing known", std::nullopt, std::nullopt, spec("Arial", "ArialMT", 10)},
        {"tiny text-layer size", layerFont("Helvetica", "Helvetica", 0.5), std::nullopt, spec("Arial", "ArialMT", 1)},
        {"huge text-layer size", FontSpec{QStringLiteral("Helvetica"), QStringLiteral("Helvetica"), 250, false, false}, std::nullopt,
         spec("Arial", "ArialMT", 200)},
        {"the placement's size wins", textLayerFont, placementAt(0, 0, "ArialMT", 14), spec("Arial", "ArialMT", 14)},
        {"an installed PostScript name", std::nullopt, placementAt(0, 0, "LiberationSerif-Italic", 9),
         spec("Liberation Serif", "LiberationSerif-Italic", 9, false, true)},
        {"an installed family, made bold by the name", std::nullopt, placementAt(0, 0, "DejaVu Sans-Bolder", 9),
         spec("DejaVu Sans", "DejaVuSans-Bold", 9, true)},
        {"bold before italic", std::nullopt, placementAt(0, 0, "Frutiger-BoldItalic", 11), spec("Arial", "Arial-BoldMT", 11, true)},
        {"italic", std::nullopt, placementAt(0, 0, "Frutiger-Italic", 11), spec("Arial", "Arial-ItalicMT", 11, false, true)},
        {"plain", std::nullopt, placementAt(0, 0, "Frutiger-Roman", 11), spec("Arial", "ArialMT", 11)},
        {"the Arial names", std::nullopt, placementAt(0, 0, "Arial-BoldItalicMT", 11), spec("Arial", "Arial-BoldItalicMT", 11, true, true)},
        {"the text layer's family and weight", layerFont("Liberation Serif", "ABCDEF+LiberationSerif-Bold", 12, true), std::nullopt,
         spec("Liberation Serif", "LiberationSerif-Bold", 12, true)},
        {"a private text-layer font", layerFont("System", ".SFNS-Regular", 12), std::nullopt, spec("Arial", "ArialMT", 12)},
        {"a family not installed", layerFont("Frutiger", "Frutiger-Roman", 12), std::nullopt, spec("Arial", "ArialMT", 12)},
    };
    // "DejaVu Sans-Bolder" is not an installed name, but the part before its dash is an installed
    // family, and "Bold" within the rest selects the bold face. For a family that is not
    // installed, bold is tested before italic, so "Frutiger-BoldItalic" loses its slant, whereas
    // "Arial-BoldItalicMT" is matched as a name and keeps both traits.
    for (const auto& c : cases) {
        EXPECT_EQ(readableFont(c.layer, c.placement), c.font) << c.label;
    }
}

TEST(PositionedTextTest, InstalledFontsAreFoundOnlyByTheirExactName)
{
    const InstalledFonts& fonts = InstalledFonts::system();
    // Letter case is ignored, but the whole name must match: neither a leading part nor a name
    // with the style added is accepted.
    EXPECT_EQ(fonts.named(QStringLiteral("liberation sans"), 12)->postScriptName, QStringLiteral("LiberationSans"));
    EXPECT_FALSE(fonts.named(QStringLiteral("Liberation"), 12));
    EXPECT_FALSE(fonts.named(QStringLiteral("Liberation Sans Regular"), 12));
    // Adding weight must not lose the slant: the italic face becomes the bold italic one, not the
    // upright bold.
    EXPECT_EQ(fonts.withBoldTrait(*fonts.named(QStringLiteral("LiberationSerif-Italic"), 12)).postScriptName,
              QStringLiteral("LiberationSerif-BoldItalic"));
    // A family without a bold face stays as it is.
    const InstalledFonts only({{QStringLiteral("Solo"), QStringLiteral("Solo-Regular"), 80, false}});
    const FontSpec solo = *only.named(QStringLiteral("Solo"), 12);
    EXPECT_EQ(only.withBoldTrait(solo), solo);
    // Arial's names need its twin.
    EXPECT_FALSE(only.named(QStringLiteral("ArialMT"), 12));
}

TEST(PositionedTextTest, PortableTextSpellsOutBulletsAndLigatures)
{
    // The seven ligatures expand in order to ff, fi, fl, ffi, ffl, st and st. The private-use
    // bullet U+F0B7 becomes U+2022, and a U+2022 already there stays unchanged.
    EXPECT_EQ(portablePdfText(QString::fromUtf16(u"\uF0B7 \uFB00\uFB01\uFB02\uFB03\uFB04\uFB05\uFB06 \u2022")),
              QString::fromUtf16(u"\u2022 fffiflffifflstst \u2022"));
}

// A text layer of a table: each entry a run of characters 10 points wide and 10 high from its
// left edge on a baseline at `bottom`, in the font and size given; "_" is a generated space.
struct TableRun {
    QString text;
    double left;
    double bottom = 0;
    // The size goes into the font attributes only; the character boxes stay 10 high whatever it
    // is.
    double size = 10;
    QString font = QStringLiteral("Helvetica");
};

// Characters are laid side by side, so a run ends at left + advance * length: "Net" at 100 ends at
// 130. Gaps therefore come from the left edges that a test chooses.
PdfPageTextLayer tableLayer(const std::vector<TableRun>& runs, double advance = 10)
{
    std::vector<PdfPageTextLayer::Character> characters;
    for (const TableRun& run : runs) {
        const TextAttributes attributes{FontSpec{run.font, run.font, run.size, false, false}, QColor(Qt::black), std::nullopt};
        if (run.text == QLatin1String("_")) {
            // A generated space has a box without width or height at its position, and its flag is
            // true. A blank drawn by the page is built with the flag false instead, as in the
            // wide-blank test.
            characters.push_back({U' ', {run.left, run.bottom, run.left, run.bottom}, true, attributes});
            continue;
        }
        double left = run.left;
        for (const QChar c : run.text) {
            characters.push_back({c.unicode(), {left, run.bottom, left + advance, run.bottom + 10}, false, attributes});
            left += advance;
        }
    }
    return PdfPageTextLayer(std::move(characters));
}

// Lines are flattened in order, so a comparison checks the pieces and their sequence but not which
// line holds them.
QStringList pieceTexts(const std::vector<TextLine>& lines)
{
    QStringList texts;
    for (const TextLine& line : lines) {
        for (const TextPiece& p : line.pieces) {
            texts << p.text.string();
        }
    }
    return texts;
}

TEST(PositionedTextTest, WordsBecomePiecesInTheFontOfTheirPlacement)
{
    // "Net" and "sales" are one piece (a gap of one space); the placement names the font.
    const PdfPageTextLayer layer = tableLayer({{QStringLiteral("Net"), 100, 700}, {QStringLiteral("_"), 130, 700}, {QStringLiteral("sales"), 135, 700}});
    // The placement lies 2 above the baseline, within the margin of 3. It also serves "sales",
    // since nothing further right qualifies, and so both words get one font. Its size of 9
    // replaces the layer's 10.
    const auto lines = positionedText(layer, {placementAt(100, 702, "LiberationSerif-Bold", 9)});
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].pieces.size(), 1u);
    const TextPiece& piece = lines[0].pieces[0];
    EXPECT_EQ(piece.text.string(), QStringLiteral("Net sales"));
    // The piece covers both words and the gap between them: "sales" starts at 135 and ends at 135
    // + 5 * 10 = 185.
    EXPECT_EQ(piece.bounds, (pdf::PdfRect{100, 700, 185, 710}));
    const TextAttributes attributes{FontSpec{QStringLiteral("Liberation Serif"), QStringLiteral("LiberationSerif-Bold"), 9, true, false},
                                    QColor(Qt::black), QStringLiteral("Liberation Serif")};
    EXPECT_EQ(piece.text.runs().front().attributes, attributes);
}

TEST(PositionedTextTest, APrivateBulletIsSetInArialAndSymbolFamiliesAreNotKept)
{
    const PdfPageTextLayer layer = tableLayer({{QString(QChar(0xF0B7)), 100, 700, 10, QStringLiteral("Symbol")},
                                               {QStringLiteral("_"), 110, 700},
                                               {QStringLiteral("Item"), 118, 700}});
    // For the bullet at 100 the placement at 117 is too far right, leaving the one at 99. For
    // "Item" at 118 both qualify and the rightmost, 117, is taken.
    const auto lines = positionedText(layer, {placementAt(99, 700, "Symbol", 11), placementAt(117, 700, "Frutiger-Roman", 11)});
    ASSERT_EQ(lines.size(), 1u);
    // The last attribute holds the document's own family name beside the installed font that is
    // used. It is empty for Symbol, while "Frutiger" is kept below even though the text is set in
    // Arial.
    StyledText expected(QStringLiteral("\u2022"), {FontSpec{QStringLiteral("Arial"), QStringLiteral("ArialMT"), 11, false, false},
                                                   QColor(Qt::black), std::nullopt});
    // The joining space belongs to the run of the word after it, not to the bullet's.
    expected.append(QStringLiteral(" Item"), {FontSpec{QStringLiteral("Arial"), QStringLiteral("ArialMT"), 11, false, false},
                                              QColor(Qt::black), QStringLiteral("Frutiger")});
    ASSERT_EQ(lines[0].pieces.size(), 1u);
    EXPECT_EQ(lines[0].pieces[0].text, expected);
}

TEST(PositionedTextTest, WordsWithDistantCharactersAreSplit)
{
    // The text layer gives "Total" and "100" as one word: nothing but distance between them.
    const PdfPageTextLayer joined = tableLayer({{QStringLiteral("Total"), 0, 700}, {QStringLiteral("100"), 200, 700}});
    // "Total" ends at 50 and "100" begins at 200, a gap of 150 against a limit of 20. With no
    // placements, the size comes from the text layer.
    EXPECT_EQ(pieceTexts(positionedText(joined, {})), (QStringList{QStringLiteral("Total"), QStringLiteral("100")}));

    // Only words of 3 to 100 units are split; the limit is twice the word's font size, at least 18.
    const QString hundred(98, QLatin1Char('x'));
    // "Tot" ends at 30. At size 10, "al" at 50 leaves a gap of 20, equal to the limit and not
    // split, while 50.5 exceeds it. At size 5 twice the size would be 10, so the floor of 18
    // applies: 48 stays whole and 48.5 splits.
    const struct {
        const char* label;
        std::vector<TableRun> runs;
        double fontSize;
        QStringList pieces;
    } cases[] = {
        {"2 units", {{QStringLiteral("A"), 0}, {QStringLiteral("B"), 200}}, 10, {QStringLiteral("AB")}},
        {"3 units", {{QStringLiteral("A"), 0}, {QStringLiteral("BC"), 200}}, 10, {QStringLiteral("A"), QStringLiteral("BC")}},
        {"100 units", {{QStringLiteral("AB"), -2000}, {hundred, 200}}, 10, {QStringLiteral("AB"), hundred}},
        {"101 units", {{QStringLiteral("AB"), -2000}, {hundred + u'y', 200}}, 10, {QStringLiteral("AB") + hundred + u'y'}},
        {"at twice the size", {{QStringLiteral("Tot"), 0}, {QStringLiteral("al"), 50}}, 10, {QStringLiteral("Total")}},
        {"over twice the size", {{QStringLiteral("Tot"), 0}, {QStringLiteral("al"), 50.5}}, 10, {QStringLiteral("Tot"), QStringLiteral("al")}},
        {"at 18 points", {{QStringLiteral("Tot"), 0}, {QStringLiteral("al"), 48}}, 5, {QStringLiteral("Total")}},
        {"over 18 points", {{QStringLiteral("Tot"), 0}, {QStringLiteral("al"), 48.5}}, 5, {QStringLiteral("Tot"), QStringLiteral("al")}},
    };
    for (const auto& c : cases) {
        const PdfPageTextLayer layer = tableLayer(c.runs, 10);
        // The full layer is selected as one word, so the splitting is tested without the word
        // finding of positionedText.
        const auto word = layer.selection(0, layer.characterCount());
        ASSERT_TRUE(word) << c.label;
        FontSpec font = textLayerFont;
        // The size is changed only in the font passed in; the layer's characters keep 10. Were the
        // limit taken from them it would be 20, and the gap of 18.5 in the last case would not
        // split.
        font.size = c.fontSize;
        const auto pieces = separateDistantCharacters(*word, layer, {}, font, Qt::black);
        QStringList texts;
        for (const TextPiece& p : pieces.value_or(std::vector<TextPiece>{})) {
            texts << p.text.string();
        }
        // An empty optional means that the word is to be left whole, so the word's own text stands
        // in for the list of pieces.
        EXPECT_EQ(pieces ? texts : QStringList{word->string}, c.pieces) << c.label;
    }
}

TEST(PositionedTextTest, AWideBlankInsideAWordEndsAGroup)
{
    // A word the layer reports with a blank inside it: a space glyph 30 wide (over the limit of
    // 20 for 10-point text) splits "Label" from "9.50", each in the font of its own placement;
    // one 20 wide does not.
    const std::vector<FontPlacement> placements{placementAt(0, 0, "LiberationSans", 10), placementAt(54, 0, "LiberationSerif", 10)};
    for (const auto& [width, split] : std::vector<std::pair<double, bool>>{{30, true}, {20, false}}) {
        std::vector<PdfPageTextLayer::Character> characters;
        const TextAttributes attributes{textLayerFont, QColor(Qt::black), std::nullopt};
        double left = 0;
        for (const QChar c : QStringLiteral("Label 9.50")) {
            const double w = c == u' ' ? width : 5;
            // The blank is marked as not generated, so it is a real character with a width of its
            // own, and that width is what gets measured.
            characters.push_back({c.unicode(), {left, 0, left + w, 10}, false, attributes});
            left += w;
        }
        const PdfPageTextLayer layer(std::move(characters));
        const auto pieces = separateDistantCharacters(*layer.selection(0, 10), layer, placements, textLayerFont, Qt::black);
        // This must be an assertion, because the branch below reads the pieces through the
        // optional.
        ASSERT_EQ(pieces.has_value(), split) << width;
        if (split) {
            ASSERT_EQ(pieces->size(), 2u);
            EXPECT_EQ((*pieces)[0].text.string(), QStringLiteral("Label"));
            // The blank belongs to neither group: the first ends at 25 where it begins, and the
            // second starts at 55 where it ends.
            EXPECT_EQ((*pieces)[0].bounds, (pdf::PdfRect{0, 0, 25, 10}));
            EXPECT_EQ((*pieces)[1].text.string(), QStringLiteral("9.50"));
            EXPECT_EQ((*pieces)[1].bounds, (pdf::PdfRect{55, 0, 75, 10}));
            EXPECT_EQ((*pieces)[0].text.fontAt(0)->postScriptName, QStringLiteral("LiberationSans"));
            EXPECT_EQ((*pieces)[1].text.fontAt(0)->postScriptName, QStringLiteral("LiberationSerif"));
        }
    }
}

TEST(PositionedTextTest, TheSameWordAtTheSamePlaceIsOnePiece)
{
    // "Hi" drawn twice over itself with another word between: the second is a repeat.
    const PdfPageTextLayer layer = tableLayer({{QStringLiteral("Hi"), 0, 700},
                                               {QStringLiteral("_"), 20, 700},
                                               {QStringLiteral("yo"), 60, 700},
                                               {QStringLiteral("_"), 80, 700},
                                               {QStringLiteral("Hi"), 0, 700}});
    EXPECT_EQ(pieceTexts(positionedText(layer, {})), (QStringList{QStringLiteral("Hi"), QStringLiteral("yo")}));
    // A page without text has no lines.
    EXPECT_TRUE(positionedText(tableLayer({}), {}).empty());
}

} // namespace
} // namespace host
