/*
 * Builds a PDF with one page per image, each page as large as its image at the given resolution.
 */
#include "pdf_document/pdf_image_document.h"

#include <vector>

#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/content_writer.h"
#include "pdf_document/pdf_new_document.h"

namespace pdf {

Bytes PdfImageDocument::fromImages(std::span<const PdfEmbeddableImage> images, double dpi)
{
    if (images.empty()) {
        throw ArgumentError("images", "provide at least one image", "[]");
    }
    // Written as a negation so that NaN is rejected too.
    if (!(dpi > 0)) {
        throw ArgumentError("dpi", "must be positive", shortestRealText(dpi));
    }
    PdfNewDocument document;
    for (const PdfEmbeddableImage& image : images) {
        // 300 pixels at 150 dpi give 300 * 72 / 150 = 144 points.
        const PdfPageSize size { image.width() * 72.0 / dpi, image.height() * 72.0 / dpi };
        ContentWriter writer;
        writer.save();
        // An image fills the unit square, so this scales it to the whole page.
        writer.concatMatrix(size.width, 0, 0, size.height, 0, 0);
        // addPage names images by their index, and each page gets one.
        writer.drawXObject("Im0");
        writer.restore();
        document.addPage(size, writer, std::span(&image, 1));
    }
    return document.build();
}

Bytes PdfImageDocument::fromImageBytes(std::span<const ByteView> imageBytes, double dpi)
{
    std::vector<PdfEmbeddableImage> images;
    images.reserve(imageBytes.size());
    for (const ByteView bytes : imageBytes) {
        images.push_back(PdfEmbeddableImage::decode(bytes));
    }
    return fromImages(images, dpi);
}

} // namespace pdf
