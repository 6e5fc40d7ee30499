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
#include "text_oracle_support.h"

namespace pdf {
namespace {

TEST(ContentElementsRealFilesTest, ElementTextsMatchPdftotextRaw)
{
    if (!testing::runPeerTool({ "pdftotext", "-v" })) {
        GTEST_SKIP() << "pdftotext is needed (Debian package poppler-utils)";
    }
    const std::vector<testing::TextProducer> producers = testing::textProducers();
    const testing::ScratchFolder folder;
    for (const testing::TextProducer& producer : producers) {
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
            EXPECT_FALSE(testing::withoutWhiteSpace(ours).empty()) << producer.label << " page " << page;
            EXPECT_EQ(testing::withoutWhiteSpace(ours), testing::withoutWhiteSpace(*theirs)) << producer.label << " page " << page;
        }
    }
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
    const std::vector<testing::WordBox> boxes = testing::wordBoxes(*html);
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
