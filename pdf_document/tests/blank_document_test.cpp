// Guards the blank-page files: object order, box values and kinds, refusals, and that independent
// readers accept and render them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_blank_document.h"

namespace pdf {
namespace {

// Blank documents from PdfBlankDocument::create are checked as raw bytes, as objects after
// PdfDocument::open, and through outside programs that read and render them. The page count may be
// left out, which gives one page. Each test creates its own document, and only the last writes a
// file and depends on installed tools.
TEST(BlankDocumentTest, OnePageOfA4)
{
    const Bytes bytes = PdfBlankDocument::create(PdfPageSize::a4);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(text.starts_with("%PDF-1.7\n"));
    // Searching the raw bytes pins how the numbers are written, which the parsed rectangle below
    // cannot show.
    EXPECT_NE(text.find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
    EXPECT_EQ(text.find("/Info"), std::string::npos);
    const auto document = PdfDocument::open(bytes);
    ASSERT_EQ(document->pageCount(), 1);
    const auto page = document->page(0);
    EXPECT_EQ(page->mediaBox(), (PdfRect { 0, 0, 595.28, 841.89 }));
    const auto box = page->dictionary()->getAs<CosArray>("MediaBox");
    // Whole values must be written as integers and fractional ones as reals: 0 against 595.28.
    EXPECT_TRUE(box->at(0)->is<CosInteger>());
    EXPECT_TRUE(box->at(2)->is<CosReal>());
    // An empty /Resources must be present while /Contents is left out, so the page draws nothing.
    EXPECT_TRUE(page->dictionary()->getAs<CosDictionary>("Resources")->empty());
    EXPECT_FALSE(page->dictionary()->containsKey("Contents"));
}

TEST(BlankDocumentTest, ObjectsAreNumberedPagesNodeFirstCatalogueLast)
{
    const auto document = PdfDocument::open(PdfBlankDocument::create({ 200, 100 }, 3));
    // With three pages, the pages node is object 1, the pages are 2 to 4 and the catalogue is 5.
    EXPECT_EQ(testing::objectNumberOf(*document, *document->catalog()), 5);
    const auto pagesNode = document->cos().getObject(1, 0);
    ASSERT_TRUE(pagesNode->is<CosDictionary>());
    // Collected by iteration, so the order of the keys is checked and not just their presence.
    std::vector<std::string> keys;
    for (const auto& entry : pagesNode->to<CosDictionary>()) {
        keys.push_back(entry.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string> { "Type", "Kids", "Count" }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(testing::objectNumberOf(*document, *document->page(i)->dictionary()), i + 2);
        EXPECT_EQ(document->page(i)->mediaBox(), (PdfRect { 0, 0, 200, 100 }));
    }
}

TEST(BlankDocumentTest, RefusesBadSizesAndCounts)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Case {
        PdfPageSize size;
        std::int64_t count;
        std::string text;
    };
    // The row with an infinite width also has a count of 0 and still expects the pageSize message,
    // so the size must be checked before the count.
    const std::vector<Case> cases = {
        { { 0, 100 }, 1, "Invalid argument (pageSize): dimensions must be finite and positive: PdfPageSize(0.0, 100.0)" },
        { { 100, -5 }, 1, "Invalid argument (pageSize): dimensions must be finite and positive: PdfPageSize(100.0, -5.0)" },
        { { kInf, 100 }, 0, "Invalid argument (pageSize): dimensions must be finite and positive: PdfPageSize(Infinity, 100.0)" },
        { { 100, nan }, 1, "Invalid argument (pageSize): dimensions must be finite and positive: PdfPageSize(100.0, NaN)" },
        { { 100, 100 }, 0, "Invalid argument (pageCount): must be positive: 0" },
    };
    for (const Case& c : cases) {
        try {
            (void)PdfBlankDocument::create(c.size, c.count);
            // Reached only when create returns normally; without it, an accepted bad argument
            // would let the row pass.
            ADD_FAILURE() << "no exception: " << c.text;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

TEST(BlankDocumentTest, IndependentReadersAcceptAndRenderWhitePages)
{
    if (!testing::haveTool("qpdf") || !testing::haveTool("pdftoppm") || !testing::haveTool("pdfinfo")) {
        GTEST_SKIP() << "qpdf and poppler-utils are needed (scripts/install-deps installs them)";
    }
    const testing::ScratchFolder folder;
    // Height and width are swapped to get landscape pages, 841.89 by 595.28 points.
    const std::string file = folder.write("blank.pdf", PdfBlankDocument::create({ PdfPageSize::a4.height, PdfPageSize::a4.width }, 2));
    EXPECT_TRUE(testing::qpdfCheckClean(file));
    EXPECT_EQ(testing::pdfinfoPages(file), 2);
    // 72 dpi: one pixel per point, landscape A4 rounded up.
    const auto ppm = testing::runPeerTool({ "pdftoppm", "-r", "72", "-f", "2", "-l", "2", file });
    ASSERT_TRUE(ppm);
    // A binary PPM starts with its width, height and highest channel value; 841.89 becomes 842 and
    // 595.28 becomes 596.
    const std::string header = "P6\n842 596\n255\n";
    ASSERT_TRUE(ppm->starts_with(header)) << ppm->substr(0, 20);
    // A white pixel is three 0xFF bytes, so finding no other byte after the header means nothing
    // was drawn.
    EXPECT_EQ(ppm->find_first_not_of('\xff', header.size()), std::string::npos);
}

} // namespace
} // namespace pdf
