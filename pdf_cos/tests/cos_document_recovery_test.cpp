// Guards: the recovery scan taking words for headers, preferring object-stream members, losing the catalog, or
// growing without bound (rescans, decoded object streams) on hostile files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "test_pdf_builder.h"
#include "cos_test_support.h"

namespace pdf {
namespace {

using ::testing::HasSubstr;

// Files here have no usable cross-reference chain, so opening them always recovers.
std::shared_ptr<CosDocument> recover(const std::string& body, CosDocumentOptions options = {})
{
    // The text passed in carries no startxref of its own, so opening has only the header line and
    // the scan to go on. An exception from open leaves through this helper to the caller, which
    // the tests for failing files count on.
    const std::string text = "%PDF-1.7\n" + body;
    auto document = CosDocument::open(Bytes(text.begin(), text.end()), std::move(options));
    // A startxref of 0 is how a document reports that it was recovered. The check does not stop
    // the test, so the document is still returned when it fails.
    EXPECT_EQ(document->startxref(), 0);
    return document;
}

// Builds an uncompressed object stream whose /First, /N and /Length agree with its contents. For
// members 5 "(member five)" and 6 "(member six)" the pairs are "5 0 6 14 ", so /First is 9, the
// bodies take 27 bytes and /Length is 36.
std::string objectStream(std::int64_t number, const std::vector<std::pair<std::int64_t, std::string>>& members)
{
    std::string pairs;
    std::string bodies;
    for (const auto& [member, body] : members) {
        // The offset is the size of the bodies gathered so far, counted from /First, so it has to
        // be taken before this member's body is appended.
        pairs += std::to_string(member) + " " + std::to_string(bodies.size()) + " ";
        bodies += body + " ";
    }
    // /Length covers the pairs and the bodies but not the line feed before endstream.
    return std::to_string(number) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(members.size()) + " /First "
        + std::to_string(pairs.size()) + " /Length " + std::to_string(pairs.size() + bodies.size()) + " >>\nstream\n"
        + pairs + bodies + "\nendstream\nendobj\n";
}

TEST(CosDocumentRecovery, HeaderScanAcceptsOnlyRealHeaders)
{
    // Each line tries one rule: "object" and "objective" only begin like the keyword, 12 is glued
    // to endobj while 13 has a space before it, 0 is no valid number for an object in use, and a
    // generation may have five digits but not six.
    const auto document = recover("1 0 obj << /Type /Catalog >> endobj\n"
                                  "2 0 object 3 0 objective\n"
                                  "(x)endobj12 0 obj (glued) endobj\n"
                                  "endobj 13 0 obj (spaced) endobj\n"
                                  "0 0 obj (zero) endobj\n"
                                  "14 123456 obj (six-digit generation) endobj\n"
                                  "15 12345 obj (five-digit generation) endobj\n"
                                  "4 0 obj (first four) endobj\n4 0 obj (second four) endobj\n");
    std::vector<std::int64_t> numbers;
    for (const auto& [number, entry] : document->xrefEntries()) {
        numbers.push_back(number);
    }
    // The entries come out in ascending number order, not file order: the headers of 4 stand last
    // in the text but 4 is listed second.
    EXPECT_EQ(numbers, (std::vector<std::int64_t> { 1, 4, 13, 15 }));
    EXPECT_EQ(document->xrefEntry(15)->generation, 12345);
    // Of two headers with the same number the later one in the file wins.
    EXPECT_EQ(cosCast<CosString>(document->getObject(4, 0))->byteText(), "second four");
    // /Size: one more than the highest number found.
    EXPECT_EQ(document->declaredSize(), 16);
}

TEST(CosDocumentRecovery, TrailersMergeAndCrossReferenceStreamsOverride)
{
    const std::string objects = "1 0 obj << /Type /Catalog /Which /One >> endobj\n"
                                "2 0 obj << /Type /Catalog /Which /Two >> endobj\n"
                                "3 0 obj << /Type /Catalog /Which /Three >> endobj\n";
    // The second trailer replaces /Root but has no /Size, so the 3 from the first one survives the
    // merge. The highest object number is 3, which would otherwise have given 4.
    const auto merged = recover(objects + "trailer << /Root 1 0 R /Size 3 >>\ntrailer << /Root 2 0 R >>\n");
    EXPECT_EQ(cosCast<CosName>(merged->catalog()->get("Which"))->value(), "Two");
    // An existing /Size is kept even when too small.
    EXPECT_EQ(merged->declaredSize(), 3);

    // The stream is found by its object header alone, as no startxref points to it. Its three data
    // bytes match /W [1 1 1] and /Length 3, and what is checked is that its /Root replaces the one
    // from the trailer.
    const auto overridden = recover(objects + "trailer << /Root 1 0 R >>\n"
        + "9 0 obj << /Type /XRef /Root 3 0 R /W [1 1 1] /Size 1 /Length 3 "
          ">>\nstream\n\x01\x01\x01\nendstream\nendobj\n");
    EXPECT_EQ(cosCast<CosName>(overridden->catalog()->get("Which"))->value(), "Three");
}

TEST(CosDocumentRecovery, ObjectStreamMembersAndCatalogSearch)
{
    // Object 5 has its own header and is also a member of stream 7: the header wins. The only
    // catalog sits inside stream 8 and no trailer names it.
    const auto document
        = recover("5 0 obj (own header) endobj\n" + objectStream(7, { { 5, "(member five)" }, { 6, "(member six)" } })
            + objectStream(8, { { 6, "(second stream six)" }, { 9, "<< /Type /Catalog /Found true >>" } }));
    EXPECT_EQ(cosCast<CosString>(document->getObject(5, 0))->byteText(), "own header");
    // Both streams hold an object 6. Stream 7, first in the file and lower in number, keeps it,
    // whereas for plain headers the later one wins.
    EXPECT_EQ(cosCast<CosString>(document->getObject(6, 0))->byteText(), "member six");
    EXPECT_EQ(document->xrefEntry(5)->type, CosXrefEntryType::inUse);
    // The second value is the zero-based place in the stream's pair list, so 6 is at index 1 of
    // stream 7, after 5.
    EXPECT_EQ(*document->xrefEntry(6), CosXrefEntry::compressed(7, 1));
    EXPECT_EQ(*document->xrefEntry(9), CosXrefEntry::compressed(8, 1));
    // The file has no trailer at all; recovery makes one and puts the catalog it found into /Root.
    EXPECT_EQ(document->trailer()->getAs<CosReference>("Root")->objectNumber(), 9);
    EXPECT_TRUE(document->catalog()->containsKey("Found"));
}

TEST(CosDocumentRecovery, WhatStillFails)
{
    // /Root names object 5, which does not exist, and the one object present is a page. Recovery
    // drops the dangling entry instead of keeping it, and opening still succeeds.
    const auto noCatalog = recover("1 0 obj << /Type /Page >> endobj\ntrailer << /Root 5 0 R >>\n");
    EXPECT_FALSE(noCatalog->trailer()->containsKey("Root"));
    // The failure comes only when the catalog is asked for, so the other objects of such a file
    // stay readable.
    EXPECT_THAT([&] { (void)noCatalog->catalog(); },
        ::testing::ThrowsMessage<CosParseException>(HasSubstr("document has no /Root catalog")));

    // Without a single object header there is nothing to build a document from, so here opening
    // itself throws.
    EXPECT_THAT([] { (void)recover("nothing here but words\n"); },
        ::testing::ThrowsMessage<CosParseException>(
            HasSubstr("cross-reference recovery found no objects in the file")));
    // Encryption failures leave recovery as they are.
    testing::expectFailure<UnsupportedEncryptionException>([&] { (void)recover("1 0 obj << /Type /Catalog >> endobj\n2 0 obj << /Filter /Other >> endobj\n"
                               "trailer << /Root 1 0 R /Encrypt 2 0 R >>\n"); }, "security handler Other");
}

// Each case holds a hundred thousand read starts inside one unterminated string, comment line or
// run of words; rescanning the rest of the file from each start would take hours.
TEST(CosDocumentRecovery, ThousandsOfStartsInOneFailingScanStayLinear)
{
    // No time is measured: a scan that starts over from each position shows up as a test that does
    // not finish in reasonable time.
    constexpr int kCount = 100000;
    const auto repeated = [](const std::string& unit) {
        std::string text;
        for (int i = 0; i < kCount; ++i) {
            text += unit;
        }
        return text;
    };
    std::string unclosedObjects;
    // Numbers start at 2 because object 1 is the catalog. Each string is opened inside the one
    // before it, and none is ever closed.
    for (int i = 2; i < kCount + 2; ++i) {
        unclosedObjects += std::to_string(i) + " 0 obj (";
    }
    const std::string catalog = "1 0 obj << /Type /Catalog >> endobj\n";
    // None of the repeated units holds a line break or a closing parenthesis, so the first comment
    // or string runs to the end of the file and contains all the later starts.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "words", catalog + repeated("trailer") },
        { "comment line", catalog + repeated("trailer%") },
        { "strings in trailers", catalog + repeated("trailer<</A(") },
        { "strings in objects", catalog + unclosedObjects },
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        const auto document = recover(body);
        EXPECT_EQ(document->catalog()->typeName(), "Catalog");
        // In the last case object 50000 appears in the text but its string never ends; in the
        // other cases the number does not appear at all. Both read as null, not as an error.
        EXPECT_TRUE(document->getObject(kCount / 2, 0)->is<CosNull>());
    }
}

// A string that does not end can still hold later starts whose own strings end.
TEST(CosDocumentRecovery, LaterStringsInsideAnUnterminatedOneStillEnd)
{
    // Parentheses nest and a backslash takes the meaning from the next one. The string of object 2
    // reaches depth 2 at "(a(b", "(c)" balances itself, "(d\)" adds a level, and so it never gets
    // back to zero. In object 5 the "(e" lies in a comment, so its value is the string on the next
    // line.
    const auto document = recover("1 0 obj << /Type /Catalog >> endobj\n"
                                  "2 0 obj (a(b endobj\n3 0 obj (c) endobj\n4 0 obj (d\\) endobj\n"
                                  "5 0 obj %(e\n(f) endobj\n");
    EXPECT_TRUE(document->getObject(2, 0)->is<CosNull>());
    EXPECT_EQ(cosCast<CosString>(document->getObject(3, 0))->byteText(), "c");
    // The escaped parenthesis does not close this string, and the text after it opens one more
    // than it closes.
    EXPECT_TRUE(document->getObject(4, 0)->is<CosNull>());
    EXPECT_EQ(cosCast<CosString>(document->getObject(5, 0))->byteText(), "f");
}

TEST(CosDocumentRecovery, DecodedObjectStreamsStayWithinTheirBudget)
{
    // Each decoded stream is a little over 1 MiB, so the budget of 2.5 MiB set below has room for
    // two of the six streams but not for three.
    constexpr std::size_t kPadding = 1024 * 1024;
    constexpr std::int64_t kStreams = 6;
    std::string body = "1 0 obj << /Type /Catalog >> endobj\n";
    for (std::int64_t k = 0; k < kStreams; ++k) {
        const std::string number = std::to_string(k);
        // The padding is white space after the first member, so the second member lies behind it
        // and can be read only from the whole decoded stream. Streams use numbers 100 to 105 and
        // members 10 to 15 and 20 to 25, which never collide.
        body += objectStream(100 + k,
            { { 10 + k, "<< /First " + number + " >>" + std::string(kPadding, ' ') }, { 20 + k, "(second " + number + ")" } });
    }
    CosDocumentOptions options;
    options.objectStreamBudgetBytes = 2 * kPadding + kPadding / 2;
    // Recovery reads every object stream to learn its members.
    const auto document = recover(body, options);
    EXPECT_LE(document->objectStreamCacheBytes(), options.objectStreamBudgetBytes);
    // The lower bound shows that something is kept; a cache that held nothing would also satisfy
    // the upper one.
    EXPECT_GT(document->objectStreamCacheBytes(), kPadding);

    // Members load from streams dropped long ago; loaded ones keep their instance.
    const CosObjectPtr first = document->getObject(10, 0);
    for (std::int64_t k = 0; k < kStreams; ++k) {
        // This /First is an ordinary entry of the member dictionary, holding k to tell the members
        // apart. It has nothing to do with the /First of the stream around it.
        EXPECT_EQ(cosCast<CosDictionary>(document->getObject(10 + k, 0))->get("First")->as<CosInteger>()->value(), k);
        EXPECT_LE(document->objectStreamCacheBytes(), options.objectStreamBudgetBytes);
    }
    // Dropping a decoded stream must not drop the objects already loaded from it, or callers would
    // end up with two copies of one object.
    EXPECT_EQ(document->getObject(10, 0), first);
    // These members have not been asked for before, so they must come from the decoded streams,
    // which cannot all be in the cache at once and have to be decoded again.
    for (std::int64_t k = 0; k < kStreams; ++k) {
        EXPECT_EQ(cosCast<CosString>(document->getObject(20 + k, 0))->byteText(), "second " + std::to_string(k));
    }
    EXPECT_LE(document->objectStreamCacheBytes(), options.objectStreamBudgetBytes);
}

} // namespace
} // namespace pdf
