// Guards: predictor rows undone with the wrong neighbour, and hostile /Columns, /Colors or depths overflowing rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/stream_filters.h"

namespace pdf {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// With the defaults of one colour and 8 bits, a row holds as many bytes as it has columns. PNG
// rows carry one tag byte more in the input.
FilterParameters params(std::int64_t predictor, std::int64_t columns, std::int64_t colors = 1, std::int64_t bits = 8)
{
    FilterParameters p;
    p.predictor = predictor;
    p.columns = columns;
    p.colors = colors;
    p.bitsPerComponent = bits;
    return p;
}

TEST(FilterPredictor, RowsUndoneByTagAndPredictor)
{
    struct Case {
        const char* name;
        FilterParameters p;
        Bytes input;
        Bytes expected;
    };
    // In PNG rows the tag selects the method, whatever predictor from 10 up was given: the "up"
    // case starts with a row tagged 0. The average case gives 1 + (0 + 10) / 2 = 6, then 1 + (6 +
    // 20) / 2 = 14. TIFF rows have no tag and add the same colour of the pixel to the left: 200 +
    // 100 = 300 wraps to 44. An incomplete PNG row is dropped, while the short TIFF row 5 5 comes
    // back unchanged.
    const std::vector<Case> cases = {
        { "predictor 1 leaves bytes", params(1, 3), { 1, 2, 3, 4 }, { 1, 2, 3, 4 } },
        { "up adds the previous row", params(12, 3), { 0, 1, 2, 3, 2, 10, 10, 10 }, { 1, 2, 3, 11, 12, 13 } },
        { "sub adds the left pixel", params(11, 2, 2), { 1, 1, 2, 3, 4 }, { 1, 2, 4, 6 } },
        { "average of left and up", params(13, 2), { 0, 10, 20, 3, 1, 1 }, { 10, 20, 6, 14 } },
        // Paeth: left 10, up 10, up-left 10 -> left wins the tie.
        { "paeth prefers left on ties", params(14, 2), { 0, 10, 10, 4, 0, 5 }, { 10, 10, 10, 15 } },
        { "undefined value 5 is read as PNG", params(5, 2), { 0, 7, 8, 2, 1, 1 }, { 7, 8, 8, 9 } },
        { "incomplete last PNG row dropped", params(10, 2), { 0, 1, 2, 0, 3 }, { 1, 2 } },
        { "tiff 8 bits", params(2, 3), { 1, 1, 1, 5, 5 }, { 1, 2, 3, 5, 5 } },
        { "tiff 8 bits modulo 256", params(2, 2), { 200, 100 }, { 200, 44 } },
        { "tiff 16 bits carries across bytes", params(2, 2, 1, 16), { 0x00, 0xFF, 0x00, 0x01 },
            { 0x00, 0xFF, 0x01, 0x00 } },
        { "tiff two colours", params(2, 2, 2), { 1, 2, 10, 20 }, { 1, 2, 11, 22 } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(applyPredictor(c.input, c.p), c.expected) << c.name;
    }
}

TEST(FilterPredictor, RefusesBadTagsDepthsAndOutOfRangeParameters)
{
    struct Case {
        const char* name;
        FilterParameters p;
        Bytes input;
        const char* message;
    };
    // Each bad value sits just past its range or far beyond it: tag 5 follows the last valid tag
    // 4, 33 colours follow 32, and 17 bits follow 16. For 2^62 columns, 2^62 * 32 * 16 = 2^71,
    // which wraps to 0 in 64 bits, so the columns must be checked before they are multiplied.
    const std::vector<Case> cases = {
        { "tag 5", params(12, 3), { 5, 1, 2, 3 }, "invalid PNG predictor filter byte 5" },
        { "tiff 4 bits", params(2, 4, 1, 4), { 1, 2 },
            "TIFF predictor with 4 bits per component is not supported yet" },
        { "columns 0", params(12, 0), { 0 }, "/Columns" },
        { "columns beyond 2^24", params(12, (std::int64_t { 1 } << 24) + 1), { 0 }, "/Columns" },
        // Without the bound, this product overflows 64 bits and yields a tiny row.
        { "columns near 2^62", params(12, std::int64_t { 1 } << 62, 32, 16), { 0 }, "/Columns" },
        { "colors 33", params(12, 1, 33), { 0 }, "/Colors" },
        { "negative colors", params(2, 1, -1), { 0 }, "/Colors" },
        { "bits 17", params(12, 1, 1, 17), { 0 }, "/BitsPerComponent" },
    };
    for (const auto& c : cases) {
        try {
            applyPredictor(c.input, c.p);
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const CosParseException& e) {
            // Matches part of the message, so the case fixes which parameter is blamed without
            // fixing the full wording.
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name;
        }
    }
}

// Columns, colours and bits are each at their highest accepted value, so nothing may be thrown:
// 2^24 * 32 * 16 = 2^33 bits, or 2^30 bytes a row. The 100 input bytes cannot fill one row, and
// the incomplete-row rule leaves an empty result.
TEST(FilterPredictor, WidestAllowedRowWithLittleDataGivesNothing)
{
    // 2^24 columns of 32 x 16-bit samples: a 1 GiB row. Fewer bytes than one row decode to nothing
    // instead of allocating the row.
    EXPECT_TRUE(applyPredictor(Bytes(100, 0), params(12, std::int64_t { 1 } << 24, 32, 16)).empty());
}

} // namespace
} // namespace pdf
