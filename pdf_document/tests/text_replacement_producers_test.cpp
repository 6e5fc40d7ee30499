// Text replacement on files other writers made at test time (LibreOffice's embedded TrueType,
// groff's standard faces, cairo's and WeasyPrint's composite fonts), checked by independent
// readers: poppler's text changes in the replaced word only, its rendering changes only inside
// the replaced run's box, and qpdf finds the update sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "page_document_support.h"
#include "pdf_document/content_elements.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_page.h"
#include "text_oracle_support.h"

namespace pdf {
namespace {

// The PDF a writer made of a small source, or none when the writer is missing or failed.
class ProducedFiles {
public:
    std::optional<Bytes> libreOffice(const std::string& text)
    {
        const std::string source = folder_.write("text.txt", testing::bytesOf(text));
        const std::filesystem::path folder = std::filesystem::path(source).parent_path();
        const std::string profile = "-env:UserInstallation=file://" + (folder / "profile").string();
        int status = -1;
        if (!testing::runPeerTool({ "timeout", "120", "soffice", profile, "--headless", "--norestore", "--convert-to", "pdf", "--outdir",
                folder.string(), source },
                &status)
            || status != 0) {
            return std::nullopt;
        }
        return read(std::filesystem::path(source).replace_extension(".pdf").string());
    }

    std::optional<Bytes> groff(const std::string& manPage)
    {
        const std::string source = folder_.write("page.man", testing::bytesOf(manPage));
        int status = -1;
        const auto pdf = testing::runPeerTool({ "groff", "-man", "-Tpdf", source }, &status);
        return pdf && status == 0 ? std::optional<Bytes>(testing::bytesOf(*pdf)) : std::nullopt;
    }

    // cairo's rewrite of a file (text outside Latin-1 becomes a composite font).
    std::optional<Bytes> cairo(const Bytes& pdf)
    {
        const std::string in = folder_.write("cairo_in.pdf", pdf);
        const std::string out = in + ".out.pdf";
        int status = -1;
        return testing::runPeerTool({ "pdftocairo", "-pdf", in, out }, &status) && status == 0 ? read(out) : std::nullopt;
    }

    std::optional<Bytes> weasyPrint(const std::string& html)
    {
        const std::string in = folder_.write("page.html", testing::bytesOf(html));
        const std::string out = in + ".pdf";
        int status = -1;
        return testing::runPeerTool({ "weasyprint", in, out }, &status) && status == 0 ? read(out) : std::nullopt;
    }

    std::string write(const std::string& name, const Bytes& bytes) { return folder_.write(name, bytes); }

private:
    static std::optional<Bytes> read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    testing::ScratchFolder folder_;
};

struct Replacement {
    std::string label;
    std::optional<Bytes> file;
    std::string find;
    std::string replacement;
    std::optional<PdfTextStyle> style {};
};

// The first text element of page 1 whose text holds the word.
const PdfContentElement* elementWith(const PdfPageElements& elements, const std::string& word)
{
    for (const PdfContentElement& element : elements.elements()) {
        if (element.kind == PdfElementKind::text && element.text && element.text->find(word) != std::string::npos) {
            return &element;
        }
    }
    return nullptr;
}

// The smallest pixel rectangle holding every pixel that differs, or none.
std::optional<std::array<int, 4>> differingPixels(const testing::RenderedPage& a, const testing::RenderedPage& b)
{
    std::optional<std::array<int, 4>> box;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (a.at(x, y) != b.at(x, y)) {
                if (!box) {
                    box = std::array<int, 4> { x, y, x, y };
                }
                (*box)[0] = std::min((*box)[0], x);
                (*box)[1] = std::min((*box)[1], y);
                (*box)[2] = std::max((*box)[2], x);
                (*box)[3] = std::max((*box)[3], y);
            }
        }
    }
    return box;
}

bool haveReaders()
{
    return testing::haveTool("qpdf") && testing::runPeerTool({ "pdftotext", "-v" }) && testing::runPeerTool({ "pdftoppm", "-v" });
}

// Replaces the word, saves the update and holds poppler's text, poppler's rendering and qpdf to it.
void expectOnlyTheWordChanges(ProducedFiles& files, const Replacement& r)
{
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(r.file) << "the writer made no file";
    const auto document = PdfDocument::open(*r.file);
    PdfEditor editor(document);
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    const PdfContentElement* element = elementWith(elements, r.find);
    ASSERT_NE(element, nullptr) << "no element shows " << r.find;
    const PdfRect box = *element->bounds;
    ASSERT_EQ(editor.replaceElementText(elements, *element, r.find, r.replacement, r.style), 1);
    const Bytes saved = editor.save();
    ASSERT_TRUE(std::equal(r.file->begin(), r.file->end(), saved.begin())) << "not an incremental update";

    const std::string before = files.write(r.label + "_before.pdf", *r.file);
    const std::string after = files.write(r.label + "_after.pdf", saved);
    EXPECT_TRUE(testing::qpdfCheckClean(after));

    std::vector<std::string> expected = testing::wordsOf(testing::runPeerTool({ "pdftotext", "-f", "1", "-l", "1", before, "-" }).value_or(""));
    const auto word = std::find_if(expected.begin(), expected.end(), [&](const std::string& w) { return w.find(r.find) != std::string::npos; });
    ASSERT_NE(word, expected.end());
    word->replace(word->find(r.find), r.find.size(), r.replacement);
    EXPECT_EQ(testing::wordsOf(testing::runPeerTool({ "pdftotext", "-f", "1", "-l", "1", after, "-" }).value_or("")), expected);

    // At 72 dpi a pixel is a point: the changed pixels lie in the run's box (one pixel of
    // anti-aliasing around it allowed).
    const auto old = testing::renderPage(before, 1, 72);
    const auto now = testing::renderPage(after, 1, 72);
    ASSERT_TRUE(old && now);
    ASSERT_EQ(old->width, now->width);
    const auto changed = differingPixels(*old, *now);
    ASSERT_TRUE(changed) << "nothing drawn differently";
    const double top = old->height - box.top;
    const double bottom = old->height - box.bottom;
    EXPECT_GE((*changed)[0], box.left - 1);
    EXPECT_LE((*changed)[2], box.right + 1);
    EXPECT_GE((*changed)[1], top - 1);
    EXPECT_LE((*changed)[3], bottom + 1);
}

TEST(TextReplacementProducers, ReplacingAWordChangesOnlyThatWord)
{
    if (!haveReaders() || !testing::runPeerTool({ "groff", "-v" }) || !testing::runPeerTool({ "soffice", "--version" })) {
        GTEST_SKIP() << "qpdf, poppler-utils, groff and LibreOffice are needed (scripts/install-deps)";
    }
    ProducedFiles files;
    const auto office = files.libreOffice("The quick brown fox jumps over the lazy dog.\nPack my box with five dozen liquor jugs.\n");
    const auto manual = files.groff(".TH TEST 1\n.SH NAME\ntest \\- a page of text\n.SH DESCRIPTION\nThe quick brown fox jumps over the lazy "
                                    "dog, with \\fBbold\\fP words.\n");
    const Replacement cases[] = {
        // The subset program holds the letters of the new word; it is narrower than the old one.
        { "libreoffice", office, "brown", "black" },
        { "groff", manual, "quick", "slow" },
        { "groff_bold", manual, "bold", "bald" },
        // A standard face the page did not have before.
        { "libreoffice_restyled", office, "lazy", "idle", PdfTextStyle { std::nullopt, PdfStandardFontFamily::serif, true } },
    };
    for (const Replacement& r : cases) {
        expectOnlyTheWordChanges(files, r);
    }
}

TEST(TextReplacementProducers, CompositeFontsReuseTheirGlyphsAndRefuseMissingOnes)
{
    if (!haveReaders() || !testing::runPeerTool({ "pdftocairo", "-v" }) || !testing::runPeerTool({ "soffice", "--version" })
        || !testing::runPeerTool({ "weasyprint", "--version" })) {
        GTEST_SKIP() << "qpdf, poppler-utils, LibreOffice and WeasyPrint are needed (scripts/install-deps)";
    }
    ProducedFiles files;
    const auto office = files.libreOffice("Grüße aus Köln, Привет мир, ABC def.\nThe quick brown fox.\n");
    const auto cairo = office ? files.cairo(*office) : std::nullopt;
    const auto web = files.weasyPrint("<html><body style=\"font-family: DejaVu Sans\"><p>Hello world from a web page.</p></body></html>");
    expectOnlyTheWordChanges(files, { "weasyprint", web, "world", "lower" });
    // A letter the subset program does not hold: nothing is replaced and nothing changes. cairo's
    // composite subsets carry no character map at all, so no letter can be looked up in them.
    const Replacement missing[] = { { "weasyprint", web, "world", "Zebra" }, { "cairo", cairo, "мир", "жук" }, { "cairo", cairo, "мир", "рим" } };
    for (const Replacement& r : missing) {
        SCOPED_TRACE(r.label);
        ASSERT_TRUE(r.file);
        const auto document = PdfDocument::open(*r.file);
        PdfEditor editor(document);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const PdfContentElement* element = elementWith(elements, r.find);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(editor.replaceElementText(elements, *element, r.find, r.replacement), 0);
        EXPECT_FALSE(editor.hasChanges());
    }
}

} // namespace
} // namespace pdf
