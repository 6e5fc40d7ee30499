/*
 * Reverses the TIFF and PNG row predictors that filter parameters can declare over decoded data.
 * applyPredictor picks the scheme: a predictor of 1 or less leaves the data alone, 2 adds up
 * samples in place, and any higher value reads a tag byte before each row and writes the rows to a
 * new buffer. Both schemes take their sizes from rowGeometry, which throws on parameters out of
 * range. predictorRowsWhole tells whether data ends on a row boundary, and
 * undoPngPredictorKeepingPartialRow also decodes a short last row, which applyPredictor leaves out
 * of PNG output.
 */
#include <cstdlib>
#include <string>

#include "filters/filter_output_buffer.h"
#include "filters/filter_decoders.h"

namespace pdf {
namespace {

// rowBytes leaves out the PNG tag byte. pixelBytes is the distance back to the left neighbour,
// rounded up so that it is at least 1: ten columns of one 1-bit colour give rowBytes 2 and
// pixelBytes 1.
struct RowGeometry {
    std::size_t rowBytes;
    std::size_t pixelBytes;
};

// Both bounds are inclusive. Refusing zero matters as much as the upper limit, because row sizes
// built from these values are used as divisors.
void checkRange(std::int64_t value, std::int64_t max, const char* name)
{
    if (value < 1 || value > max) {
        detail::throwFilterError(std::string("predictor ") + name + " " + std::to_string(value) + " out of range");
    }
}

// Row sizes are computed in 64 bits from bounded parameters, so no product can overflow.
RowGeometry rowGeometry(const FilterParameters& params)
{
    checkRange(params.colors, kMaxPredictorColors, "/Colors");
    checkRange(params.bitsPerComponent, kMaxPredictorBitsPerComponent, "/BitsPerComponent");
    checkRange(params.columns, kMaxPredictorColumns, "/Columns");
    const std::uint64_t pixelBits = static_cast<std::uint64_t>(params.colors * params.bitsPerComponent);
    const std::uint64_t rowBits = pixelBits * static_cast<std::uint64_t>(params.columns);
    return RowGeometry { static_cast<std::size_t>((rowBits + 7) / 8), static_cast<std::size_t>((pixelBits + 7) / 8) };
}

void undoTiff(Bytes& data, const RowGeometry& row, std::int64_t bitsPerComponent)
{
    // The loops below add whole bytes or byte pairs; narrower samples share bytes, where a carry
    // would spill into the neighbour. The refusal comes before any byte is changed.
    if (bitsPerComponent != 8 && bitsPerComponent != 16) {
        detail::throwFilterError(
            "TIFF predictor with " + std::to_string(bitsPerComponent) + " bits per component is not supported yet");
    }
    // Rounding down leaves the bytes of an incomplete last row as they came.
    const std::size_t rows = data.size() / row.rowBytes;
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t* line = data.data() + r * row.rowBytes;
        if (bitsPerComponent == 8) {
            // The first pixel has no left neighbour and stands as it is. The loop must run
            // upwards, since it adds the already decoded pixel: 10, 5, 5 with one-byte pixels
            // becomes 10, 15, 20.
            for (std::size_t i = row.pixelBytes; i < row.rowBytes; ++i) {
                line[i] = static_cast<std::uint8_t>(line[i] + line[i - row.pixelBytes]);
            }
            continue;
        }
        // Samples are big-endian pairs, added as one number so that the carry reaches the high
        // byte: 00 FF plus a left sample of 00 02 gives 01 01. The casts drop anything above 16
        // bits, so sums wrap.
        for (std::size_t i = row.pixelBytes; i + 1 < row.rowBytes; i += 2) {
            const unsigned left = (line[i - row.pixelBytes] << 8) | line[i - row.pixelBytes + 1];
            const unsigned sample = ((line[i] << 8) | line[i + 1]) + left;
            line[i] = static_cast<std::uint8_t>(sample >> 8);
            line[i + 1] = static_cast<std::uint8_t>(sample);
        }
    }
}

// Returns the neighbour nearest to left + up - upLeft, with ties going to left, then up. For 10,
// 20 and 15 the estimate is 15, the distances are 5, 5 and 0, and upLeft wins. The arguments are
// ints because the estimate can fall below 0 or exceed 255.
std::uint8_t paeth(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return static_cast<std::uint8_t>(left);
    }
    return static_cast<std::uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// Decodes one row, or the start of one when rowBytes is shortened by the caller. prior must hold
// at least as many decoded bytes as the row, and out is read back through left, so the loops run
// upwards.
void undoPngRow(
    std::uint8_t tag, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior, const RowGeometry& row)
{
    const std::size_t n = row.rowBytes;
    const std::size_t bpp = row.pixelBytes;
    // Bytes of the first pixel have nothing to their left, so those neighbours count as 0.
    auto left = [&](std::size_t i) -> int { return i >= bpp ? out[i - bpp] : 0; };
    auto upLeft = [&](std::size_t i) -> int { return i >= bpp ? prior[i - bpp] : 0; };
    switch (tag) {
    case 0:
        std::copy(in, in + n, out);
        return;
    case 1:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + left(i));
        return;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + prior[i]);
        return;
    case 3:
        // The sum is halved as an int, before any narrowing: 200 and 100 average to 150, where a
        // byte sum would have wrapped.
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + (left(i) + prior[i]) / 2);
        return;
    case 4:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + paeth(left(i), prior[i], upLeft(i)));
        return;
    default:
        detail::throwFilterError("invalid PNG predictor filter byte " + std::to_string(tag));
    }
}

Bytes undoPng(const Bytes& data, const RowGeometry& row, bool keepPartialRow = false)
{
    const std::size_t rows = data.size() / (row.rowBytes + 1);
    const std::size_t tail = data.size() % (row.rowBytes + 1);
    // A tail of one byte is a lone tag without samples and is ignored. With 40-byte rows, 2463
    // bytes make 60 rows and a tail of 3, so partial is 2.
    const std::size_t partial = keepPartialRow && tail > 1 ? tail - 1 : 0;
    Bytes out(rows * row.rowBytes + partial);
    // Stands in for the row above the first one; it is allocated only when a row will be decoded.
    const Bytes zeros(rows > 0 || partial > 0 ? row.rowBytes : 0, 0);
    // The loop goes one turn past the whole rows for the partial one; a length of 0 ends it there.
    for (std::size_t r = 0; r <= rows; ++r) {
        const std::size_t length = r < rows ? row.rowBytes : partial;
        if (length == 0) {
            break;
        }
        const std::uint8_t* in = data.data() + r * (row.rowBytes + 1);
        std::uint8_t* line = out.data() + r * row.rowBytes;
        // The row above is taken from the decoded output, not from the input, so rows must be
        // undone from top to bottom.
        const std::uint8_t* prior = r == 0 ? zeros.data() : line - row.rowBytes;
        undoPngRow(in[0], in + 1, line, prior, RowGeometry { length, row.pixelBytes });
    }
    return out;
}

} // namespace

Bytes undoPngPredictorKeepingPartialRow(const Bytes& data, const FilterParameters& params)
{
    return undoPng(data, rowGeometry(params), true);
}

// Empty data counts as whole. Parameters out of range throw instead of giving false, but only when
// a predictor is in use.
bool predictorRowsWhole(std::size_t size, const FilterParameters& params)
{
    if (params.predictor <= 1) {
        return true;
    }
    const RowGeometry row = rowGeometry(params);
    // Only PNG rows carry the extra tag byte.
    return size % (params.predictor == 2 ? row.rowBytes : row.rowBytes + 1) == 0;
}

Bytes applyPredictor(Bytes data, const FilterParameters& params)
{
    if (params.predictor <= 1) {
        return data;
    }
    const RowGeometry row = rowGeometry(params);
    if (params.predictor == 2) {
        undoTiff(data, row, params.bitsPerComponent);
        return data;
    }
    return undoPng(data, row);
}

} // namespace pdf
