#pragma once

#include <span>

#include "pdf_cos/cos_bytes.h"
#include "pdf_document/image.h"

namespace pdf {

// New files of one page per image, each page exactly the size of its image at the resolution.
class PdfImageDocument {
public:
    // One page per image in order, pixel size × 72 / dpi points, the image filling the page. No
    // images, or a dpi that is not positive, is an ArgumentError.
    [[nodiscard]] static Bytes fromImages(std::span<const PdfEmbeddableImage> images, double dpi);
    // Each JPEG or PNG file decoded in order (the first that fails ends the call with its error),
    // then `fromImages`.
    [[nodiscard]] static Bytes fromImageBytes(std::span<const ByteView> imageBytes, double dpi);
};

} // namespace pdf
