// Guards the text-box layout: line breaking, baselines by vertical alignment, horizontal placement
// with and without clamping, underlines and the counter-rotation matrices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_document/pdf_standard_font.h"
#include "pdf_document/pdf_text_box.h"

namespace pdf {
namespace {

// Every character 10 units wide.
double tenEach(std::string_view line) { return 10.0 * static_cast<double>(line.size()); }

std::string written(const ContentWriter& writer)
{
    const Bytes bytes = writer.takeBytes();
    return { bytes.begin(), bytes.end() };
}

TEST(TextBoxTest, Wrapping)
{
    struct Case {
        std::string text;
        double width;
        std::vector<std::string> lines;
    };
    // A CR LF pair breaks once, and empty text still gives one empty line. A word wider than the
    // box stays whole on its own line. Only the space at the break is dropped: "aa  bb" at width
    // 30 keeps its first space, as "aa " measures exactly 30.
    const std::vector<Case> cases = {
        { "a\r\nb\rc", 100, { "a", "b", "c" } },
        { "", 100, { "" } },
        { "x\n\ny", 100, { "x", "", "y" } },
        { "aa bb", 25, { "aa", "bb" } },
        { "aa bb", 50, { "aa bb" } },
        { "toolongword b", 30, { "toolongword", "b" } },
        { "a  b", 100, { "a  b" } },
        { "aa  bb", 30, { "aa ", "bb" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pdfWrapText(c.text, tenEach, c.width), c.lines);
    }
    // Wider than the maximum by less than the tolerance still fits.
    const auto almost = [](std::string_view line) { return line.size() > 2 ? 50.0000005 : 20.0; };
    EXPECT_EQ(pdfWrapText("aa bb", almost, 50, 0.000001), (std::vector<std::string> { "aa bb" }));
    // The excess here is 0.0000005, which the default tolerance does not cover, so the same text
    // breaks.
    EXPECT_EQ(pdfWrapText("aa bb", almost, 50), (std::vector<std::string> { "aa", "bb" }));
}

TEST(TextBoxTest, BaselinesAndPlacement)
{
    const PdfStandardFont& helvetica = PdfStandardFont::helvetica;
    // The baselines below are worked out from this value: 718 × 12 / 1000 = 8.616.
    ASSERT_EQ(helvetica.ascent(), 718);
    const auto layout = [&](const std::vector<std::string>& lines, PdfTextAlign align, PdfTextBoxOptions options, PdfRect box) {
        ContentWriter writer;
        // The numbers after the font are the size 12, the line height 14.4 and the inset 3.
        writePdfTextBox(
            writer, box, lines, align, [](ContentWriter& w, const std::string& line) { w.showText(line); }, helvetica, 12, 14.4, 3,
            tenEach, [](ContentWriter& w) { w.fillColor(0xFF0000); }, options);
        return written(writer);
    };
    PdfTextBoxOptions plain;
    plain.clip = false;
    // The first baseline is the box top less the inset and the ascent: 100 - 3 - 8.616 = 88.384.
    EXPECT_EQ(layout({ "ab" }, PdfTextAlign::left, plain, { 0, 0, 100, 100 }),
        "BT\n/Helv 12 Tf\n1 0 0 rg\n3 88.384 Td\n(ab) Tj\nET\n");

    PdfTextBoxOptions centred = plain;
    centred.vAlign = PdfTextBoxVAlign::centerBlock;
    // y0 = (100 + 28.8) / 2 - 1.2 - 8.616 = 54.584; each next line 14.4 lower, relative to the last.
    EXPECT_EQ(layout({ "ab", "" }, PdfTextAlign::center, centred, { 0, 0, 100, 100 }),
        "BT\n/Helv 12 Tf\n1 0 0 rg\n40 54.584 Td\n(ab) Tj\n10 -14.4 Td\n() Tj\nET\n");

    // Right-aligned text wider than the box starts left of it unless clamped at the inset.
    PdfTextBoxOptions clamped = plain;
    clamped.clampAlign = true;
    // Twelve characters are 120 wide, so the unclamped start is 100 - 3 - 120 = -23.
    EXPECT_NE(layout({ "abcdefghijkl" }, PdfTextAlign::right, plain, { 0, 0, 100, 100 }).find("-23 88.384 Td"), std::string::npos);
    EXPECT_NE(layout({ "abcdefghijkl" }, PdfTextAlign::right, clamped, { 0, 0, 100, 100 }).find("3 88.384 Td"), std::string::npos);

    PdfTextBoxOptions bottom = plain;
    bottom.vAlign = PdfTextBoxVAlign::bottomBlock;
    bottom.clampVerticalAlign = true;
    // Three lines do not fit a 20-high box: without the clamp the block would start above the top.
    EXPECT_NE(layout({ "a", "b", "c" }, PdfTextAlign::left, bottom, { 0, 0, 100, 20 }).find("3 8.384 Td"), std::string::npos);

    PdfTextBoxOptions line = plain;
    line.vAlign = PdfTextBoxVAlign::centerLine;
    // Centres the ascent alone, without line height or inset: (20 - 8.616) / 2 = 5.692.
    EXPECT_NE(layout({ "a" }, PdfTextAlign::left, line, { 0, 0, 100, 20 }).find("3 5.692 Td"), std::string::npos);

    PdfTextBoxOptions clipped;
    clipped.leading = true;
    // The box is given by its corners, while re takes width and height, hence 10 and 20. Clipping
    // is on by default and has to come before BT, since a path cannot be built inside a text
    // object.
    EXPECT_TRUE(layout({ "a" }, PdfTextAlign::left, clipped, { 1, 2, 11, 22 }).starts_with("1 2 10 20 re\nW\nn\nBT\n/Helv 12 Tf\n14.4 TL\n"));
}

TEST(TextBoxTest, UnderlinesSkipEmptyLinesAndHaveAMinimumThickness)
{
    ContentWriter writer;
    PdfTextBoxOptions options;
    options.clip = false;
    options.underlineColor = 0x0000FF;
    writePdfTextBox(
        writer, { 0, 0, 100, 100 }, std::vector<std::string> { "ab", "" }, PdfTextAlign::left,
        [](ContentWriter& w, const std::string& line) { w.showText(line); }, PdfStandardFont::helvetica, 20, 24, 3, tenEach,
        [](ContentWriter&) { }, options);
    const std::string text = written(writer);
    // The baseline is 100 - 3 - 14.36 = 82.64. The bar's lower edge is 0.12 of the size below it,
    // 82.64 - 2.4 = 80.24, and its thickness is 0.06 of the size, 1.2. It is drawn after ET
    // because it is a filled path.
    EXPECT_NE(text.find("ET\n0 0 1 rg\n3 80.24 20 1.2 re\nf\n"), std::string::npos) << text;
    // First and last match being the same proves that there is one bar, so the empty line got
    // none.
    EXPECT_EQ(text.find("re\nf\n"), text.rfind("re\nf\n"));

    ContentWriter thin;
    const std::vector<PdfTextUnderline> small = { { 1, 10, 5, 5, 0 } };
    pdfDrawUnderlines(thin, small);
    // At size 5 the thickness would be 0.3 and is raised to 0.5; the offset still follows the
    // size, 10 - 0.6 = 9.4.
    EXPECT_EQ(written(thin), "0 0 0 rg\n1 9.4 5 0.5 re\nf\n");
}

TEST(TextBoxTest, CounterRotations)
{
    const auto matrix = [](int rotation) {
        ContentWriter writer;
        writePdfCounterRotation(writer, rotation, 10, 20);
        return written(writer);
    };
    // Each quarter turn leaves the point (10, 20) where it is: here x becomes 30 - 20 = 10 and y
    // becomes 10 + 10 = 20.
    EXPECT_EQ(matrix(90), "0 1 -1 0 30 10 cm\n");
    EXPECT_EQ(matrix(180), "-1 0 0 -1 20 40 cm\n");
    EXPECT_EQ(matrix(270), "0 -1 1 0 -10 30 cm\n");
    // An angle that is not a quarter turn writes no matrix at all, just like 0.
    EXPECT_EQ(matrix(45), "");
    EXPECT_EQ(matrix(0), "");
}

} // namespace
} // namespace pdf
