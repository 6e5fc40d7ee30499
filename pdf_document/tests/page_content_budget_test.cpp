// Guards what one page may cost its readers: content that decodes beyond any page's size fails as too
// long once, not once per reader; content of millions of operators costs its reading, not a copy
// of the state of each (paths never painted, q nested a million deep); and whether there is an
// outline is answered without reading it. Bounded by counters and peak allocation, never by time.
#include <gtest/gtest.h>

#include <string>

#include "cos_test_support.h"
#include "hostile_files.h"
#include "peak_heap.h"
#include "pdf_document/content_elements.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_outline.h"
#include "pdf_document/pdf_page_objects.h"
#include "pdf_document/pdf_text_page.h"

namespace pdf {
namespace {

using testing::PeakHeap;
namespace hostile = testing::hostile;

std::shared_ptr<PdfDocument> openText(const std::string& text)
{
    return PdfDocument::open(Bytes(text.begin(), text.end()));
}

TEST(PageContentBudget, ContentBeyondAnyPagesSizeFailsOnceForAllReaders)
{
    // 80 MiB of spaces behind Flate: some 80 KB on disk.
    const auto document = openText(hostile::flateBombs(std::size_t { 80 } << 20, 16));
    CosDocument& cos = document->cos();
    const PeakHeap heap;
    const std::string tooLong = "The PDF page content is too long";
    testing::expectFailure<CosParseException>([&] { (void)PdfPageContent::read(*document, 0); }, tooLong);
    const std::uint64_t decoded = cos.decodedBytes();
    EXPECT_EQ(decoded, PdfPage::kMaxContentBytes);
    // The text page, the elements and the page's bytes fail at once, decoding nothing again.
    testing::expectFailure<CosParseException>([&] { (void)PdfTextPage::of(*document, 0); }, tooLong);
    testing::expectFailure<CosParseException>([&] { (void)PdfPageElements::of(*document, 0); }, tooLong);
    testing::expectFailure<CosParseException>([&] { (void)document->page(0)->contentBytes(); }, tooLong);
    EXPECT_EQ(cos.decodedBytes(), decoded);
    if (heap.available()) {
        EXPECT_LT(heap.bytes(), 3 * PdfPage::kMaxContentBytes);
    }
}

TEST(PageContentBudget, MillionsOfOperatorsCostTheirReadingNotAStateEach)
{
    struct Case {
        const char* name;
        std::string file;
    };
    const std::vector<Case> cases = {
        // 150,000 path operators building one path that is never painted.
        { "one long path", hostile::longPathContent(150000) },
        // 100,000 q, each with a cm, and one rectangle.
        { "nested saves", hostile::manySavedStates(100000) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = openText(c.file);
        const std::size_t content = document->page(0)->contentBytes().size();
        const PeakHeap heap;
        const PdfPageContent read = PdfPageContent::read(*document, 0);
        EXPECT_LE(read.objects.objects().size(), 1U);
        if (heap.available()) {
            EXPECT_LT(heap.bytes(), 2 * content + (std::size_t { 16 } << 20));
        }
        // Past the operation cap, a typed error.
        PdfContentBudget budget;
        budget.maxOperations = 100000;
        testing::expectFailure<CosParseException>([&] { (void)PdfPageContent::read(*document, 0, budget); },
            "The PDF page content is too long");
    }

    // The editable elements keep every operation for editing, but only the states saved that a Q
    // can still restore.
    const auto document = openText(hostile::manySavedStates(100000));
    const PeakHeap heap;
    const PdfPageElements elements = PdfPageElements::of(*document, 0);
    ASSERT_EQ(elements.operations().size(), 200002U);
    EXPECT_EQ(elements.elements().size(), 1U);
    if (heap.available()) {
        // What the operations themselves take, twice over while their list grows, and some room.
        EXPECT_LT(heap.bytes(), elements.operations().size() * 2 * (sizeof(ContentOperation) + 48) + (std::size_t { 8 } << 20));
    }
}

TEST(PageContentBudget, WhetherThereIsAnOutlineIsAnsweredWithoutReadingIt)
{
    const auto document = openText(hostile::longOutline(5000));
    const std::uint64_t before = document->cos().workDone();
    EXPECT_TRUE(PdfOutline::hasItems(*document));
    // The root and its first item: two parses.
    EXPECT_LT(document->cos().workDone() - before, 2048U);
    EXPECT_EQ(PdfOutline::of(*document).items().size(), 5000U);

    EXPECT_FALSE(PdfOutline::hasItems(*openText(hostile::onePageFile("", ""))));
    EXPECT_FALSE(PdfOutline::hasItems(*openText(hostile::onePageFile("/Outlines << /First 9 0 R >>", ""))));
}

} // namespace
} // namespace pdf
