#pragma once

// The JPEG decoder and encoder the images pass of the optimiser needs. The engine has no codec of
// its own: the application hands one in (see PdfCompressionOptions).

#include <optional>

#include "pdf_cos/cos_bytes.h"

namespace pdf {

// 8-bit samples, row by row without padding: one byte per pixel for grey, three for RGB.
struct PdfRasterImage {
    int width = 0;
    int height = 0;
    int components = 0;
    Bytes samples;
};

class PdfJpegCodec {
public:
    virtual ~PdfJpegCodec() = default;
    // The frame as `components` (1 or 3) channels, or none when it does not decode to an image.
    [[nodiscard]] virtual std::optional<PdfRasterImage> decode(ByteView jpeg, int components) const = 0;
    // A baseline JPEG file of the samples at the quality (1..100), without EXIF data.
    [[nodiscard]] virtual Bytes encode(const PdfRasterImage& image, int quality) const = 0;
};

} // namespace pdf
