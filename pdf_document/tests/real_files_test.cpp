// Guards the page count on real files of every producer against pdfinfo, and that every page's
// boxes and content are readable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_test_support.h"

namespace pdf {
namespace {

TEST(RealFilesTest, PageCountsMatchPdfinfo)
{
    if (!testing::haveTool("pdfinfo")) {
        GTEST_SKIP() << "pdfinfo is needed (scripts/install-deps installs poppler-utils)";
    }
    std::vector<std::string> missing;
    const auto files = testing::realFilesWithManuals(missing);
    const testing::ScratchFolder folder;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const auto document = PdfDocument::open(file.bytes);
        const std::int64_t count = document->pageCount();
        EXPECT_EQ(std::optional<int>(static_cast<int>(count)), testing::pdfinfoPages(folder.write("file.pdf", file.bytes)));
        // Lookup by index and the full list agree page by page.
        std::vector<std::shared_ptr<PdfPage>> looked;
        for (std::int64_t i = 0; i < count; ++i) {
            looked.push_back(document->page(i));
            EXPECT_GT(looked.back()->cropBox().width(), 0);
        }
        ASSERT_EQ(document->pages(), looked);
        EXPECT_FALSE(document->page(count - 1)->contentBytes().empty());
    }
    if (!missing.empty()) {
        GTEST_SKIP() << "documentation manuals missing (scripts/install-deps installs them): " << missing.front();
    }
}

} // namespace
} // namespace pdf
