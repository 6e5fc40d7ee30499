// Guards: lookups giving other instances or references, failing instead of null, or recursing without bound.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "test_pdf_builder.h"

namespace pdf {
namespace {

using ::testing::HasSubstr;
using testing::TestPdfBuilder;

std::shared_ptr<CosDocument> open(const TestPdfBuilder& pdf)
{
    return CosDocument::open(pdf.bytes());
}

TestPdfBuilder basic(const std::string& prefix = "%PDF-1.7\n")
{
    TestPdfBuilder pdf(prefix);
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>").object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    return pdf;
}

TEST(CosDocumentLookup, HeaderMustStartWithinTheFirst1024Bytes)
{
    const auto found = open(basic(std::string(1019, ' ') + "%PDF-1.7\n").table("<< /Size 3 /Root 1 0 R >>"));
    EXPECT_EQ(found->headerOffset(), 1019);
    EXPECT_NE(found->startxref(), 0);
    EXPECT_THAT([] { (void)open(basic(std::string(1020, ' ') + "%PDF-1.7\n").table("<< /Size 3 /Root 1 0 R >>")); },
        ::testing::ThrowsMessage<CosParseException>(HasSubstr("not a PDF: missing %PDF- header")));
    // The version keeps everything up to white space, a glued comment included.
    EXPECT_EQ(open(basic("%PDF-1.4%comment\n").table("<< /Size 3 /Root 1 0 R >>"))->version(), "1.4%comment");
}

TEST(CosDocumentLookup, CachingIdentityAndGenerations)
{
    TestPdfBuilder pdf = basic();
    pdf.object(5, "<< /Kind /Five >>").table("<< /Size 7 /Root 1 0 R >>");
    const auto document = open(pdf);
    EXPECT_EQ(document->declaredSize(), 7);

    // No entry: null, nothing cached. Free entry (3): null cached under the reference asked for.
    EXPECT_TRUE(document->getObject(40, 0)->is<CosNull>());
    EXPECT_FALSE(document->referenceTo(*CosNull::instance()));
    EXPECT_TRUE(document->getObject(3, 0)->is<CosNull>());
    EXPECT_EQ(document->referenceTo(*CosNull::instance()), CosReference(3, 0));

    // The generation is not checked: object 5 asked as (5, 3) is cached under (5, 3).
    const auto five = document->getObject(5, 3);
    ASSERT_TRUE(five->is<CosDictionary>());
    EXPECT_EQ(document->referenceTo(*five), CosReference(5, 3));
    EXPECT_EQ(document->getObject(5, 3), five);
    // The same instance on every lookup, so edits are seen by later lookups.
    cosCast<CosDictionary>(five)->set("Edited", CosBoolean::of(true));
    EXPECT_TRUE(cosCast<CosDictionary>(document->resolve(std::make_shared<CosReference>(5, 3)))->containsKey("Edited"));

    const auto adopted = std::make_shared<CosDictionary>();
    document->adoptObject(CosReference(50, 0), adopted);
    EXPECT_EQ(document->getObject(50, 0), adopted);
    EXPECT_EQ(document->referenceTo(*adopted), CosReference(50, 0));
    // Replacing an object drops the old instance's identity.
    const auto replacement = std::make_shared<CosDictionary>();
    document->adoptObject(CosReference(5, 3), replacement);
    EXPECT_FALSE(document->referenceTo(*five));
    EXPECT_EQ(document->getObject(5, 3), replacement);
}

TEST(CosDocumentLookup, WrongOffsetsSelfReferencesAndCycles)
{
    TestPdfBuilder pdf = basic();
    pdf.object(3, "<< /Length 3 0 R >>\nstream\nself-measured\nendstream").object(4, "4 0 R").object(5, "(five)");
    std::string text = pdf.table("<< /Size 6 /Root 1 0 R >>").text();
    // Point object 5's row ten bytes past its header.
    const std::string row = TestPdfBuilder::row(pdf.offsetOf(5)) + " 00000 n";
    text.replace(text.find(row), row.size(), TestPdfBuilder::row(pdf.offsetOf(5) + 10) + " 00000 n");
    const auto document = CosDocument::open(Bytes(text.begin(), text.end()));
    EXPECT_NE(document->startxref(), 0);

    const auto five = cosCast<CosString>(document->getObject(5, 0));
    ASSERT_TRUE(five) << "not found through the scanned headers";
    EXPECT_EQ(five->byteText(), "five");
    // /Length refers to its own object: the inner lookup is null and "endstream" ends the data.
    const auto stream = cosCast<CosStream>(document->getObject(3, 0));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stringView(stream->data().view()), "self-measured");
    EXPECT_THAT([&] { (void)document->resolve(std::make_shared<CosReference>(4, 0)); },
        ::testing::ThrowsMessage<CosParseException>(HasSubstr("reference cycle")));
}

TEST(CosDocumentLookup, LengthChainsDoNotExhaustTheStack)
{
    // Each stream's /Length names the next stream: loading one would load all 20000 recursively.
    TestPdfBuilder pdf = basic();
    constexpr int kStreams = 20000;
    for (int i = 3; i < 3 + kStreams; ++i) {
        pdf.object(i, "<< /Length " + std::to_string(i + 1) + " 0 R >>\nstream\ndata\nendstream");
    }
    const auto document = open(pdf.table("<< /Size " + std::to_string(3 + kStreams) + " /Root 1 0 R >>"));
    const auto first = cosCast<CosStream>(document->getObject(3, 0));
    ASSERT_TRUE(first);
    EXPECT_EQ(stringView(first->data().view()), "data");
    const auto last = cosCast<CosStream>(document->getObject(3 + kStreams - 1, 0));
    ASSERT_TRUE(last);
}

TEST(CosDocumentLookup, EncryptedFilesFailWithoutRecovery)
{
    for (const auto& [entries, message] : std::vector<std::pair<std::string, std::string>> {
             { "/Filter /Foo /V 2 /R 3", "security handler Foo" }, { "/Filter /Standard /V 3 /R 3", "/V 3" } }) {
        TestPdfBuilder pdf = basic();
        pdf.object(3, "<< " + entries + " >>").table("<< /Size 4 /Root 1 0 R /Encrypt 3 0 R >>");
        EXPECT_THAT(
            [&] { (void)open(pdf); }, ::testing::ThrowsMessage<UnsupportedEncryptionException>(HasSubstr(message)));
    }
}

TEST(CosDocumentLookup, ArraysSharedUnderTheEncryptionDictionaryAreWalkedOnce)
{
    // Three arrays of 4,000 references, each naming the next array: walked path by path, the
    // loading before the handler exists would take 4,000^3 steps; each array is walked once.
    const auto references = [](int target) {
        std::string items = "[";
        for (int i = 0; i < 4000; ++i) {
            items += std::to_string(target) + " 0 R ";
        }
        return items + "]";
    };
    TestPdfBuilder pdf = basic();
    pdf.object(3, "<< /Filter /Foo /V 2 /R 3 /X " + references(4) + " >>")
        .object(4, references(5))
        .object(5, references(6))
        .object(6, "(reached at the depth limit)")
        .table("<< /Size 7 /Root 1 0 R /Encrypt 3 0 R >>");
    EXPECT_THAT([&] { (void)open(pdf); },
        ::testing::ThrowsMessage<UnsupportedEncryptionException>(HasSubstr("security handler Foo")));
}

TEST(CosDocumentLookup, PopulatedRangesLimitWhatLoads)
{
    TestPdfBuilder pdf = basic();
    pdf.object(5, "(five)").object(6, "(six)").table("<< /Size 7 /Root 1 0 R >>");
    // Everything is present except the stretch holding object 5's header.
    const std::int64_t five = pdf.offsetOf(5);
    const std::int64_t six = pdf.offsetOf(6);
    CosDocumentOptions options;
    options.populatedRanges = std::vector<std::int64_t> { 0, five, six, pdf.size() };
    const auto document = CosDocument::open(pdf.bytes(), options);
    EXPECT_NE(document->startxref(), 0);
    EXPECT_TRUE(document->getObject(5, 0)->is<CosNull>());
    EXPECT_EQ(cosCast<CosString>(document->getObject(6, 0))->byteText(), "six");
    EXPECT_EQ(document->populatedRanges(), options.populatedRanges);
}

} // namespace
} // namespace pdf
