/*
 * Turns a PngSpec into the bytes of a PNG file. encodePng writes the signature and header, then
 * compresses what pngScanlines returns; that function walks the passes, packs each row with
 * packRow and filters it with putFiltered against the row before it. The caller must supply
 * samples, palette and transparency that fit the colour type and depth. A caller that hands
 * encodePng its own compressed data bypasses the samples, while the header still comes from the
 * spec.
 */
#pragma once

// A PNG writer for the tests: any colour type and bit depth, Adam7 or not, every filter type used
// in turn, PLTE and tRNS on request. Its files are checked against an independent decoder
// (ImageMagick), so a fault here shows up as a disagreement rather than passing silently.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/cos_bytes.h"

namespace pdf::testing {

struct PngSpec {
    int width = 1;
    int height = 1;
    int colorType = 0;
    int depth = 8;
    bool interlaced = false;
    // width × height × channels sample values at the bit depth, rows top to bottom.
    std::vector<std::uint16_t> samples;
    // Raw PLTE bytes; when empty, no chunk is written.
    Bytes palette;
    // Without a value there is no tRNS chunk; an empty value still writes one, of length 0.
    std::optional<Bytes> transparency;
};

inline int pngChannels(int colorType)
{
    // Types 0 and 3 fall through to one channel: a grey value or a palette index.
    return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
}

namespace detail {

inline void putU32(Bytes& out, std::uint32_t value)
{
    // PNG integers are big-endian, so 258 becomes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

inline void putChunk(Bytes& out, const char* type, const Bytes& data)
{
    putU32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because the CRC covers the type and data but not the
    // length.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putU32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// The packed bytes of the pixels (x0 + k·dx, y) for k below `columns`.
inline Bytes packRow(const PngSpec& spec, int y, int x0, int dx, int columns)
{
    const int channels = pngChannels(spec.colorType);
    // Rounds up to whole bytes: three 4-bit samples are 12 bits and take 2 bytes. The zero fill
    // matters, since small samples are ORed in and the padding bits stay 0.
    Bytes row((static_cast<std::size_t>(columns) * channels * spec.depth + 7) / 8, 0);
    std::size_t bit = 0;
    for (int k = 0; k < columns; ++k) {
        const int x = x0 + k * dx;
        for (int c = 0; c < channels; ++c) {
            const std::uint16_t v = spec.samples[(static_cast<std::size_t>(y) * spec.width + x) * channels + c];
            if (spec.depth == 16) {
                row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
                row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
            } else if (spec.depth == 8) {
                row[bit / 8] = static_cast<std::uint8_t>(v);
            } else {
                // The leftmost sample takes the highest bits: at depth 2 the second sample starts
                // at bit 2 and is shifted by 8 - 2 - 2 = 4. Values must fit the depth or they
                // spill into the neighbour on the left.
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - spec.depth - bit % 8));
            }
            bit += static_cast<std::size_t>(spec.depth);
        }
    }
    return row;
}

inline int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    // Ties go to a, then b, and a decoder must break them the same way. With a = 50, b = 60, c =
    // 40, p is 70, the distances are 20, 10 and 30, and b is chosen.
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Appends the filter byte and the filtered row.
inline void putFiltered(Bytes& out, int type, const Bytes& row, const Bytes& prior, std::size_t distance)
{
    out.push_back(static_cast<std::uint8_t>(type));
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int a = i >= distance ? row[i - distance] : 0;
        const int b = prior[i];
        const int c = i >= distance ? prior[i - distance] : 0;
        const int predictor = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth(a, b, c) : 0;
        // The difference wraps modulo 256: 5 - 10 is stored as 251, and the decoder's addition
        // wraps back to 5.
        out.push_back(static_cast<std::uint8_t>(row[i] - predictor));
    }
}

} // namespace detail

// The filtered scanlines, before compression.
inline Bytes pngScanlines(const PngSpec& spec)
{
    struct Pass {
        int x0, dx, y0, dy;
    };
    const std::vector<Pass> passes = spec.interlaced
        ? std::vector<Pass> { { 0, 8, 0, 8 }, { 4, 8, 0, 8 }, { 0, 4, 4, 8 }, { 2, 4, 0, 4 }, { 0, 2, 2, 4 }, { 1, 2, 0, 2 },
              { 0, 1, 1, 2 } }
        : std::vector<Pass> { { 0, 1, 0, 1 } };
    // Bytes from one pixel to the next, as filters work on bytes: 16-bit RGB gives 6, a 1-bit
    // image gives 1.
    const std::size_t distance = std::max(1, (pngChannels(spec.colorType) * spec.depth + 7) / 8);
    Bytes out;
    // Runs on across passes, so the filter types keep cycling even when a pass has only a row or
    // two.
    int filter = 0;
    for (const Pass& pass : passes) {
        // A pass without pixels must add nothing, not even filter bytes.
        if (spec.width <= pass.x0 || spec.height <= pass.y0) {
            continue;
        }
        // Rounds up: width 9 with x0 = 0 and dx = 8 has the two columns 0 and 8.
        const int columns = (spec.width - pass.x0 + pass.dx - 1) / pass.dx;
        // Starts empty in each pass, so that the resize below gives the first row a prior row of
        // zeros.
        Bytes prior;
        for (int y = pass.y0; y < spec.height; y += pass.dy) {
            const Bytes row = detail::packRow(spec, y, pass.x0, pass.dx, columns);
            prior.resize(row.size(), 0);
            detail::putFiltered(out, filter++ % 5, row, prior, distance);
            prior = row;
        }
    }
    return out;
}

inline Bytes zlibCompressed(const Bytes& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    // Replaces the upper bound in size with the real length, which the resize then trims to.
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

// The whole file; the compressed data is split over two IDAT chunks.
inline Bytes encodePng(const PngSpec& spec, std::optional<Bytes> compressed = std::nullopt)
{
    Bytes out = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    Bytes header;
    detail::putU32(header, static_cast<std::uint32_t>(spec.width));
    detail::putU32(header, static_cast<std::uint32_t>(spec.height));
    header.insert(header.end(), { static_cast<std::uint8_t>(spec.depth), static_cast<std::uint8_t>(spec.colorType), 0, 0,
                                    static_cast<std::uint8_t>(spec.interlaced ? 1 : 0) });
    detail::putChunk(out, "IHDR", header);
    if (!spec.palette.empty()) {
        detail::putChunk(out, "PLTE", spec.palette);
    }
    if (spec.transparency) {
        detail::putChunk(out, "tRNS", *spec.transparency);
    }
    const Bytes data = compressed ? *compressed : zlibCompressed(pngScanlines(spec));
    // Seven bytes split into 3 and 4; a decoder has to join the chunks before inflating.
    const std::size_t half = data.size() / 2;
    detail::putChunk(out, "IDAT", Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(half)));
    detail::putChunk(out, "IDAT", Bytes(data.begin() + static_cast<std::ptrdiff_t>(half), data.end()));
    detail::putChunk(out, "IEND", {});
    return out;
}

} // namespace pdf::testing
