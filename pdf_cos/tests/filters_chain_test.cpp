// Guards: the filter chain misreading /Filter, /DecodeParms or /DP, accepting refused names, or hiding truncation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

#include "fixture_files.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/stream_filters.h"
#include "cos_test_support.h"

namespace pdf {
namespace {

using testing::bytesOf;

// These small builders return the base pointer type, so names, integers, arrays and nulls can be
// mixed in one braced list.
CosObjectPtr name(const std::string& text)
{
    return std::make_shared<CosName>(text);
}
CosObjectPtr integer(std::int64_t value)
{
    return std::make_shared<CosInteger>(value);
}
CosObjectPtr array(std::vector<CosObjectPtr> items)
{
    return std::make_shared<CosArray>(std::move(items));
}
std::shared_ptr<CosDictionary> dict(std::vector<CosDictionaryEntry> entries)
{
    return std::make_shared<CosDictionary>(std::move(entries));
}
// Takes entries and data by value and moves both on, so each call builds a separate stream with
// its own dictionary.
CosStream stream(std::vector<CosDictionaryEntry> entries, Bytes data)
{
    return CosStream(dict(std::move(entries)), std::move(data));
}

// Packs plain bytes as a zlib stream, the form FlateDecode reads. The size variable goes in as the
// buffer's capacity and comes back as the length written, so the final resize must follow the
// call; without it, unused buffer bytes would trail the stream.
Bytes zlib(const Bytes& plain)
{
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(size);
    compress(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()));
    out.resize(size);
    return out;
}

// Writes each byte as two upper-case digits, high nibble first, then the end mark: 0x2D becomes
// "2D", and the whole result is "2D>".
Bytes hex(const Bytes& data)
{
    static const char* digits = "0123456789ABCDEF";
    Bytes out;
    for (const auto b : data) {
        out.push_back(static_cast<std::uint8_t>(digits[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(digits[b & 15]));
    }
    out.push_back('>');
    return out;
}

StreamDecodeOptions stoppingBefore(const std::string& filter)
{
    StreamDecodeOptions options;
    options.stopBeforeFilter = filter;
    return options;
}
StreamDecodeOptions resolvingWith(CosResolver resolve)
{
    StreamDecodeOptions options;
    options.resolve = std::move(resolve);
    return options;
}

// Copies the result into a vector, so it can be compared with expected bytes by value whichever
// options were used.
Bytes decoded(const CosStream& s, const StreamDecodeOptions& options = {})
{
    return decodeStream(s, options).toVector();
}

TEST(FilterChain, ParametersPairWithTheirFilterAndDpStandsIn)
{
    // Two PNG "Up" rows of three bytes; the predictor must run after Flate, not after ASCIIHex.
    const Bytes rows { 2, 1, 2, 3, 2, 1, 1, 1 };
    // Row one has nothing above it and stays 1 2 3. Row two adds the row above: 1+1, 1+2, 1+3
    // gives 2 3 4. The leading 2 of each stored row is its tag and disappears.
    const Bytes undone { 1, 2, 3, 2, 3, 4 };
    // Encoding runs in the reverse of the /Filter order: Flate is applied first and hex last, so
    // that decoding meets ASCIIHex first and Flate second.
    const Bytes payload = hex(zlib(rows));
    const auto predictor = [] { return dict({ { "Predictor", integer(12) }, { "Columns", integer(3) } }); };
    const auto chain = [] { return array({ name("AHx"), name("Fl") }); };

    // A single dictionary belongs to the first filter (ASCIIHex ignores it): rows come out raw.
    EXPECT_EQ(decoded(stream({ { "Filter", chain() }, { "DecodeParms", predictor() } }, payload)), rows);
    // Array entries pair with filters by position. The null fills the ASCIIHex place, so the
    // predictor falls to Flate in the second place.
    EXPECT_EQ(decoded(stream(
                  { { "Filter", chain() }, { "DecodeParms", array({ CosNull::instance(), predictor() }) } }, payload)),
        undone);
    // The same array under /DP must give the same result when /DecodeParms is absent.
    EXPECT_EQ(
        decoded(stream({ { "Filter", chain() }, { "DP", array({ CosNull::instance(), predictor() }) } }, payload)),
        undone);
    // /DecodeParms present wins over /DP even when it is not usable.
    EXPECT_EQ(decoded(stream({ { "Filter", chain() }, { "DecodeParms", integer(0) },
                                 { "DP", array({ CosNull::instance(), predictor() }) } },
                  payload)),
        rows);
}

TEST(FilterChain, StopBeforeAndUnsupportedNames)
{
    const Bytes jpeg = bytesOf("\xFF\xD8 pretend jpeg \xFF\xD9");
    const CosStream image = stream({ { "Filter", array({ name("FlateDecode"), name("DCTDecode") }) } }, zlib(jpeg));
    // The Flate step before the named filter still runs, so what comes back is the JPEG data
    // itself and not the compressed bytes.
    EXPECT_EQ(decoded(image, stoppingBefore("DCTDecode")), jpeg);
    // A try block is used because the exception's filter() is checked too. The chain must fail
    // even though Flate succeeds, and must name the filter that stopped it.
    try {
        decodeStream(image);
        FAIL() << "DCTDecode decoded";
    } catch (const UnsupportedFilterException& e) {
        EXPECT_EQ(e.filter(), "DCTDecode");
    }
    // Filter names are matched with their case: "flatedecode" is refused although "FlateDecode" is
    // accepted above. The exception has to carry the name as the stream spelled it.
    for (const char* refused : { "Crypt", "JBIG2Decode", "flatedecode", "FLATEDECODE", "ccittfaxdecode" }) {
        try {
            decodeStream(stream({ { "Filter", name(refused) } }, bytesOf("x")));
            // Records the failure without leaving the loop, so the remaining names are still
            // tried.
            ADD_FAILURE() << refused << " accepted";
        } catch (const UnsupportedFilterException& e) {
            EXPECT_EQ(e.filter(), refused);
        }
    }
    // Every abbreviation decodes like its full name.
    const std::map<std::string, std::pair<Bytes, std::string>> abbreviations = {
        { "Fl", { zlib(bytesOf("ok")), "ok" } },
        { "AHx", { bytesOf("6F6B>"), "ok" } },
        { "A85", { bytesOf("Def~>"), "ok" } },
        { "RL", { bytesOf("\x01ok\x80"), "ok" } },
        { "LZW", { Bytes { 0x37, 0x9A, 0xE0, 0x20 }, "ok" } },
    };
    // The LZW sample is three 9-bit codes, 111 ('o'), 107 ('k') and 257 (end of data), with no
    // clear code in front. In the RL sample, length byte 1 copies two bytes and 0x80 ends the
    // data.
    for (const auto& [abbreviation, sample] : abbreviations) {
        EXPECT_EQ(decoded(stream({ { "Filter", name(abbreviation) } }, sample.first)), bytesOf(sample.second))
            << abbreviation;
    }
}

TEST(FilterChain, ReferencesFollowedOnlyWithAResolver)
{
    const auto filterObject = array({ name("AHx") });
    // Object 5 is the filter array and any other number resolves to null, so a lookup of the wrong
    // object would lose the filter and return the hex text. The array is captured by reference and
    // must outlive the resolver.
    const CosResolver resolve = [&](const CosReference& r) -> CosObjectPtr {
        return r.objectNumber() == 5 ? filterObject : CosObjectPtr(CosNull::instance());
    };
    const CosStream s = stream({ { "Filter", std::make_shared<CosReference>(5, 0) } }, bytesOf("6F6B>"));
    EXPECT_EQ(decoded(s, resolvingWith(resolve)), bytesOf("ok"));
    // Without a resolver the reference is no filter at all: the stored bytes come back.
    EXPECT_EQ(decoded(s), bytesOf("6F6B>"));
    // A /Filter that refers to itself ends in "reference cycle", not a hang.
    const CosResolver loop = [](const CosReference& r) -> CosObjectPtr { return std::make_shared<CosReference>(r); };
    testing::expectFailure<CosParseException>([&] { (void)decodeStream(s, resolvingWith(loop)); }, "reference cycle");
}

TEST(FilterChain, NoFilterReturnsTheStoredBytesAndTruncationIsReported)
{
    const CosStream plain = stream({}, bytesOf("raw"));
    // Compares addresses, not contents: with no filter the result must point at the stream's own
    // bytes rather than a copy. Such a result depends on the stream staying alive.
    EXPECT_EQ(decodeStream(plain).data(), plain.data().data());

    Bytes packed = zlib(Bytes(5000, 'a'));
    // Six bytes take away the four-byte Adler-32 and the last two bytes of the deflate data.
    packed.resize(packed.size() - 6);
    // The inflated letters 'a' are valid hex digits, so the second filter accepts them. The cut
    // lies in the first filter's input, and the flag must survive the step that follows.
    const DecodedStream cut
        = decodeStreamDetailed(stream({ { "Filter", array({ name("Fl"), name("AHx") }) } }, packed));
    EXPECT_TRUE(cut.truncated);
    EXPECT_FALSE(decodeStreamDetailed(stream({ { "Filter", name("AHx") } }, bytesOf("61>"))).truncated);

    // The cap set by the caller applies to every filter of the chain.
    StreamDecodeOptions capped;
    // One byte below the 4096 that the stream expands to, so the smallest possible excess must
    // already be refused.
    capped.limits.maxDecodedBytes = 4095;
    testing::expectFailure<CosParseException>([&] { (void)decodeStream(stream({ { "Filter", name("Fl") } }, zlib(Bytes(4096, 0))), capped); }, "decoded stream too large");
}

} // namespace
} // namespace pdf
