// The text page on files another writer made: `mutool create` writes the fonts (standard ones by
// name, TrueType programs embedded from the system's font files) and the page's own colour and
// render-mode operators; `mutool run` adds the transparency graphics state `create` cannot name.
// What each text object must carry is read off the content written below, not off our reader.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_document/pdf_text_page.h"

namespace pdf {
namespace {

// Each test feeds a small script to mutool, loads the resulting PDF into memory and compares the
// first page's text objects with a hand-written table. The fixture skips a test when the tool is
// absent and owns the scratch folder that holds both script and output. A failed tool run throws,
// so a test never goes on to compare a missing file. Table rows match text objects by position, so
// they must follow the order in which the content shows its strings.
std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes raw; formatted extraction would skip white space and
    // corrupt a binary PDF.
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Runs mutool on a script written to the scratch folder and opens what it wrote.
std::shared_ptr<PdfDocument> mutoolFile(const testing::ScratchFolder& folder, const std::string& command, const std::string& script)
{
    // Any command other than "create" is treated as a JavaScript run.
    const std::string input = folder.write(command == "create" ? "page.txt" : "make.js", testing::bytesOf(script));
    const std::string output = input + ".pdf";
    // Starts at -1 so that a status the call leaves untouched counts as failure.
    int status = -1;
    // The two commands take the output differently: "create" wants it after -o and before the
    // input, while "run" hands it to the script, which reads it as scriptArgs[0].
    const auto ran = command == "create" ? testing::runPeerTool({ "mutool", "create", "-o", output, input }, &status)
                                         : testing::runPeerTool({ "mutool", "run", input, output }, &status);
    if (!ran || status != 0) {
        // Throws because gtest's ASSERT macros need a function returning void; gtest reports the
        // exception as a failure of the running test.
        throw std::runtime_error("mutool " + command + " failed");
    }
    return PdfDocument::open(fileBytes(output));
}

// Rows are filled by brace initialisation, so the order of these fields must match the tables in
// the tests.
struct ExpectedText {
    std::string text;
    PdfRgba fill;
    PdfRgba stroke;
    int renderMode;
    std::string family;
    int weight;
    bool italic;
    bool embedded;
    std::string subtype;
};

// The colours, mode and font are compared with the object at the same index, but the string is
// only looked for anywhere in the page's text.
void expectObjects(const PdfTextPage& page, const std::vector<ExpectedText>& rows)
{
    const auto& objects = page.textObjects();
    // Must stop here on a mismatch, since the loop indexes objects by row number.
    ASSERT_EQ(objects.size(), rows.size());
    const std::string text = page.text();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ExpectedText& row = rows[i];
        EXPECT_NE(text.find(row.text), std::string::npos) << row.text;
        EXPECT_EQ(objects[i].fill, row.fill) << row.text;
        EXPECT_EQ(objects[i].stroke, row.stroke) << row.text;
        EXPECT_EQ(objects[i].renderMode, row.renderMode) << row.text;
        // Guards the lookup below against a font index outside the page's list.
        ASSERT_LT(objects[i].font, page.fonts().size()) << row.text;
        const PdfTextPageFont& font = page.fonts()[objects[i].font];
        EXPECT_EQ(font.family, row.family) << row.text;
        EXPECT_EQ(font.weight, row.weight) << row.text;
        EXPECT_EQ(font.italic, row.italic) << row.text;
        EXPECT_EQ(font.embedded, row.embedded) << row.text;
        EXPECT_EQ(font.subtype, row.subtype) << row.text;
    }
}

class TextPageMutoolTest : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running.
    void SetUp() override
    {
        if (!testing::haveTool("mutool")) {
            GTEST_SKIP() << "mutool is needed (Debian package mupdf-tools)";
        }
    }
    testing::ScratchFolder folder;
};

TEST_F(TextPageMutoolTest, ColoursRenderModesAndFontsOfCreatedPages)
{
    const std::string fonts = "/usr/share/fonts/truetype/";
    // Every string sits in its own q/Q pair, so colours and render modes start from the defaults
    // each time: "Clip" is black although "Hidden" before it set blue. The fill 0 0 1 0 k is pure
    // CMYK yellow, hence 255, 255, 0.
    const auto document = mutoolFile(folder, "create",
        "%%MediaBox 0 0 400 300\n"
        "%%Font F1 Times-Bold\n"
        "%%Font F2 " + fonts + "dejavu/DejaVuSans-BoldOblique.ttf\n"
        "%%Font F3 " + fonts + "liberation/LiberationSerif-Italic.ttf\n"
        "%%Font F4 Courier\n"
        "q BT /F1 12 Tf 20 250 Td 1 0 0 rg (Red) Tj ET Q\n"
        "q BT /F2 14 Tf 20 200 Td 0 0 1 0 k 0 1 0 RG 2 Tr (Yellow) Tj ET Q\n"
        "q BT /F3 10 Tf 20 150 Td 0.25 g 0.5 0.5 1 RG 1 Tr (Outline) Tj ET Q\n"
        "q BT /F4 10 Tf 20 100 Td 0 0 1 rg 3 Tr (Hidden) Tj ET Q\n"
        "q BT /F1 10 Tf 20 50 Td 7 Tr (Clip) Tj ET Q\n");
    const PdfTextPage page = PdfTextPage::of(*document, 0);
    const PdfRgba black { 0, 0, 0, 255 };
    expectObjects(page,
        {
            { "Red", { 255, 0, 0, 255 }, black, 0, "Times", 700, false, false, "Type1" },
            { "Yellow", { 255, 255, 0, 255 }, { 0, 255, 0, 255 }, 2, "DejaVuSans", 700, true, true, "TrueType" },
            // 0.25 × 255 = 63.75 and 0.5 × 255 = 127.5 round to the nearest step.
            { "Outline", { 64, 64, 64, 255 }, { 128, 128, 255, 255 }, 1, "LiberationSerif", 400, true, true, "TrueType" },
            { "Hidden", { 0, 0, 255, 255 }, black, 3, "Courier", 400, false, false, "Type1" },
            { "Clip", black, black, 7, "Times", 700, false, false, "Type1" },
        });
}

TEST_F(TextPageMutoolTest, AlphaOfTheGraphicsStateAndItsRestore)
{
    // "Opaque" is drawn after Q and sets no graphics state, so it shows whether the alpha of
    // "Half" was undone. In "Half", ca applies to the fill and CA to the stroke.
    const auto document = mutoolFile(folder, "run",
        "var doc = new PDFDocument();\n"
        "var font = doc.addSimpleFont(new Font('Helvetica-Oblique'), 'Latin');\n"
        "var resources = doc.addObject({ Font: { F1: font },"
        " ExtGState: { Half: { Type: 'ExtGState', ca: 0.5, CA: 0.25 }, Faint: { Type: 'ExtGState', ca: 0.1 } } });\n"
        "var content = 'q /Half gs BT /F1 12 Tf 20 250 Td 0 1 0 rg (Half) Tj ET Q '"
        " + 'BT /F1 12 Tf 20 200 Td (Opaque) Tj ET '"
        " + 'q /Faint gs BT /F1 12 Tf 20 150 Td 1 0 0 RG 2 Tr (Faint) Tj ET Q';\n"
        "doc.insertPage(-1, doc.addPage([0, 0, 400, 300], 0, resources, content));\n"
        "doc.save(scriptArgs[0]);\n");
    const PdfTextPage page = PdfTextPage::of(*document, 0);
    // For "Half", 0.5 × 255 = 127.5 gives a fill alpha of 128 and 0.25 × 255 = 63.75 a stroke
    // alpha of 64.
    expectObjects(page,
        {
            { "Half", { 0, 255, 0, 128 }, { 0, 0, 0, 64 }, 0, "Helvetica", 400, true, false, "Type1" },
            { "Opaque", { 0, 0, 0, 255 }, { 0, 0, 0, 255 }, 0, "Helvetica", 400, true, false, "Type1" },
            // 0.1 × 255 = 25.5; the stroke alpha stays whole because Faint leaves CA alone.
            { "Faint", { 0, 0, 0, 26 }, { 255, 0, 0, 255 }, 2, "Helvetica", 400, true, false, "Type1" },
        });
}

} // namespace
} // namespace pdf
