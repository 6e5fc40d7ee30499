// libFuzzer target for pictures into a PDF: the input is one picture file (JPEG, PNG or TIFF of
// any number of pages), read as the conversion reads it and written into a PDF of one page per
// picture. A bad picture may end it only with the application's or the engine's typed errors; the
// PDF written must open with a page for every picture.
#include "palvex_pdf/conversion/image_pdf_converter.h"
#include "palvex_pdf/core/errors.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_image_document.h>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<pdf::PdfEmbeddableImage> images;
    pdf::Bytes written;
    try {
        images = app::ImagePdfConverter::picturesOf(bytes, QStringLiteral("fuzz"));
        written = pdf::PdfImageDocument::fromImages(images, 150);
    } catch (const app::AppException&) {
        return 0;
    } catch (const pdf::CosException&) {
        return 0;
    }
    if (pdf::PdfDocument::open(std::move(written))->pageCount() != static_cast<std::int64_t>(images.size())) {
        std::abort();
    }
    return 0;
}
