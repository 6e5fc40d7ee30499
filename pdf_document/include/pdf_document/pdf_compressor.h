#pragma once

// The whole-document optimiser: a compact rewrite of a complete, unencrypted, unsigned file,
// followed by passes that drop unused resources, subset embedded fonts, recompress images and merge
// duplicate streams.
// Each pass is kept only when it makes the file strictly shorter; the result is never larger than
// the input.

#include <cstdint>
#include <memory>
#include <optional>

#include "pdf_cos/cos_bytes.h"
#include "pdf_document/pdf_jpeg_codec.h"

namespace pdf {

class PdfDocument;

struct PdfCompressionOptions {
    // Resolution images are reduced to; none leaves images alone.
    std::optional<double> targetDpi;
    // JPEG quality of recompressed colour images, 1..100.
    int jpegQuality = 85;
    // Decodes and encodes JPEG frames for the images pass. Without one, JPEG images are left as
    // they are and colour images are not re-encoded; grey Flate images still are.
    std::shared_ptr<const PdfJpegCodec> jpegCodec;

    // Lossless: compaction, pruning and merging only.
    [[nodiscard]] static PdfCompressionOptions normal() { return { std::nullopt, 85, nullptr }; }
    // Images reduced to 150 dpi, colour images as JPEG at quality 75.
    [[nodiscard]] static PdfCompressionOptions strong(std::shared_ptr<const PdfJpegCodec> codec)
    {
        return { 150.0, 75, std::move(codec) };
    }
};

struct PdfCompressionResult {
    // The new file, or a copy of the input when nothing made it shorter.
    Bytes bytes;
    std::int64_t sourceSize = 0;
    // Never above `sourceSize`.
    std::int64_t optimizedSize = 0;
};

struct PdfResourceOptimizationStats {
    std::int64_t removedCount = 0;
};

struct PdfFontOptimizationStats {
    std::int64_t subsetCount = 0;
};

struct PdfImageOptimizationStats {
    std::int64_t replacedCount = 0;
};

class PdfCompressor {
public:
    // The document is only read: every pass works on documents reopened from bytes, so changes
    // the given document holds only in memory are not seen (an editor saves first).
    // ArgumentError for a quality outside 1..100 (RangeError), a target resolution outside
    // (0, 2400], an encrypted, partly loaded or signed document; StateError when the rewrite lost
    // or gained pages. Object-layer failures while compacting or reading back propagate.
    [[nodiscard]] static PdfCompressionResult optimize(const PdfDocument& document, const PdfCompressionOptions& options);
};

// The passes. Each changes the opened document's objects in memory and says how much it changed;
// none of them writes a file.

// Drops entries of resource dictionaries whose names nothing in the document uses.
PdfResourceOptimizationStats prunePdfResources(PdfDocument& document);
// Cuts the embedded programs of composite fonts with an identity encoding down to the glyphs the
// document's text shows (codes pooled over all fonts) and tags their names anew; programs of form
// fields, simple fonts and programs shared otherwise stay whole. The number of programs replaced.
PdfFontOptimizationStats subsetPdfFonts(PdfDocument& document);
// Points every reference to a later copy of an identical image, font program or ICC profile at
// the first copy; the number of copies redirected.
std::int64_t deduplicatePdfResources(PdfDocument& document);
// Reduces images to what their largest placement needs at `targetDpi` and re-encodes them (grey
// as Flate, colour as JPEG through `codec` when one is given) where that is shorter.
PdfImageOptimizationStats optimizePdfImages(PdfDocument& document, int jpegQuality, double targetDpi,
    const PdfJpegCodec* codec = nullptr);

} // namespace pdf
