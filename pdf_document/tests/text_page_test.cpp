// The text page and page objects on small pages written by hand: characters in content order with
// the white space the gap rule adds, what each text object carries (colours, alpha, render mode,
// font), which text is read (the page's and its forms', not annotation appearances, pattern cells
// or Type3 glyph procedures), clips mapped into page space, and the reading's limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos_test_support.h"
#include "document_test_support.h"
#include "pdf_document/pdf_page_objects.h"
#include "pdf_document/pdf_text_page.h"
#include "text_page_fixtures.h"

namespace pdf {
namespace {

using testing::pageFile;
using testing::streamBody;

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

PdfTextPage textOf(const testing::TestPdfBuilder& file, const PdfContentBudget& budget = {})
{
    return PdfTextPage::of(*testing::openBuilt(file), 0, budget);
}

TEST(TextPageTest, CharactersInContentOrderWithGeneratedSpacesAndLineBreaks)
{
    // A TJ gap of 6 pt (well above half Helvetica's space) is a space; a move down a line is a break;
    // glyphs that touch are one word; a space the content shows is not doubled.
    const auto page = textOf(pageFile("BT /F1 10 Tf 72 700 Td [(Hello) -600 (World)] TJ 0 -20 Td (Ne) Tj (xt) Tj ( one) Tj ET",
        "<< /Font << /F1 5 0 R >> >>", { kHelvetica }));
    EXPECT_EQ(page.text(), "Hello World\r\nNext one");
    const auto& chars = page.characters();
    ASSERT_EQ(chars.size(), 21u);
    EXPECT_TRUE(chars[5].generated);
    EXPECT_FALSE(chars[5].textObject);
    EXPECT_TRUE(chars[11].generated && chars[12].generated);
    EXPECT_FALSE(chars[17].generated); // the space of "( one)"
    EXPECT_TRUE(chars[0].reliable);

    // "H" is 722 units wide in Helvetica: its cell runs from the origin by 7.22 pt, across the baseline.
    EXPECT_DOUBLE_EQ(chars[0].origin.x, 72);
    EXPECT_DOUBLE_EQ(chars[0].origin.y, 700);
    EXPECT_NEAR(chars[0].box.left, 72, 1e-9);
    EXPECT_NEAR(chars[0].box.right, 79.22, 1e-9);
    EXPECT_LT(chars[0].box.bottom, 700);
    EXPECT_GT(chars[0].box.top, 706);
    // "W" starts after the advance of "Hello" and the 6 pt gap.
    EXPECT_NEAR(chars[6].origin.x, 72 + (722 + 556 + 222 + 222 + 556) / 100.0 + 6, 1e-9);
    EXPECT_DOUBLE_EQ(chars[13].origin.y, 680);
    EXPECT_EQ(page.textObjects().size(), 4u);
    EXPECT_EQ(page.text(6, 5), "World");
    EXPECT_EQ(page.text(19, 100), "ne");

    const std::vector<PdfTextFragment> fragments = page.fragments();
    ASSERT_EQ(fragments.size(), 6u);
    const std::vector<std::pair<std::size_t, std::size_t>> expected = { { 0, 5 }, { 5, 1 }, { 6, 5 }, { 13, 4 }, { 17, 1 }, { 18, 3 } };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fragments[i].start, expected[i].first) << i;
        EXPECT_EQ(fragments[i].length, expected[i].second) << i;
        EXPECT_EQ(fragments[i].whiteSpace, i == 1 || i == 4) << i;
    }
    EXPECT_EQ(fragments[0].direction, PdfTextFlow::leftToRight);
}

TEST(TextPageTest, TextObjectsCarryColourAlphaRenderModeAndFont)
{
    const std::string content = "/GS1 gs BT /F1 10 Tf 72 700 Td "
                                "1 0 0 rg (a) Tj "
                                "0 1 0 0 k 2 Tr 0 0 1 RG (b) Tj "
                                "0.5 g 7 Tr (c) Tj "
                                "/CS1 cs 1 scn 0 Tr (d) Tj "
                                "/Pattern cs /P1 scn (e) Tj "
                                "/F2 24 Tf 2 0 0 2 100 100 Tm 3 Tr (A) Tj ET";
    const std::string resources = "<< /Font << /F1 5 0 R /F2 6 0 R >> /ExtGState << /GS1 << /ca 0.5 /CA 0.25 >> >>"
                                  " /ColorSpace << /CS1 [/Separation /Spot /DeviceCMYK 9 0 R] >>"
                                  " /Pattern << /P1 10 0 R >> >>";
    const auto page = textOf(pageFile(content, resources,
        { kHelvetica,
            "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial-BoldItalicMT /FirstChar 65 /LastChar 65 /Widths [600]"
            " /FontDescriptor 7 0 R >>",
            "<< /Type /FontDescriptor /FontName /ABCDEF+Arial-BoldItalicMT /Flags 32 /ItalicAngle -12 /Ascent 900 /Descent -200"
            " /FontBBox [0 -200 1000 900] /FontFile2 8 0 R >>",
            streamBody("", ""),
            // Tint 1 is full cyan.
            "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>",
            streamBody("", "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>") }));
    const auto& objects = page.textObjects();
    ASSERT_EQ(objects.size(), 6u);
    struct Row {
        PdfRgba fill;
        PdfRgba stroke;
        int renderMode;
        bool pattern;
    };
    const std::vector<Row> rows = {
        { { 255, 0, 0, 128 }, { 0, 0, 0, 64 }, 0, false },
        { { 255, 0, 255, 128 }, { 0, 0, 255, 64 }, 2, false },
        { { 128, 128, 128, 128 }, { 0, 0, 255, 64 }, 7, false },
        { { 0, 255, 255, 128 }, { 0, 0, 255, 64 }, 0, false },
        { { 0, 0, 0, 128 }, { 0, 0, 255, 64 }, 0, true },
        { { 0, 0, 0, 128 }, { 0, 0, 255, 64 }, 3, true },
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(objects[i].fill, rows[i].fill) << i;
        EXPECT_EQ(objects[i].stroke, rows[i].stroke) << i;
        EXPECT_EQ(objects[i].renderMode, rows[i].renderMode) << i;
        EXPECT_EQ(objects[i].fillIsPattern, rows[i].pattern) << i;
    }

    ASSERT_EQ(page.fonts().size(), 2u);
    const PdfTextPageFont& helvetica = page.fonts()[objects[0].font];
    EXPECT_EQ(helvetica.family, "Helvetica");
    EXPECT_EQ(helvetica.weight, 400);
    EXPECT_FALSE(helvetica.italic);
    EXPECT_FALSE(helvetica.embedded);
    const PdfTextPageFont& arial = page.fonts()[objects[5].font];
    EXPECT_EQ(arial.baseName, "ABCDEF+Arial-BoldItalicMT");
    EXPECT_EQ(arial.family, "Arial");
    EXPECT_EQ(arial.weight, 700);
    EXPECT_TRUE(arial.italic);
    EXPECT_TRUE(arial.embedded);
    EXPECT_EQ(arial.subtype, "TrueType");
    EXPECT_EQ(arial.flags, 32);

    // Tf 24 under Tm scale 2: the matrix leaves the size out, the box is the 600-unit advance at 48 pt.
    EXPECT_DOUBLE_EQ(objects[5].fontSize, 24);
    EXPECT_DOUBLE_EQ(objects[5].matrix.a(), 2);
    EXPECT_DOUBLE_EQ(objects[5].matrix.e(), 100);
    ASSERT_TRUE(objects[5].bounds);
    EXPECT_NEAR(objects[5].bounds->left, 100, 1e-9);
    EXPECT_NEAR(objects[5].bounds->right, 100 + 0.6 * 48, 1e-9);
    EXPECT_NEAR(objects[5].bounds->top, 100 + 0.9 * 48, 1e-9);
    EXPECT_NEAR(objects[5].bounds->bottom, 100 - 0.2 * 48, 1e-9);
    const PdfMatrix m = page.matrixOf(page.characters().size() - 1);
    EXPECT_DOUBLE_EQ(m.a(), 2);
    EXPECT_DOUBLE_EQ(m.e(), 100);
}

TEST(TextPageTest, ReadsPageAndFormTextOnly)
{
    // The logo form is drawn twice (not a recursion) and is also an annotation's appearance; the
    // text of the annotation's own appearance, of a pattern cell and of a Type3 glyph is not read.
    const auto document = testing::openBuilt(testing::textSourcesFile());
    const PdfTextPage page = PdfTextPage::of(*document, 0);
    const std::string text = page.text();
    EXPECT_EQ(text, "Body a\r\nLogo\r\nLogo");
    const PdfPageObjects objects = PdfPageObjects::of(*document, 0);
    std::size_t forms = 0;
    for (const PdfPageObject& object : objects.objects()) {
        forms += object.kind == PdfPageObjectKind::form ? 1 : 0;
    }
    EXPECT_EQ(forms, 2u);
}

TEST(TextPageTest, PageObjectsCarryClipsInPageSpace)
{
    const std::string content = "q 2 0 0 2 10 20 cm 0 0 50 50 re W n /Im1 Do Q 5 5 m 15 5 l 10 15 l h f /Fm1 Do";
    const std::string resources = "<< /XObject << /Im1 5 0 R /Fm1 6 0 R >> >>";
    const auto document = testing::openBuilt(pageFile(content, resources,
        { streamBody("\xff", "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8"),
            streamBody("0 0 10 10 re f", "/Type /XObject /Subtype /Form /BBox [0 0 30 30] /Matrix [1 0 0 1 100 100]") }));
    const PdfPageObjects page = PdfPageObjects::of(*document, 0);
    const auto& objects = page.objects();
    ASSERT_EQ(objects.size(), 4u);

    const PdfPageObject& image = objects[0];
    EXPECT_EQ(image.kind, PdfPageObjectKind::image);
    EXPECT_EQ(image.resourceName, "Im1");
    EXPECT_EQ(*image.bounds, (PdfRect { 10, 20, 12, 22 }));
    ASSERT_TRUE(image.clip);
    const auto clipPaths = image.clip->paths();
    ASSERT_EQ(clipPaths.size(), 1u);
    const std::vector<PdfPoint> corners = { { 10, 20 }, { 110, 20 }, { 110, 120 }, { 10, 120 }, { 10, 20 } };
    ASSERT_EQ(clipPaths[0]->segments.size(), corners.size());
    for (std::size_t i = 0; i < corners.size(); ++i) {
        EXPECT_DOUBLE_EQ(clipPaths[0]->segments[i].point.x, corners[i].x) << i;
        EXPECT_DOUBLE_EQ(clipPaths[0]->segments[i].point.y, corners[i].y) << i;
    }
    EXPECT_TRUE(clipPaths[0]->segments.back().closes);

    // The clip ends with Q; the triangle is a path bounded by its points.
    EXPECT_EQ(objects[1].kind, PdfPageObjectKind::path);
    EXPECT_FALSE(objects[1].clip);
    EXPECT_EQ(*objects[1].bounds, (PdfRect { 5, 5, 15, 15 }));

    const PdfPageObject& form = objects[2];
    EXPECT_EQ(form.kind, PdfPageObjectKind::form);
    EXPECT_EQ(*form.bounds, (PdfRect { 100, 100, 130, 130 }));
    EXPECT_EQ(form.end, 4u);
    const PdfPageObject& inner = objects[3];
    EXPECT_EQ(inner.parent, 2u);
    EXPECT_EQ(inner.depth, 1);
    EXPECT_EQ(*inner.bounds, (PdfRect { 100, 100, 110, 110 }));
    EXPECT_DOUBLE_EQ(inner.toPage.e(), 100);
    // Inside the form its /BBox clips, in page space.
    ASSERT_TRUE(inner.clip);
    EXPECT_DOUBLE_EQ(inner.clip->path().segments[2].point.x, 130);
    EXPECT_EQ(page.childrenOf(std::nullopt), (std::vector<std::size_t> { 0, 1, 2 }));
    EXPECT_EQ(page.childrenOf(2), (std::vector<std::size_t> { 3 }));
}

TEST(TextPageTest, DamagedContentIsReadUpToItsLastCompleteOperation)
{
    const auto page = textOf(pageFile("BT /F1 10 Tf 72 700 Td (Kept) Tj ET BT (cut [ <<", "<< /Font << /F1 5 0 R >> >>", { kHelvetica }));
    EXPECT_EQ(page.text(), "Kept");
}

TEST(TextPageTest, UnmappedCodesAreGuessesMarkedUnreliable)
{
    // A symbolic font without an encoding of its own: a code below 32 has no guess (never the
    // control character itself); a printable one is guessed as Latin-1.
    const auto page = textOf(pageFile("BT /F1 10 Tf (\x01Z) Tj ET", "<< /Font << /F1 5 0 R >> >>",
        { "<< /Type /Font /Subtype /TrueType /BaseFont /Sym /FirstChar 1 /LastChar 90 /FontDescriptor 6 0 R >>",
            "<< /Type /FontDescriptor /FontName /Sym /Flags 4 >>" }));
    ASSERT_EQ(page.characters().size(), 2u);
    EXPECT_EQ(page.characters()[0].unicode, U'\xFFFD');
    EXPECT_FALSE(page.characters()[0].reliable);
    EXPECT_EQ(page.characters()[1].code, 'Z');
    EXPECT_FALSE(page.characters()[1].reliable);
}

// Forms nested `depth` deep below the page, the innermost showing text.
testing::TestPdfBuilder nestedForms(int depth)
{
    std::vector<std::string> forms;
    for (int i = 0; i < depth; ++i) {
        const bool last = i + 1 == depth;
        forms.push_back(streamBody(last ? "BT /F1 10 Tf (deep) Tj ET" : "/X Do",
            "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 5 0 R >>"
                + (last ? std::string() : " /XObject << /X " + std::to_string(6 + i + 1) + " 0 R >>") + " >>"));
    }
    forms.insert(forms.begin(), kHelvetica);
    return pageFile("/X Do", "<< /XObject << /X 6 0 R >> >>", forms);
}

TEST(TextPageTest, BudgetsHold)
{
    EXPECT_EQ(textOf(nestedForms(24)).text(), "deep");
    testing::expectFailure<CosParseException>([&] { (void)textOf(nestedForms(25)); }, "The PDF artwork has too many nested forms");

    const auto recursive = pageFile("/X Do", "<< /XObject << /X 5 0 R >> >>",
        { streamBody("/X Do", "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X 5 0 R >> >>") });
    testing::expectFailure<CosParseException>([&] { (void)textOf(recursive); }, "The PDF artwork contains a recursive form");

    const auto paths = pageFile("0 0 1 1 re f 0 0 1 1 re f 0 0 1 1 re f 0 0 10 10 re W n", "<< >>");
    PdfContentBudget small;
    small.maxObjects = 3;
    EXPECT_NO_THROW((void)textOf(paths, small));
    small.maxObjects = 2;
    testing::expectFailure<CosParseException>([&] { (void)textOf(paths, small); }, "The PDF artwork has too many objects");
    small = {};
    small.maxClipSegments = 4;
    testing::expectFailure<CosParseException>([&] { (void)textOf(paths, small); }, "The PDF artwork has too many clipping segments");
    small = {};
    small.maxOperations = 4;
    testing::expectFailure<CosParseException>([&] { (void)textOf(paths, small); }, "The PDF page content is too long");
    small = {};
    small.maxGlyphs = 3;
    testing::expectFailure<CosParseException>(
        [&] { (void)textOf(pageFile("BT /F1 1 Tf (abcd) Tj ET", "<< /Font << /F1 5 0 R >> >>", { kHelvetica }), small); },
        "The PDF page has too much text");
}

} // namespace
} // namespace pdf
