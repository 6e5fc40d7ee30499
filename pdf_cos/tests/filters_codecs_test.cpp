// Guards: a filter misreading another encoder's data, accepting malformed data, or expanding past the decode cap.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "fixture_files.h"
#include "pdf_cos/cos_exceptions.h"
#include "filters/filter_decoders.h"
#include "cos_test_support.h"

namespace pdf {
namespace {

using testing::bytesOf;
using ::testing::HasSubstr;
using testing::readFixture;

using Decoder = std::function<FilterOutput(std::span<const std::uint8_t>)>;

// Colours are fixed at 3. The default 40 columns of 8 bits make rows of 40 * 3 = 120 bytes, and
// the 16-bit case passes 20 columns, 20 * 3 * 2 = 120, so both split the same sample into equal
// rows.
FilterParameters predictorParams(std::int64_t predictor, std::int64_t columns = 40, std::int64_t bits = 8)
{
    FilterParameters p;
    p.predictor = predictor;
    p.columns = columns;
    p.colors = 3;
    p.bitsPerComponent = bits;
    return p;
}

// The parameters are captured by copy, so the returned decoder stays valid after this call and can
// be stored in a table of cases.
Decoder flate(FilterParameters p = {})
{
    return [p](std::span<const std::uint8_t> d) { return decodeFlate(d, p); };
}
Decoder lzw(FilterParameters p = {})
{
    return [p](std::span<const std::uint8_t> d) { return decodeLzw(d, p); };
}

// Every fixture is ghostscript's encoding of the same sample (testdata/engine/filters).
TEST(FilterCodecs, DecodeWhatGhostscriptEncoded)
{
    // Every other parameter keeps its default, so this decoder differs from the plain one just in
    // when codes grow wider.
    FilterParameters early0;
    early0.earlyChange = 0;
    const std::vector<std::pair<std::string, Decoder>> cases = {
        { "lzw_early1.bin", lzw() },
        { "lzw_early0.bin", lzw(early0) },
        { "lzw_png12.bin", lzw(predictorParams(12)) },
        { "flate_png10.bin", flate(predictorParams(10)) },
        { "flate_png11.bin", flate(predictorParams(11)) },
        { "flate_png12.bin", flate(predictorParams(12)) },
        { "flate_png13.bin", flate(predictorParams(13)) },
        { "flate_png14.bin", flate(predictorParams(14)) },
        { "flate_png15.bin", flate(predictorParams(15)) },
        { "flate_tiff8.bin", flate(predictorParams(2)) },
        { "flate_tiff16.bin", flate(predictorParams(2, 20, 16)) },
        { "ascii85.bin", [](auto d) { return decodeAscii85(d); } },
        { "asciihex.bin", [](auto d) { return decodeAsciiHex(d); } },
        { "runlength.bin", [](auto d) { return decodeRunLength(d); } },
    };
    const auto sample = readFixture("engine/filters/sample.bin");
    // Each decoder must also report its data as whole. Correct bytes with the truncated flag set
    // would still be a failure.
    for (const auto& [file, decode] : cases) {
        const auto encoded = readFixture("engine/filters/" + file);
        const FilterOutput out = decode(encoded);
        EXPECT_EQ(out.bytes, sample) << file;
        EXPECT_FALSE(out.truncated) << file;
    }
}

// Decoding with the wrong setting reads a code at the wrong width once the table nears 512
// entries. From there the bit positions no longer line up, and a code turns up that has no table
// entry yet. Both mismatched pairings must therefore throw instead of returning plausible bytes.
TEST(FilterCodecs, LzwEarlyChangeMatters)
{
    // The sample's codes cross 512 entries, where the two settings change width one code apart.
    const auto sample = readFixture("engine/filters/sample.bin");
    FilterParameters early0;
    early0.earlyChange = 0;
    FilterParameters early2; // any value but the integer 0 means 1
    early2.earlyChange = 2;
    EXPECT_EQ(decodeLzw(readFixture("engine/filters/lzw_early1.bin"), early2).bytes, sample);
    testing::expectFailure<CosParseException>([&] { (void)decodeLzw(readFixture("engine/filters/lzw_early1.bin"), early0); }, "LZWDecode: code referenced before it was defined");
    testing::expectFailure<CosParseException>([&] { (void)decodeLzw(readFixture("engine/filters/lzw_early0.bin"), early2); }, "LZWDecode: code referenced before it was defined");
    // The worked example of ISO 32000-1, 7.4.4.2: 45 45 45 45 45 65 45 45 45 66.
    const std::vector<std::uint8_t> example { 0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01 };
    // The 9-bit codes are 256 (clear), 45, 258, 258, 65, 259, 66, 257 (end). The first 258 arrives
    // while that entry is still being built, so the decoder must form it from the previous string
    // plus its own first byte: 45 45. Code 259 then stands for 45 45 45.
    EXPECT_EQ(decodeLzw(example, {}).bytes,
        (std::vector<std::uint8_t> { 0x2D, 0x2D, 0x2D, 0x2D, 0x2D, 0x41, 0x2D, 0x2D, 0x2D, 0x42 }));
}

TEST(FilterCodecs, TextFilterEdgeCases)
{
    // Input and expected text are std::string because some cases contain zero bytes, which would
    // end a plain C string early.
    struct Case {
        const char* name;
        Decoder decode;
        std::string input;
        std::string expected;
    };
    const Decoder hex = [](auto d) { return decodeAsciiHex(d); };
    const Decoder a85 = [](auto d) { return decodeAscii85(d); };
    const Decoder rl = [](auto d) { return decodeRunLength(d); };
    // Traces: a lone hex digit 7 is completed with 0 to 0x70. In "87cURDZ" five characters give
    // "Hell" and the remaining two give "o". "uuuuu" is 85^5 - 1 = 4437053124, and taking away
    // 2^32 leaves 0x08780EC4. Run length 0x02 copies three bytes, and 0xFE repeats the next byte
    // 257 - 254 = 3 times. Length 0x05 promises six bytes, but the two present are kept.
    const std::vector<Case> cases = {
        { "hex word", hex, "48656C6C6F>", "Hello" },
        { "hex lone digit", hex, "7>", std::string(1, '\x70') },
        { "hex white space and lower case", hex, std::string("4\n8 6\t5\r\x0c 6c") + '\0' + "6c6f", "Hello" },
        { "hex end mark stops", hex, "41>zz", "A" },
        { "a85 word with final group", a85, "87cURDZ~>", "Hello" },
        { "a85 z", a85, "z~>", std::string(4, '\0') },
        { "a85 tilde without >", a85, "87cURDZ~garbage", "Hello" },
        { "a85 no end mark", a85, "87cURDZ", "Hello" },
        { "a85 overflowing group keeps low 32 bits", a85, "uuuuu~>", "\x08\x78\x0E\xC4" },
        { "rl literal and repeat", rl,
            "\x02"
            "abc\xFEx\x80",
            "abcxxx" },
        { "rl literal cut short", rl,
            "\x05"
            "ab",
            "ab" },
        { "rl repeat without byte", rl,
            "\x01"
            "ab\xFE",
            "ab" },
    };
    for (const auto& c : cases) {
        const FilterOutput out = c.decode(bytesOf(c.input));
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), c.expected) << c.name;
    }
}

TEST(FilterCodecs, MalformedDataFailsWithItsMessage)
{
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* message;
    };
    // "87cURD" leaves one character after a full group, too little to hold a byte. The 'z'
    // shorthand stands for a whole group and is refused after two characters of another one. 'v'
    // is the first character past 'u', the highest ASCII85 digit.
    const std::vector<Case> cases = {
        { "hex letter G", [] { decodeAsciiHex(bytesOf("4G")); }, "invalid character in ASCIIHexDecode data" },
        { "a85 lone digit", [] { decodeAscii85(bytesOf("87cURD~>")); }, "truncated ASCII85Decode data" },
        { "a85 z inside group", [] { decodeAscii85(bytesOf("87z~>")); }, "invalid character in ASCII85Decode data" },
        { "a85 byte above u", [] { decodeAscii85(bytesOf("87cvR~>")); }, "invalid character in ASCII85Decode data" },
        { "lzw undefined code",
            [] {
                // The first nine bits, 100000010, are code 258. That is the first free table
                // entry, and no earlier code has filled it.
                decodeLzw(std::vector<std::uint8_t> { 0x81, 0x00 }, {});
            },
            "LZWDecode: code referenced before it was defined" },
        { "flate garbage", [] { decodeFlate(bytesOf("not zlib data at all"), {}); }, "invalid Flate data" },
    };
    for (const auto& c : cases) {
        // Each case has its own try block, so one that fails to throw is reported by name and the
        // rest still run.
        try {
            c.run();
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const CosParseException& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name;
        }
    }
}

// Within this namespace the name hides zlib's own compress, so calls here take and return vectors.
// The check uses EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& plain)
{
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

TEST(FilterCodecs, TruncatedFlateIsFlaggedNotPassedOffAsWhole)
{
    std::vector<std::uint8_t> plain(100000);
    // Varied bytes keep the packed stream long enough that cutting it in half removes real data
    // and not just the trailer.
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<std::uint8_t>(i * 31 / 7);
    const auto packed = compress(plain);
    const FilterOutput whole = inflateZlib(packed);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(whole.bytes, plain);

    const std::vector<std::uint8_t> cut(
        packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    const FilterOutput partial = inflateZlib(cut);
    EXPECT_TRUE(partial.truncated);
    // This must stop the test on failure: the comparison below walks the expected bytes for the
    // length of the partial output and would read past their end if that output were longer.
    ASSERT_LT(partial.bytes.size(), plain.size());
    // What was decoded before the cut must be an exact prefix of the original.
    EXPECT_TRUE(std::equal(partial.bytes.begin(), partial.bytes.end(), plain.begin()));

    // Only the Adler-32 trailer missing: all data, still not a whole stream.
    const std::vector<std::uint8_t> noChecksum(packed.begin(), packed.end() - 4);
    EXPECT_TRUE(inflateZlib(noChecksum).truncated);
    // Empty input counts as truncated, not as an error and not as a complete empty stream.
    EXPECT_TRUE(inflateZlib({}).truncated);

    // A complete stream whose Adler-32 is wrong was dropped whole ("incorrect data check"); other
    // readers show it. Its data comes back, flagged so that writers keep the stored bytes.
    std::vector<std::uint8_t> badChecksum = packed;
    // XOR with a non-zero value is certain to change the byte, whatever the checksum was.
    badChecksum.back() ^= 0x5A;
    const FilterOutput checked = inflateZlib(badChecksum);
    EXPECT_TRUE(checked.truncated);
    EXPECT_EQ(checked.bytes, plain);
    // Damage inside the deflate data itself still fails.
    std::vector<std::uint8_t> badBlock = packed;
    // Bytes 0 and 1 are the zlib header, so byte 2 starts the first deflate block. With its low
    // bits all set, the two-bit block type is 3, which is reserved, and zlib reports "invalid
    // block type".
    badBlock[2] = 0xFF;
    testing::expectFailure<CosParseException>([&] { (void)inflateZlib(badBlock); }, "invalid Flate data: invalid block type");
}

TEST(FilterCodecs, DecompressionBombStopsAtTheCap)
{
    // 64 MiB of zeros pack into about 64 KiB; a 1 MiB cap must stop it long before.
    const std::vector<std::uint8_t> zeros(std::size_t { 64 } << 20, 0);
    const auto bomb = compress(zeros);
    // Makes sure the input itself is far below the cap, so a refusal can come only from the size
    // of the output.
    ASSERT_LT(bomb.size(), std::size_t { 100 } << 10);
    const DecodeLimits limits { std::size_t { 1 } << 20 };
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        { "flate", [&] { inflateZlib(bomb, limits); } },
        { "runlength",
            [&] {
                // 257 - 0x81 = 128 zeros a pair, so 10,000 pairs ask for 1,280,000 bytes, above
                // the cap of 1,048,576. The ASCII85 case does the same with 300,000 'z' characters
                // of four bytes each, 1,200,000 in all.
                std::vector<std::uint8_t> runs;
                for (int i = 0; i < 10000; ++i)
                    runs.insert(runs.end(), { 0x81, 0x00 }); // 128 zeros each
                decodeRunLength(runs, limits);
            } },
        { "ascii85", [&] { decodeAscii85(std::vector<std::uint8_t>(300000, 'z'), limits); } },
    };
    for (const auto& [name, run] : cases) {
        try {
            run();
            ADD_FAILURE() << name << " exceeded the cap";
        } catch (const CosParseException& e) {
            EXPECT_THAT(e.what(), HasSubstr("decoded stream too large")) << name;
        }
    }
    // Exactly at the cap is still allowed.
    const std::vector<std::uint8_t> exact(std::size_t { 1 } << 20, 7);
    EXPECT_EQ(inflateZlib(compress(exact), limits).bytes.size(), exact.size());
}

} // namespace
} // namespace pdf
