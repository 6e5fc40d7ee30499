#pragma once

// JPEG and PNG file bytes prepared as PDF image XObjects: JPEG passes through unchanged as
// DCTDecode (only its marker segments are read), PNG is decoded to 8-bit gray or RGB samples,
// recompressed with Flate, and its transparency becomes a soft mask.

#include <memory>
#include <optional>
#include <string>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_add_object.h"

namespace pdf {

struct JpegInfo {
    int width = 0;
    int height = 0;
    // Colour components of the frame header.
    int components = 0;
};

// The first start-of-frame header's size and components. ArgumentError "not a JPEG (missing SOI
// marker)", "CMYK JPEGs are not supported for embedding" or "no JPEG start-of-frame marker found".
[[nodiscard]] JpegInfo readJpegInfo(ByteView bytes);

class PdfEmbeddableImage {
public:
    // PNG when PngImage::isPng holds, JPEG when there are more than two bytes starting FF D8,
    // otherwise ArgumentError "unrecognized image format (expected JPEG or PNG)".
    [[nodiscard]] static PdfEmbeddableImage decode(ByteView bytes);
    [[nodiscard]] static PdfEmbeddableImage jpeg(ByteView bytes);
    [[nodiscard]] static PdfEmbeddableImage png(ByteView bytes);

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    // "DeviceGray" or "DeviceRGB".
    [[nodiscard]] const std::string& colorSpace() const { return colorSpace_; }
    // "DCTDecode" or "FlateDecode".
    [[nodiscard]] const std::string& filter() const { return filter_; }
    // The stored samples: the JPEG file itself, or the zlib-compressed PNG samples.
    [[nodiscard]] const CosBytes& data() const { return data_; }
    [[nodiscard]] bool hasSoftMask() const { return softMask_.has_value(); }
    // The entries describing the samples (ColorSpace, BitsPerComponent, Filter), as a new dictionary.
    [[nodiscard]] std::shared_ptr<CosDictionary> imageEntries() const;

    // A new image XObject stream over the stored data, not yet stored: the caller adds it. With a
    // soft mask, the mask stream is first stored through `addObject` (again on every call, as a new
    // stream) and its reference becomes /SMask.
    [[nodiscard]] std::shared_ptr<CosStream> toXObject(const PdfAddObject& addObject) const;

private:
    PdfEmbeddableImage(int width, int height, std::string colorSpace, std::string filter, CosBytes data,
        std::optional<CosBytes> softMask);

    int width_;
    int height_;
    std::string colorSpace_;
    std::string filter_;
    CosBytes data_;
    // The zlib-compressed alpha plane.
    std::optional<CosBytes> softMask_;
};

} // namespace pdf
