// Guards: the decoded-stream cache outgrowing its budget or evicting wrongly; damaged object streams failing for good.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "test_pdf_builder.h"
#include "cos_test_support.h"

namespace pdf {
namespace {

using testing::TestPdfBuilder;

// Opens the smallest document these tests need, a lone catalog behind a classic table, to serve as
// the owner of a decoded-stream cache. The streams decoded through it are mostly built in memory
// and handed in directly, so they need no place in the file. Text in extra goes between the
// catalog and the table and gets no row there; /Size stays 2.
std::shared_ptr<CosDocument> minimalDocument(const std::string& extra = "")
{
    TestPdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog >>").raw(extra).table("<< /Size 2 /Root 1 0 R >>");
    return CosDocument::open(pdf.bytes());
}

// Returns a Flate stream that decodes to decodedSize copies of fill. Equal bytes pack very
// tightly, so a large decoded size costs little input, and a different fill gives each stream its
// own contents.
std::shared_ptr<CosStream> flateStream(std::size_t decodedSize, std::uint8_t fill = 0)
{
    const Bytes plain(decodedSize, fill);
    // The variable is used in both directions: it tells zlib how much room there is and comes back
    // as the packed length, to which the buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes packed(size);
    compress(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size()));
    packed.resize(size);
    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Filter", std::make_shared<CosName>("FlateDecode"));
    return std::make_shared<CosStream>(dictionary, std::move(packed));
}

// Tells a cache hit by address: a hit hands out the same buffer as before. The caller must keep
// the earlier bytes alive, or a fresh decode could land on the same address. The call is itself a
// read, so it changes the order of use and on a miss may store and evict.
bool cached(CosDocument& document, const std::shared_ptr<CosStream>& stream, const CosBytes& earlier)
{
    return document.decodeStreamData(stream).data() == earlier.data();
}

TEST(CosDocumentStreams, CacheBudgetItemCapAndEvictionOrder)
{
    const auto document = minimalDocument();
    const auto big = flateStream(2 * 1024 * 1024);
    // A 2 MiB result is over the limit for a single item although the whole cache can hold 16 MiB,
    // so it is decoded anew each time and never stored.
    EXPECT_FALSE(cached(*document, big, document->decodeStreamData(big)));
    EXPECT_EQ(document->decodedCacheEntries(), 0u);

    constexpr std::size_t kMiB = 1024 * 1024;
    std::vector<std::shared_ptr<CosStream>> streams;
    std::vector<CosBytes> first;
    // Sixteen streams of 1 MiB fill the cache exactly; the seventeenth is there to push one out.
    for (int i = 0; i < 17; ++i) {
        streams.push_back(flateStream(kMiB, static_cast<std::uint8_t>(i)));
    }
    for (int i = 0; i < 16; ++i) {
        // Keeping every result holds its buffer even after eviction, which the address comparison
        // in cached() relies on.
        first.push_back(document->decodeStreamData(streams[static_cast<std::size_t>(i)]));
    }
    EXPECT_EQ(document->decodedCacheBytes(), 16 * kMiB);
    // Reading stream 0 again makes stream 1 the least recently used.
    EXPECT_TRUE(cached(*document, streams[0], first[0]));
    (void)document->decodeStreamData(streams[16]);
    // The new stream takes the place of exactly one old one, so the count stays at 16.
    EXPECT_EQ(document->decodedCacheEntries(), 16u);
    EXPECT_TRUE(cached(*document, streams[0], first[0]));
    // This check has to come last, since the miss decodes stream 1 again and changes what the
    // cache holds.
    EXPECT_FALSE(cached(*document, streams[1], first[1]));
}

TEST(CosDocumentStreams, DecodeCapComesFromTheDocumentOptions)
{
    TestPdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog >>").table("<< /Size 2 /Root 1 0 R >>");
    CosDocumentOptions options;
    options.decodeLimits.maxDecodedBytes = 1024 * 1024;
    const auto document = CosDocument::open(pdf.bytes(), options);
    // 64 MiB of zeros pack into less than 100 KiB, so a limit on the input size would not notice
    // this stream; only counting the decoded bytes against the 1 MiB cap does.
    const auto bomb = flateStream(64 * 1024 * 1024);
    ASSERT_LT(bomb->data().size(), 100u * 1024);
    EXPECT_THAT([&] { (void)document->decodeStreamData(bomb); },
        ::testing::ThrowsMessage<CosParseException>(::testing::HasSubstr("decoded stream too large")));
    // A decode that fails leaves no partial result in the cache.
    EXPECT_EQ(document->decodedCacheEntries(), 0u);
    // The default cap is 256 MiB.
    EXPECT_EQ(CosDocumentOptions {}.decodeLimits.maxDecodedBytes, std::size_t { 256 } << 20);
}

TEST(CosDocumentStreams, StopBeforeFilterIsItsOwnKeyAndTruncationShows)
{
    const auto document = minimalDocument();
    const auto stream = flateStream(100);
    // The second filter is one the decoder does not support, so a full decode throws, while
    // stopping before it yields the 100 bytes that Flate gives.
    stream->dictionary()->set("Filter",
        std::make_shared<CosArray>(std::vector<CosObjectPtr> {
            std::make_shared<CosName>("FlateDecode"), std::make_shared<CosName>("DCTDecode") }));
    testing::expectFailure<UnsupportedFilterException>([&] { (void)document->decodeStreamData(stream); }, "UnsupportedFilterException: DCTDecode");
    EXPECT_EQ(document->decodedCacheEntries(), 0u);
    EXPECT_EQ(document->decodeStreamData(stream, "DCTDecode").size(), 100u);
    (void)document->decodeStreamData(stream, "FlateDecode");
    // Stopping before FlateDecode returns the data still packed. The same stream now has two
    // entries, so the stop filter must be part of the key, or one result would be served for the
    // other.
    EXPECT_EQ(document->decodedCacheEntries(), 2u);

    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Filter", std::make_shared<CosName>("FlateDecode"));
    Bytes cut = flateStream(5000, 1)->data().toVector();
    // Half of the packed data is gone, so the Flate stream has no proper end. The decoder reports
    // that through the flag and does not throw.
    cut.resize(cut.size() / 2);
    EXPECT_TRUE(document->decodeStreamUncached(CosStream(dictionary, cut)).truncated);
}

// Catalog 1, object stream 2 holding `members`, and a cross-reference stream that lists objects 3
// and 4 as members of 2, both at index 0 (right for 3, wrong for 4).
std::shared_ptr<CosDocument> openWithObjectStream(const std::string& streamDictionary, const std::string& members)
{
    using testing::field;
    // The dictionary text arrives without its closing brackets, because /Length is added to it
    // here.
    TestPdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog >>")
        .object(2,
            streamDictionary + " /Length " + std::to_string(members.size()) + " >>\nstream\n" + members
                + "\nendstream");
    // Each row is four bytes, as /W [1 2 1] says: type, a two-byte value and a last byte. Five
    // rows for objects 0 to 4 match /Size 5, and the file is small enough for its offsets to fit
    // in two bytes.
    std::string rows = field(0, 1) + field(0, 2) + field(0, 1);
    for (const std::int64_t number : { 1, 2 }) {
        rows += field(1, 1) + field(static_cast<std::uint64_t>(pdf.offsetOf(number)), 2) + field(0, 1);
    }
    // In rows of type 2 the middle value is the number of the object stream and the last one the
    // index inside it.
    rows += field(2, 1) + field(2, 2) + field(0, 1) + field(2, 1) + field(2, 2) + field(0, 1);
    // The position has to be read before the stream object is appended, as it is where that object
    // begins.
    const std::int64_t xrefAt = pdf.size();
    pdf.raw("6 0 obj\n<< /Type /XRef /W [1 2 1] /Size 5 /Root 1 0 R /Length " + std::to_string(rows.size())
        + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n");
    auto document = CosDocument::open(pdf.bytes());
    // Recovery would work out the members by itself and hide the wrong index, so the document must
    // have been opened through its own rows.
    EXPECT_NE(document->startxref(), 0);
    return document;
}

TEST(CosDocumentStreams, ObjectStreamMembersSurviveDamagedPairLists)
{
    // /N says 5 but only two pairs follow; object 4 is listed at index 0 though it is at index 1.
    const auto document = openWithObjectStream("<< /Type /ObjStm /N 5 /First 8", "3 0 4 5 (one)(two)");
    // Decoding the object stream first caches it; building moves the bytes out of the cache.
    (void)document->decodeStreamData(cosCast<CosStream>(document->getObject(2, 0)));
    EXPECT_EQ(document->decodedCacheEntries(), 1u);
    EXPECT_EQ(cosCast<CosString>(document->getObject(3, 0))->byteText(), "one");
    // The pairs "3 0 4 5 " fill the 8 bytes before /First and place "(two)" at offset 5. Index 0
    // belongs to object 3, so object 4 can be found only by looking for its number in the pairs.
    EXPECT_EQ(cosCast<CosString>(document->getObject(4, 0))->byteText(), "two");
    // Were the bytes copied instead of moved, the same decoded data would be held twice.
    EXPECT_EQ(document->decodedCacheEntries(), 0u);
}

TEST(CosDocumentStreams, FailedObjectStreamBuildIsRetried)
{
    // /N stated as a real: the members are null, and nothing is cached for the stream.
    const auto document = openWithObjectStream("<< /Type /ObjStm /N 2.0 /First 8", "3 0 4 4 (a) (b)");
    EXPECT_TRUE(document->getObject(3, 0)->is<CosNull>());

    // Once the stream's header is repaired in memory, the next member lookup builds it.
    const auto stream = cosCast<CosStream>(document->getObject(2, 0));
    // The document hands out its own instance of object 2, so the change made here is what the
    // next build of the object stream reads.
    stream->dictionary()->set("N", std::make_shared<CosInteger>(2));
    // Object 4 is asked for here for the first time. Its offset of 4 skips "(a)" and the space
    // after it.
    EXPECT_EQ(cosCast<CosString>(document->getObject(4, 0))->byteText(), "b");
}

} // namespace
} // namespace pdf
