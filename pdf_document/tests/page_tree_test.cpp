// Guards the page-tree lookup: leaves, counts that lie, cycles, seeding (and reading no page past
// the one asked for) and very deep trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_editor.h"

namespace pdf {
namespace {

using testing::fileOf;
using testing::flatTree;
using testing::objectNumberOf;
using testing::openBuilt;

// Runs `action` and checks the RangeError's text.
template <class Action> void expectRangeError(Action&& action, const std::string& text)
{
    try {
        action();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const RangeError& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

std::vector<std::int64_t> objectNumbersOfPages(PdfDocument& document)
{
    std::vector<std::int64_t> numbers;
    for (const auto& page : document.pages()) {
        numbers.push_back(objectNumberOf(document, *page->dictionary()));
    }
    return numbers;
}

TEST(PageTreeTest, ReadingInOrderWalksTheTreeLogarithmicallyAndPagesReusesThePages)
{
    const auto document = openBuilt(flatTree(100));
    std::vector<std::shared_ptr<PdfPage>> seen;
    std::vector<std::int64_t> walkedAt;
    for (int i = 0; i < 100; ++i) {
        const std::int64_t before = document->pageTreeWalks();
        seen.push_back(document->page(i));
        if (document->pageTreeWalks() != before) {
            walkedAt.push_back(i);
        }
        EXPECT_EQ(seen.back()->mediaBox().right, 100 + i);
    }
    EXPECT_EQ(walkedAt, (std::vector<std::int64_t> { 0, 1, 3, 7, 15, 31, 63 }));
    EXPECT_EQ(document->page(42), seen[42]);
    const auto& all = document->pages();
    ASSERT_EQ(all.size(), 100U);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], seen[i]) << i;
    }
    EXPECT_EQ(document->pageCount(), 100);
}

// Two subtrees of three pages (objects 5-7 and 8-10) under the root; the counts are given.
testing::TestPdfBuilder twoSubtrees(const std::string& firstCount, const std::string& secondCount)
{
    const auto node = [](const std::string& kids, const std::string& count) {
        return "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "]" + (count.empty() ? "" : " /Count " + count) + " >>";
    };
    std::vector<std::string> bodies = { "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 6 >>", node("5 0 R 6 0 R 7 0 R", firstCount),
        node("8 0 R 9 0 R 10 0 R", secondCount) };
    for (int i = 0; i < 6; ++i) {
        bodies.push_back("<< /Type /Page >>");
    }
    return fileOf(bodies);
}

TEST(PageTreeTest, ALookupReadsNoPageAfterTheOneAskedFor)
{
    // Ten pages in one /Kids; the seventh (object 9) cannot be parsed, which only reading it shows.
    std::vector<std::string> bodies(1);
    std::string kids;
    for (int i = 0; i < 10; ++i) {
        kids += std::to_string(i + 3) + " 0 R ";
        bodies.push_back(i == 6 ? "<<<< ]" : "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(100 + i) + " 100] >>");
    }
    bodies[0] = "<< /Type /Pages /Kids [" + kids + "] /Count 10 >>";
    const auto document = openBuilt(fileOf(bodies));
    EXPECT_EQ(document->page(3)->mediaBox().right, 103);
    const std::int64_t walks = document->pageTreeWalks();
    EXPECT_EQ(document->page(5)->mediaBox().right, 105);
    EXPECT_FALSE(document->cos().isDamaged(9));
    // The pages after the first lookup's hit come without a walk; the damaged kid is no page.
    EXPECT_EQ(document->page(4)->mediaBox().right, 104);
    EXPECT_EQ(document->page(6)->mediaBox().right, 107);
    EXPECT_TRUE(document->cos().isDamaged(9));
    EXPECT_EQ(document->pageTreeWalks(), walks);
    EXPECT_EQ(document->pageCount(), 9);
}

TEST(PageTreeTest, CountsThatLieStillFindAPage)
{
    struct Case {
        const char* what;
        std::string firstCount;
        std::string secondCount;
        std::int64_t index;
        std::int64_t objectNumber;
    };
    const std::vector<Case> cases = {
        { "right counts", "3", "3", 4, 9 },
        { "counts too large", "1000", "1000", 4, 9 },
        { "counts missing", "", "", 4, 9 },
        { "negative and real counts are ignored", "-1", "3.0", 5, 10 },
        { "counts that skip every subtree fall back to the full walk", "0", "0", 4, 9 },
        // The first subtree claims one page, so index 1 is the first page of the second subtree.
        { "a count that is too small is believed", "1", "3", 1, 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool countedFirst : { false, true }) {
            const auto document = openBuilt(twoSubtrees(c.firstCount, c.secondCount));
            if (countedFirst) {
                EXPECT_EQ(document->pageCount(), 6);
            }
            EXPECT_EQ(objectNumberOf(*document, *document->page(c.index)->dictionary()), c.objectNumber);
            EXPECT_EQ(document->pageCount(), 6);
        }
    }
}

TEST(PageTreeTest, OnceTheLeavesAreKnownAPlainTreeIsReadByIndex)
{
    // Counts that agree with the leaves; the nodes give boxes and rotations to inherit.
    const auto file = fileOf({ "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 /Rotate 90 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 300 400] >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R 9 0 R] /Count 3 /Rotate 180 >>", "<< /Type /Page >>",
        "<< /Type /Page /MediaBox [0 0 10 20] >>", "<< /Type /Page >>", "<< /Type /Page /Rotate 270 >>", "<< /Type /Page >>" });
    const auto walked = openBuilt(file);
    const auto indexed = openBuilt(file);
    EXPECT_EQ(indexed->pageCount(), 5);
    for (const std::int64_t i : { 3, 0, 4, 1, 2 }) {
        SCOPED_TRACE(i);
        const auto a = walked->page(i);
        const auto b = indexed->page(i);
        EXPECT_EQ(objectNumberOf(*walked, *a->dictionary()), objectNumberOf(*indexed, *b->dictionary()));
        EXPECT_EQ(a->mediaBox(), b->mediaBox());
        EXPECT_EQ(a->rotation(), b->rotation());
    }
    EXPECT_EQ(indexed->pageTreeWalks(), 0);
    EXPECT_GT(walked->pageTreeWalks(), 0);
    expectRangeError([&] { (void)indexed->page(5); }, "Invalid argument: page index 5 out of range: document has only 5 reachable pages");
}

TEST(PageTreeTest, LeavesFollowTheTypeOrTheMissingKids)
{
    // Object 3 says Page but has kids (they are not pages); object 4 is a Pages node without kids,
    // so it is a page; object 5 has kids and no type: an intermediate node.
    const auto document = openBuilt(fileOf({ "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] >>", "<< /Type /Page /Kids [6 0 R] >>",
        "<< /Type /Pages >>", "<< /Kids [6 0 R 7 0 R] >>", "<< /Type /Page >>", "<< /Type /Page >>" }));
    EXPECT_EQ(objectNumbersOfPages(*document), (std::vector<std::int64_t> { 3, 4, 6, 7 }));
    EXPECT_EQ(document->pageIndexOf(*document->page(1)->dictionary()), 1);
    EXPECT_EQ(document->pageIndexOf(*document->catalog()), -1);
}

// A catalogue whose /Pages is itself read as a page (a page with kids of its own, or the catalogue
// itself) reads as that one page; the tree rebuilt around it by an edit must keep reading that
// way, with the pages added after it.
TEST(PageTreeTest, ARootThatIsAPageGetsARootOfItsOwnWhenTheTreeIsRebuilt)
{
    struct Case {
        const char* name;
        testing::TestPdfBuilder file;
        std::int64_t firstPage;
    };
    const std::vector<Case> cases = {
        { "page with kids", fileOf({ "<< /Type /Page /Kids [3 0 R] /MediaBox [0 0 100 100] >>", "<< /Type /Page >>" }), 2 },
        { "catalogue", fileOf({ "<< /Type /Page >>" }, "1 0 R"), 1 },
    };
    const auto other = openBuilt(flatTree(2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = openBuilt(c.file);
        ASSERT_EQ(objectNumbersOfPages(*document), (std::vector<std::int64_t> { c.firstPage }));
        PdfEditor editor(document);
        editor.appendPagesFrom(*other);
        const auto saved = PdfDocument::open(editor.save());
        EXPECT_EQ(saved->pageCount(), 3);
        EXPECT_EQ(objectNumberOf(*saved, *saved->page(0)->dictionary()), c.firstPage);
    }
}

TEST(PageTreeTest, CyclesRepeatedKidsAndJunkKidsAreCut)
{
    // Object 4 lists its ancestor and itself; object 3 appears twice; kids that are no
    // dictionaries are skipped; a /Kids that is no array ends its branch.
    const auto document = openBuilt(fileOf({ "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R 99 0 R (text) 6 0 R] /Count 9 >>",
        "<< /Type /Page >>", "<< /Type /Pages /Kids [2 0 R 4 0 R 5 0 R] /Count 3 >>", "<< /Type /Page >>",
        "<< /Type /Pages /Kids 7 >>" }));
    EXPECT_EQ(objectNumbersOfPages(*document), (std::vector<std::int64_t> { 3, 5 }));
    EXPECT_EQ(objectNumberOf(*document, *document->page(1)->dictionary()), 5);
    EXPECT_EQ(document->pageCount(), 2);
}

TEST(PageTreeTest, IndexErrorsNameWhatWasReachable)
{
    const auto document = openBuilt(flatTree(3));
    expectRangeError([&] { (void)document->page(5); }, "Invalid argument: page index 5 out of range: document has only 3 reachable pages");
    expectRangeError([&] { (void)document->page(-1); }, "Invalid argument (index): Invalid value: -1");
    (void)document->pages();
    expectRangeError([&] { (void)document->page(3); }, "Invalid argument (index): Invalid value: Not in inclusive range 0..2: 3");
}

TEST(PageTreeTest, MissingPagesTreeIsAParseErrorOnEveryAccess)
{
    const auto document = openBuilt(fileOf({ "<< /Type /Font >>" }, "7"));
    for (const auto& access : std::vector<std::function<void()>> { [&] { (void)document->page(0); },
             [&] { (void)document->pageCount(); }, [&] { (void)document->pages(); } }) {
        try {
            access();
            ADD_FAILURE() << "no exception";
        } catch (const CosParseException& e) {
            EXPECT_EQ(e.message(), "catalog has no /Pages tree");
        }
    }
}

TEST(PageTreeTest, InvalidateForgetsEveryCacheAndRereadsTheTree)
{
    const auto document = openBuilt(flatTree(2));
    const auto first = document->page(0);
    EXPECT_EQ(document->pages().size(), 2U);
    // A structure edit: an empty dictionary, which has no /Kids, becomes a third page.
    cosCast<CosDictionary>(document->cos().getObject(2, 0))->getAs<CosArray>("Kids")->add(std::make_shared<CosDictionary>());
    document->invalidatePageCache();
    const auto again = document->page(0);
    EXPECT_NE(again, first);
    EXPECT_EQ(again->dictionary(), first->dictionary());
    EXPECT_EQ(document->pageCount(), 3);
    EXPECT_EQ(document->page(2)->mediaBox(), (PdfRect { 0, 0, 612, 792 }));
}

// Each Pages node holds the next one: a chain as deep as the file is long. Walking it on the call
// stack would overflow long before its end.
TEST(PageTreeTest, AVeryDeepTreeIsWalkedWithoutTheCallStack)
{
    constexpr int kDepth = 100000;
    std::vector<std::string> bodies;
    bodies.reserve(kDepth + 1);
    for (int i = 0; i < kDepth; ++i) {
        bodies.push_back("<< /Type /Pages /Kids [" + std::to_string(i + 3) + " 0 R] /Count 1 >>");
    }
    bodies.push_back("<< /Type /Page /MediaBox [0 0 50 60] >>");
    const auto file = fileOf(bodies);
    const auto document = openBuilt(file);
    EXPECT_EQ(document->page(0)->mediaBox(), (PdfRect { 0, 0, 50, 60 }));
    EXPECT_EQ(document->pageCount(), 1);
    EXPECT_EQ(document->pages().size(), 1U);
    EXPECT_THROW((void)document->page(1), RangeError);
}

} // namespace
} // namespace pdf
