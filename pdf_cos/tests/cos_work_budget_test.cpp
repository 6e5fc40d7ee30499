// Guards the one work budget of a document: hostile files that cost seconds to minutes of inflating
// and parsing (object streams evicted and inflated again on every lookup, one large object asked for
// under every generation, a wrong member index) end in CosWorkLimitException, counted, not timed.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "test_pdf_builder.h"
#include "cos_test_support.h"

namespace pdf {
namespace {

using testing::TestPdfBuilder;

std::string deflated(const std::string& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
        static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// Objects 10 and 11 are object streams of `padding` bytes each; odd members 21, 23, ... live in 10,
// even ones 20, 22, ... in 11. Opened through recovery, which finds the members.
Bytes alternatingObjectStreams(std::size_t padding, int members)
{
    std::string text = "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n";
    for (const int stream : { 10, 11 }) {
        std::string pairs;
        std::string bodies;
        for (int k = 0; k < members; ++k) {
            const int number = 20 + 2 * k + (stream == 10 ? 1 : 0);
            pairs += std::to_string(number) + " " + std::to_string(bodies.size()) + " ";
            bodies += "(member " + std::to_string(number) + ") ";
        }
        const std::string data = pairs + bodies + std::string(padding, ' ');
        const std::string packed = deflated(data);
        text += std::to_string(stream) + " 0 obj << /Type /ObjStm /N " + std::to_string(members) + " /First "
            + std::to_string(pairs.size()) + " /Filter /FlateDecode /Length " + std::to_string(packed.size())
            + " >>\nstream\n" + packed + "\nendstream\nendobj\n";
    }
    text += "trailer << /Root 1 0 R >>\n";
    return Bytes(text.begin(), text.end());
}

TEST(CosWorkBudget, ObjectStreamsInflatedAgainOnEveryLookupStopAtTheBudget)
{
    // Each stream inflates to about 1 MiB; the cache keeps one, so alternating lookups inflate again.
    const Bytes file = alternatingObjectStreams(std::size_t { 1 } << 20, 50);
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
    EXPECT_EQ(document->workBudget(), CosDocument::kBaseWorkBudget + 16 * file.text().size());
}

} // namespace
} // namespace pdf
