// Guards text extraction on real producers against poppler: the texts of a page's elements, joined,
// equal what `pdftotext -raw` reads (white space aside), for LibreOffice (TrueType), pdfTeX (Type1
// with Differences and no ToUnicode), ghostscript (Type1C), cairo (Type0) and groff (standard 14);
// and text bounds meet the word boxes of `pdftotext -bbox` on a page of our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "page_document_support.h"
#include "pdf_document/content_elements.h"
#include "pdf_document/content_writer.h"
#include "pdf_document/pdf_standard_font.h"

namespace pdf {
namespace {

// White space removed and the ligature characters spelt out, since poppler and the font's own
// names may differ there; everything else must agree.
std::string normalised(const std::string& text)
{
    static const std::vector<std::pair<std::string, std::string>> ligatures = { { "\xEF\xAC\x80", "ff" },
        { "\xEF\xAC\x81", "fi" }, { "\xEF\xAC\x82", "fl" }, { "\xEF\xAC\x83", "ffi" }, { "\xEF\xAC\x84", "ffl" } };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
            continue;
        }
        if (text.compare(i, 2, "\xC2\xA0") == 0) { // no-break space
            ++i;
            continue;
        }
        bool replaced = false;
        for (const auto& [from, to] : ligatures) {
            if (text.compare(i, from.size(), from) == 0) {
                out += to;
                i += from.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text[i];
        }
    }
    return out;
}

struct Producer {
    std::string label;
    Bytes bytes;
    int pages;
};

TEST(ContentElementsRealFilesTest, ElementTextsMatchPdftotextRaw)
{
    if (!testing::runPeerTool({ "pdftotext", "-v" })) {
        GTEST_SKIP() << "pdftotext is needed (Debian package poppler-utils)";
    }
    std::vector<Producer> producers = {
        { "LibreOffice", testing::readFixture("engine/open/libreoffice_text.pdf"), 2 },
        { "ghostscript", testing::readFixture("engine/gs_pages.pdf"), 2 },
        { "cairo", testing::readFixture("engine/cairo_type0.pdf"), 1 },
        { "groff", testing::readFixture("engine/groff_standard14.pdf"), 1 },
    };
    std::vector<std::string> missing;
    Bytes pdftex;
    for (auto& manual : testing::realFilesWithManuals(missing)) {
        if (manual.name == "/usr/share/doc/bzip2/manual.pdf.gz") {
            pdftex = std::move(manual.bytes);
        }
    }
    if (!pdftex.empty()) {
        // The first two pages only: the third uses a TeX math font whose codes are defined by the
        // encoding built into its embedded program alone, which is not read (its codes read as
        // Latin-1, as for any font without an Encoding), while poppler reads the program.
        producers.push_back({ "pdfTeX", pdftex, 2 });
    }
    const testing::ScratchFolder folder;
    for (const Producer& producer : producers) {
        const std::string file = folder.write("producer.pdf", producer.bytes);
        const auto document = PdfDocument::open(producer.bytes);
        const int pages = static_cast<int>(std::min<std::int64_t>(producer.pages, document->pageCount()));
        for (int page = 0; page < pages; ++page) {
            std::string ours;
            const PdfPageElements elements = PdfPageElements::of(*document, page);
            for (const PdfContentElement& element : elements.elements()) {
                ours += element.text.value_or("");
            }
            const std::string number = std::to_string(page + 1);
            const auto theirs = testing::runPeerTool({ "pdftotext", "-raw", "-enc", "UTF-8", "-f", number, "-l", number, file, "-" });
            ASSERT_TRUE(theirs);
            EXPECT_FALSE(normalised(ours).empty()) << producer.label << " page " << page;
            EXPECT_EQ(normalised(ours), normalised(*theirs)) << producer.label << " page " << page;
        }
    }
}

// Word boxes of pdftotext -bbox: xMin, yMin, xMax, yMax (top-left origin) and the word.
struct WordBox {
    double xMin, yMin, xMax, yMax;
    std::string word;
};

std::vector<WordBox> wordBoxes(const std::string& html)
{
    std::vector<WordBox> boxes;
    std::size_t at = 0;
    while ((at = html.find("<word xMin=\"", at)) != std::string::npos) {
        WordBox box {};
        std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">", &box.xMin, &box.yMin,
            &box.xMax, &box.yMax);
        const std::size_t open = html.find('>', at) + 1;
        box.word = html.substr(open, html.find("</word>", open) - open);
        boxes.push_back(box);
        at = open;
    }
    return boxes;
}

TEST(ContentElementsRealFilesTest, TextBoundsMeetPdftotextWordBoxes)
{
    if (!testing::runPeerTool({ "pdftotext", "-v" })) {
        GTEST_SKIP() << "pdftotext is needed (Debian package poppler-utils)";
    }
    // One word per Tj in standard faces, at several sizes, positions and a scaled CTM.
    ContentWriter writer;
    writer.save();
    writer.concatMatrix(1.5, 0, 0, 1.5, 20, 30);
    writer.beginText();
    writer.font("Helv", 12);
    writer.op("Td", { 40, 400 });
    writer.showText("Hello");
    writer.op("Td", { 0, -40 });
    writer.font("TiRo", 20);
    writer.showText("Wayfarer");
    writer.endText();
    writer.restore();
    writer.beginText();
    writer.font("Helv", 9);
    writer.op("Tm", { 1, 0, 0, 1, 300, 100 });
    writer.showText("small");
    writer.endText();
    CosDocumentBuilder builder;
    auto fonts = std::make_shared<CosDictionary>();
    for (const auto& face : { PdfStandardFont::helvetica, PdfStandardFont::times }) {
        auto font = std::make_shared<CosDictionary>();
        font->set("Type", testing::cosName("Font"));
        font->set("Subtype", testing::cosName("Type1"));
        font->set("BaseFont", testing::cosName(std::string(face.baseFont())));
        font->set("Encoding", testing::cosName("WinAnsiEncoding"));
        fonts->set(face.resourceName(), testing::cosRef(builder.add(font)));
    }
    auto resources = std::make_shared<CosDictionary>();
    resources->set("Font", fonts);
    const Bytes file = testing::onePageDocument(builder, writer.takeBytes(), resources);
    const testing::ScratchFolder folder;
    const auto html = testing::runPeerTool({ "pdftotext", "-bbox", folder.write("words.pdf", file), "-" });
    ASSERT_TRUE(html);
    const std::vector<WordBox> boxes = wordBoxes(*html);
    const auto document = PdfDocument::open(file);
    const PdfPageElements page = PdfPageElements::of(*document, 0);
    ASSERT_EQ(boxes.size(), page.elements().size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const PdfContentElement& element = page.elements()[i];
        EXPECT_EQ(element.text.value_or(""), boxes[i].word);
        // Horizontally the run is the word; vertically poppler uses the face's ascent and descent,
        // which our box (a fifth below, one size above the baseline) must enclose.
        EXPECT_NEAR(element.bounds->left, boxes[i].xMin, 1.0) << boxes[i].word;
        EXPECT_NEAR(element.bounds->right, boxes[i].xMax, 1.0) << boxes[i].word;
        EXPECT_LE(element.bounds->bottom, 792 - boxes[i].yMax + 1.0) << boxes[i].word;
        EXPECT_GE(element.bounds->top, 792 - boxes[i].yMin - 1.0) << boxes[i].word;
    }
}

} // namespace
} // namespace pdf
