#pragma once

// The optimiser's JPEG codec over Qt's image plugin.

#include "pdf_document/pdf_jpeg_codec.h"

namespace app {

class QtJpegCodec final : public pdf::PdfJpegCodec {
public:
    // EXIF orientation is not applied: the samples are the frame as stored.
    [[nodiscard]] std::optional<pdf::PdfRasterImage> decode(pdf::ByteView jpeg, int components) const override;
    // Baseline, not progressive; Qt writes no EXIF data.
    [[nodiscard]] pdf::Bytes encode(const pdf::PdfRasterImage& image, int quality) const override;
};

} // namespace app
