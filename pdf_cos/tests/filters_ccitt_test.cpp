// Guards the CCITT fax filter: rows libtiff encoded (G3 one- and two-dimensional, G4, with and
// without EOLs, byte-aligned) must decode to the bitmap they came from; damage ends decoding at the
// damaged row; /Rows completes with white; sizes the file states stay within the decode limit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos_test_support.h"
#include "filters/ccitt_decoder.h"
#include "fixture_files.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/stream_filters.h"

namespace pdf {
namespace {

using testing::readFixture;

struct Bitmap {
    std::int64_t width = 0;
    std::int64_t height = 0;
    Bytes bits; // rows padded to bytes, 1 = black
    [[nodiscard]] std::size_t rowBytes() const { return static_cast<std::size_t>((width + 7) / 8); }
    [[nodiscard]] Bytes rows(std::size_t first, std::size_t count) const
    {
        return Bytes(bits.begin() + static_cast<std::ptrdiff_t>(first * rowBytes()),
            bits.begin() + static_cast<std::ptrdiff_t>((first + count) * rowBytes()));
    }
};

// A binary PBM ("P4") as the fixture script writes it: one header line of size, no comments.
Bitmap readPbm(const std::string& name)
{
    const Bytes file = readFixture("engine/ccitt/" + name);
    const std::string text(file.begin(), file.end());
    Bitmap bitmap;
    const std::size_t sizeLine = text.find('\n') + 1;
    const std::size_t dataStart = text.find('\n', sizeLine) + 1;
    const std::string size = text.substr(sizeLine, dataStart - sizeLine);
    bitmap.width = std::stoll(size);
    bitmap.height = std::stoll(size.substr(size.find(' ')));
    bitmap.bits.assign(file.begin() + static_cast<std::ptrdiff_t>(dataStart), file.end());
    return bitmap;
}

// The image as the filter gives it with BlackIs1 false: 0 is black, bits past the width 0.
Bytes withBlackAsZero(const Bitmap& bitmap)
{
    Bytes out = bitmap.bits;
    const auto padding = static_cast<int>(bitmap.rowBytes() * 8 - static_cast<std::size_t>(bitmap.width));
    const auto keep = static_cast<std::uint8_t>(0xFF << padding);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(~out[i]);
        if ((i + 1) % bitmap.rowBytes() == 0) {
            out[i] &= keep;
        }
    }
    return out;
}

struct Parameters {
    std::optional<std::int64_t> k;
    std::optional<std::int64_t> columns;
    std::optional<std::int64_t> rows;
    bool blackIs1 = false;
    bool encodedByteAlign = false;
};

CosStream faxStream(const Bytes& data, const std::optional<Parameters>& parameters)
{
    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Filter", std::make_shared<CosName>("CCITTFaxDecode"));
    if (parameters) {
        auto decodeParms = std::make_shared<CosDictionary>();
        const auto setInteger = [&](const char* key, const std::optional<std::int64_t>& value) {
            if (value) {
                decodeParms->set(key, std::make_shared<CosInteger>(*value));
            }
        };
        setInteger("K", parameters->k);
        setInteger("Columns", parameters->columns);
        setInteger("Rows", parameters->rows);
        if (parameters->blackIs1) {
            decodeParms->set("BlackIs1", CosBoolean::of(true));
        }
        if (parameters->encodedByteAlign) {
            decodeParms->set("EncodedByteAlign", CosBoolean::of(true));
        }
        dictionary->set("DecodeParms", decodeParms);
    }
    return CosStream(dictionary, data);
}

Bytes decodeFax(const Bytes& data, const std::optional<Parameters>& parameters, DecodeLimits limits = {})
{
    StreamDecodeOptions options;
    options.limits = limits;
    return decodeStream(faxStream(data, parameters), options).toVector();
}

TEST(FiltersCcitt, LibtiffEncodingsDecodeToTheirBitmap)
{
    const Bitmap bitmap = readPbm("bitmap.pbm");
    struct Case {
        std::string file;
        std::int64_t k;
        bool encodedByteAlign;
    };
    for (const Case& c : std::vector<Case> {
             { "g3_1d.bin", 0, false },
             { "g3_1d_noeol.bin", 0, false },
             { "g3_1d_fill.bin", 0, true },
             { "g3_1d_fill.bin", 0, false },
             { "g3_2d.bin", 2, false },
             { "g4.bin", -1, false },
         }) {
        SCOPED_TRACE(c.file);
        const Bytes data = readFixture("engine/ccitt/" + c.file);
        Parameters parameters { c.k, bitmap.width, std::nullopt, true, c.encodedByteAlign };
        EXPECT_EQ(decodeFax(data, parameters), bitmap.bits);
        // With BlackIs1 false, 1 bits are white and the bits past the width stay 0.
        parameters.blackIs1 = false;
        EXPECT_EQ(decodeFax(data, parameters), withBlackAsZero(bitmap));
    }

    // No parameters at all: one-dimensional rows of 1728 pixels.
    const Bitmap fax = readPbm("fax1728.pbm");
    EXPECT_EQ(decodeFax(readFixture("engine/ccitt/fax1728_g3.bin"), std::nullopt), withBlackAsZero(fax));
    // The abbreviation names the same filter.
    auto abbreviated = faxStream(readFixture("engine/ccitt/fax1728_g3.bin"), std::nullopt);
    abbreviated.dictionary()->set("Filter", std::make_shared<CosName>("CCF"));
    EXPECT_EQ(decodeStream(abbreviated).toVector(), withBlackAsZero(fax));
}

TEST(FiltersCcitt, RowsCompletionAndDamagedRows)
{
    const Bitmap bitmap = readPbm("bitmap.pbm");
    const Bytes g4 = readFixture("engine/ccitt/g4.bin");
    const Bytes white(bitmap.rowBytes(), 0x00);

    // Fewer rows asked for than the data holds: exactly those rows.
    EXPECT_EQ(decodeFax(g4, Parameters { -1, bitmap.width, 10, true, false }), bitmap.rows(0, 10));
    // More: the data's rows, then white ones.
    Bytes completed = bitmap.bits;
    for (int i = 0; i < 36; ++i) {
        completed.insert(completed.end(), white.begin(), white.end());
    }
    EXPECT_EQ(decodeFax(g4, Parameters { -1, bitmap.width, 100, true, false }), completed);

    // A code that cannot start a row, right after the EOL of row 7: rows 1 to 6, then white rows
    // up to /Rows when it is given.
    Bytes damaged = readFixture("engine/ccitt/g3_1d.bin");
    std::size_t bit = 0;
    const auto bitAt = [&](std::size_t at) { return (damaged[at / 8] >> (7 - at % 8)) & 1; };
    for (int eol = 0; eol < 7; ++bit) {
        int zeros = 0;
        while (!bitAt(bit)) {
            ++zeros;
            ++bit;
        }
        eol += zeros >= 11 ? 1 : 0;
    }
    for (std::size_t at = bit; at < bit + 9; ++at) {
        const auto mask = static_cast<std::uint8_t>(0x80 >> (at % 8));
        damaged[at / 8] = static_cast<std::uint8_t>(at == bit + 8 ? damaged[at / 8] | mask : damaged[at / 8] & ~mask);
    }
    EXPECT_EQ(decodeFax(damaged, Parameters { 0, bitmap.width, std::nullopt, true, false }), bitmap.rows(0, 6));
    Bytes six = bitmap.rows(0, 6);
    for (int i = 6; i < 64; ++i) {
        six.insert(six.end(), white.begin(), white.end());
    }
    EXPECT_EQ(decodeFax(damaged, Parameters { 0, bitmap.width, 64, true, false }), six);
}

TEST(FiltersCcitt, SizesStayWithinTheDecodeLimit)
{
    // /Rows 1000000000 with nothing but white-row completion behind it.
    testing::expectFailure<CosParseException>(
        [] { (void)decodeFax(Bytes {}, Parameters { 0, std::nullopt, 1'000'000'000, false, false }); },
        "decoded stream too large");
    // One bit per two-dimensional row (vertical mode 0): 1 KiB of data, 8,192 rows of 216 bytes.
    DecodeLimits oneMebibyte;
    oneMebibyte.maxDecodedBytes = std::size_t { 1 } << 20;
    const Bytes ones(1024, 0xFF);
    testing::expectFailure<CosParseException>(
        [&] { (void)decodeFax(ones, Parameters { -1, std::nullopt, std::nullopt, false, false }, oneMebibyte); },
        "decoded stream too large");
    EXPECT_EQ(decodeFax(Bytes(512, 0xFF), Parameters { -1, std::nullopt, std::nullopt, false, false }, oneMebibyte),
        Bytes(std::size_t { 4096 } * 216, 0xFF));
    for (const std::int64_t columns : { std::int64_t { 0 }, std::int64_t { -5 }, kMaxCcittColumns + 1 }) {
        testing::expectFailure<CosParseException>(
            [&] { (void)decodeFax(ones, Parameters { 0, columns, std::nullopt, false, false }); },
            "invalid CCITTFaxDecode /Columns " + std::to_string(columns));
    }
}

// The decoder never fails on the data: garbage, cut-off rows and odd widths give rows or nothing.
TEST(FiltersCcitt, GarbageNeverFailsAndEdgeWidths)
{
    std::uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        Bytes data(static_cast<std::size_t>(round * 7 % 300));
        for (auto& byte : data) {
            seed = seed * 1103515245 + 12345;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
        const std::int64_t k = round % 3 - 1;
        const std::int64_t columns = 1 + round * 37 % 3000;
        CcittDecoder decoder(round % 2 == 0, round % 5 == 0, columns, data, k, round % 4 == 0 ? 20 : 0);
        const Bytes out = decoder.decode();
        EXPECT_EQ(out.size() % decoder.rowBytes(), 0U);
        if (round % 4 == 0) {
            EXPECT_EQ(out.size(), 20 * decoder.rowBytes());
        }
    }

    // Columns 10, BlackIs1 false: 2 bytes a row, the last 6 bits 0. One-dimensional white 10 (00111)
    // is a whole white row.
    EXPECT_EQ(decodeFax(Bytes { 0b00111001, 0b11000000 }, Parameters { 0, 10, std::nullopt, false, false }),
        (Bytes { 0xFF, 0xC0, 0xFF, 0xC0 }));
    // A run longer than the row (white 63 in a row of 10) is cut at the row's end.
    EXPECT_EQ(decodeFax(Bytes { 0b00110100 }, Parameters { 0, 10, std::nullopt, true, false }), (Bytes { 0x00, 0x00 }));
}

} // namespace
} // namespace pdf
