#pragma once

// The PNG reader of images for embedding: every colour type, bit depths 1 to 16, palettes, tRNS
// transparency and Adam7 interlacing, normalised to 8-bit gray or RGB samples and an alpha plane.

#include <cstdint>
#include <optional>

#include "pdf_cos/cos_bytes.h"

namespace pdf {

struct PngImage {
    // Larger images are refused before anything is allocated: the decoded samples of the largest
    // one allowed (RGB with alpha) stay near 100 MB.
    static constexpr std::uint64_t kMaxPixels = 25'000'000;

    int width = 0;
    int height = 0;
    // 1 (gray) or 3 (RGB).
    int channels = 0;
    // width × height × channels bytes, 8 bits per sample, rows top to bottom without padding.
    Bytes pixels;
    // width × height bytes, 255 opaque; absent when the image has no transparency.
    std::optional<Bytes> alpha;

    // More than 8 bytes, the first four 89 "PNG"; the rest of the signature is not looked at.
    [[nodiscard]] static bool isPng(ByteView bytes);
    // ArgumentError for a file it cannot read ("not a PNG (missing signature)", "truncated IHDR",
    // "invalid PNG dimensions", "unsupported PNG color type N", "unsupported PNG bit depth N", or
    // more than kMaxPixels pixels); damaged compressed data fails as inflateZlib fails. CRCs are not
    // checked, and rows missing from the data come out as zero samples.
    [[nodiscard]] static PngImage decode(ByteView bytes);
};

} // namespace pdf
