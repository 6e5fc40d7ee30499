// Guards the one work budget of a document: hostile files that cost seconds to minutes of inflating
// and parsing (object streams evicted and inflated again on every lookup, one large object asked for
// under every generation, a wrong member index, decode bombs read by every consumer, millions of
// cross-reference rows that lead nowhere, strings nested in one another) end in
// CosWorkLimitException or read normally, counted, not timed.
#include <gtest/gtest.h>

#include <string>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "cos_test_support.h"
#include "hostile_files.h"
#include "peak_heap.h"
#include "test_pdf_builder.h"

namespace pdf {
namespace {

using testing::PeakHeap;
using testing::TestPdfBuilder;
namespace hostile = testing::hostile;

TEST(CosWorkBudget, ObjectStreamsInflatedAgainOnEveryLookupStopAtTheBudget)
{
    // Each stream inflates to about 1 MiB; the cache keeps one, so alternating lookups inflate again.
    const std::string text = hostile::alternatingObjectStreams(std::size_t { 1 } << 20, 50);
    const Bytes file(text.begin(), text.end());
    CosDocumentOptions options;
    options.objectStreamBudgetBytes = std::size_t { 1 } << 20;
    options.workBudget = std::uint64_t { 64 } << 20;
    const auto document = CosDocument::open(Bytes(file), options);
    ASSERT_EQ(document->startxref(), 0);
    const std::uint64_t before = document->workDone();
    EXPECT_EQ(cosCast<CosString>(document->getObject(20, 0))->byteText(), "member 20");
    EXPECT_EQ(cosCast<CosString>(document->getObject(21, 0))->byteText(), "member 21");
    // Recovery read both streams; the cache kept the last, so the other one is inflated again.
    EXPECT_GE(document->workDone() - before, std::uint64_t { 1 } << 20) << "the dropped stream counted again";

    // A few kilobytes of file; 64 MiB of work is some 60 lookups.
    EXPECT_LT(file.size(), 16384U);
    int lookups = 0;
    try {
        for (int round = 0; round < 1000; ++round) {
            for (int number = 22; number < 120; ++number) {
                (void)document->getObject(number, 0);
                ++lookups;
            }
        }
        FAIL() << "no work limit";
    } catch (const CosWorkLimitException&) {
    }
    EXPECT_LT(lookups, 70);
    EXPECT_GT(document->workDone(), document->workBudget());
    // Once spent, lookups that need work keep failing; what is cached still reads.
    testing::expectFailure<CosWorkLimitException>([&] { (void)document->getObject(119, 0); }, "CosWorkLimitException: the document needs more work than its budget allows");
    EXPECT_EQ(cosCast<CosString>(document->getObject(20, 0))->byteText(), "member 20");
}

TEST(CosWorkBudget, OneLargeObjectAskedForUnderEveryGenerationIsCountedEachTime)
{
    TestPdfBuilder file;
    std::string large = "[";
    for (int i = 0; i < 20000; ++i) {
        large += "12345 ";
    }
    file.object(1, "<< /Type /Catalog >>").object(5, large + "]").table("<< /Size 6 /Root 1 0 R >>");
    CosDocumentOptions options;
    options.workBudget = std::uint64_t { 4 } << 20;
    const auto document = CosDocument::open(file.bytes(), options);
    int generation = 0;
    try {
        for (; generation < 65536; ++generation) {
            (void)document->getObject(5, generation);
        }
        FAIL() << "no work limit";
    } catch (const CosWorkLimitException&) {
    }
    // 120 KB a parse: the budget of 4 MiB allows some 35 of them.
    EXPECT_GT(generation, 20);
    EXPECT_LT(generation, 40);
}

TEST(CosWorkBudget, NormalFilesStayFarBelowTheDefault)
{
    TestPdfBuilder file;
    file.object(1, "<< /Type /Catalog /Pages 2 0 R >>").object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    file.table("<< /Size 3 /Root 1 0 R >>");
    const auto document = CosDocument::open(file.bytes());
    for (const auto& [number, entry] : document->xrefEntries()) {
        (void)document->getObject(number, entry.generation);
    }
    EXPECT_GT(document->workDone(), 0U);
    EXPECT_LT(document->workDone(), 1024U);
    EXPECT_EQ(document->workBudget(), CosDocument::kBaseWorkBudget + CosDocument::kWorkPerFileByte * file.text().size());
}

TEST(CosWorkBudget, DecodedBytesCountSoABombIsPaidOnce)
{
    // 24 MiB of spaces behind Flate, 24 KB on disk, in a document whose budget holds 40 MiB.
    constexpr std::size_t kDecoded = std::size_t { 24 } << 20;
    TestPdfBuilder file;
    file.object(1, "<< /Type /Catalog >>").object(4, hostile::flateStream("", std::string(kDecoded, ' ')));
    file.table("<< /Size 5 /Root 1 0 R >>");
    CosDocumentOptions options;
    options.workBudget = std::uint64_t { 40 } << 20;
    const auto document = CosDocument::open(file.bytes(), options);
    const auto stream = cosCast<CosStream>(document->getObject(4, 0));
    ASSERT_TRUE(stream);

    const PeakHeap heap;
    EXPECT_EQ(document->decodeStreamData(stream).size(), kDecoded);
    EXPECT_EQ(document->decodedBytes(), kDecoded);
    // The second reader finds 16 MiB left: it stops there, before it holds the whole payload.
    testing::expectFailure<CosWorkLimitException>([&] { (void)document->decodeStreamData(stream); },
        "CosWorkLimitException: the document needs more work than its budget allows");
    EXPECT_GT(document->workDone(), document->workBudget());
    if (heap.available()) {
        EXPECT_LT(heap.bytes(), 3 * kDecoded);
    }
}

TEST(CosWorkBudget, APayloadBeyondACallersCapFailsAtOnceWhenAskedAgain)
{
    constexpr std::size_t kDecoded = std::size_t { 3 } << 20;
    TestPdfBuilder file;
    file.object(1, "<< /Type /Catalog >>").object(4, hostile::flateStream("", std::string(kDecoded, ' ')));
    file.table("<< /Size 5 /Root 1 0 R >>");
    const auto document = CosDocument::open(file.bytes());
    const auto stream = cosCast<CosStream>(document->getObject(4, 0));
    ASSERT_TRUE(stream);
    const auto tooLarge = [&](std::size_t cap) {
        testing::expectFailure<CosParseException>([&] { (void)document->decodeStreamData(stream, std::nullopt, cap); },
            "decoded stream too large");
    };
    tooLarge(kDecoded / 2);
    const std::uint64_t spent = document->decodedBytes();
    EXPECT_EQ(spent, kDecoded / 2);
    // Known too large now: no decode at all under the same or a lower cap.
    tooLarge(kDecoded / 2);
    tooLarge(1024);
    EXPECT_EQ(document->decodedBytes(), spent);
    // A higher cap decodes it; once decoded whole, its size is known for every cap.
    EXPECT_EQ(document->decodeStreamData(stream, std::nullopt, kDecoded).size(), kDecoded);
    tooLarge(kDecoded - 1);
    EXPECT_EQ(document->decodedBytes(), spent + kDecoded);
}

TEST(CosWorkBudget, CrossReferenceRowsThatLeadNowhereCostWhatTheyCost)
{
    // In-use rows by the hundred thousand all at offset 0: more than a 3 KB file can hold objects
    // for, so the stream is refused and the scan finds the two real objects.
    const std::string rows = hostile::xrefRowFlood(200000, false);
    EXPECT_LT(rows.size(), 4096U);
    const PeakHeap heap;
    const auto rebuilt = CosDocument::open(Bytes(rows.begin(), rows.end()));
    EXPECT_EQ(rebuilt->startxref(), 0);
    EXPECT_EQ(rebuilt->xrefEntries().size(), 3U);
    EXPECT_EQ(rebuilt->catalog()->typeName(), "Catalog");

    // Compressed rows need no header of their own, so they stand; each lookup that finds no
    // object costs its share, and a walk of them all ends at the budget.
    const std::string members = hostile::xrefRowFlood(200000, true);
    CosDocumentOptions options;
    options.workBudget = std::uint64_t { 16 } << 20;
    const auto document = CosDocument::open(Bytes(members.begin(), members.end()), options);
    ASSERT_GT(document->xrefEntries().size(), 200000U);
    std::size_t lookups = 0;
    try {
        for (const auto& [number, entry] : document->xrefEntries()) {
            (void)document->getObject(number, 0);
            ++lookups;
        }
        FAIL() << "no work limit";
    } catch (const CosWorkLimitException&) {
    }
    EXPECT_LT(lookups, options.workBudget.value() / CosDocument::kFailedLoadWork + 16);
    if (heap.available()) {
        EXPECT_LT(heap.bytes(), std::size_t { 64 } << 20);
    }
}

TEST(CosWorkBudget, StringsNestedInOneAnotherAreLexedWithinTheBudget)
{
    // Each of 3,000 objects holds a string that runs on through all the later ones: read one by
    // one they lex some 40 MB from a 30 KB file.
    const std::string text = hostile::nestedStrings(3000);
    CosDocumentOptions options;
    options.workBudget = std::uint64_t { 8 } << 20;
    const PeakHeap heap;
    try {
        const auto document = CosDocument::open(Bytes(text.begin(), text.end()), options);
        for (int number = 2; number < 3002; ++number) {
            (void)document->getObject(number, 0);
        }
        FAIL() << "no work limit";
    } catch (const CosWorkLimitException&) {
    }
    if (heap.available()) {
        EXPECT_LT(heap.bytes(), std::size_t { 32 } << 20);
    }
}

} // namespace
} // namespace pdf
