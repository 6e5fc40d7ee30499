/*
 * Turns a two-page PDF into a one-page A4 print sheet by rasterising each page and stamping the
 * results. `build` hands its own copy of the input to `buildFrom`, which renders the pages in turn
 * and sends JPEG encoding and final assembly to background workers. Each face passes from
 * rendering to `Pixels` to JPEG bytes, and its position in `faces` decides its slot. Data crosses
 * to the workers in shared pointers, so it stays alive while either side uses it.
 */
#include "palvex_pdf/pdf/id_card_print_sheet.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/memory_pdf_document.h"
#include "palvex_pdf/core/background_task.h"

#include <pdf_document/image.h>
#include <pdf_document/pdf_blank_document.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_editor.h>
#include <pdf_document/pdf_page_size.h>
#include <pdf_document/pdf_stamp.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace app {
namespace {

const QString twoPagesMessage = QStringLiteral("La impresión de tarjeta requiere un PDF de exactamente dos páginas.");
const QString invalidSizeMessage = QStringLiteral("La página del PDF tiene un tamaño inválido.");
const QString noFaceMessage = QStringLiteral("No se pudo preparar una cara de la tarjeta.");

// `bgra` holds width × height × 4 bytes with no gap between rows; `encodeJpeg` depends on that for
// its stride.
struct Pixels {
    SecureBytes bgra;
    int width = 0;
    int height = 0;
};

// Copies a rendering's pixels (blue, green, red, alpha in memory) into a buffer of our own.
std::shared_ptr<Pixels> takePixels(QImage& paper)
{
    const QImage argb = paper.convertToFormat(QImage::Format_ARGB32);
    auto pixels = std::make_shared<Pixels>();
    pixels->width = argb.width();
    pixels->height = argb.height();
    pixels->bgra.resize(static_cast<std::size_t>(argb.width()) * static_cast<std::size_t>(argb.height()) * 4);
    // Each row goes to offset y × width × 4: at 493 pixels wide, row 2 starts at byte 3944.
    for (int y = 0; y < argb.height(); ++y) {
        std::copy_n(argb.constScanLine(y), static_cast<std::size_t>(argb.width()) * 4,
                    pixels->bgra.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(argb.width()) * 4);
    }
    QImage converted = argb;
    wipeImage(converted);
    wipeImage(paper);
    return pixels;
}

// RGB32 has the same four-byte layout as the ARGB32 pixels but ignores the alpha byte, which JPEG
// cannot store. The image only borrows the buffer, so `pixels` must live until the write is done.
std::shared_ptr<SecureBytes> encodeJpeg(std::shared_ptr<Pixels> pixels)
{
    // Over our buffer, without a copy.
    const QImage image(pixels->bgra.data(), pixels->width, pixels->height, pixels->width * 4, QImage::Format_RGB32);
    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(IdCardPrintSheet::jpegQuality);
        if (!writer.write(image)) {
            throw FormatException(noFaceMessage);
        }
    }
    auto jpeg = std::make_shared<SecureBytes>(QByteArrayView(encoded));
    SecureBytes::wipe(encoded);
    return jpeg;
}

std::shared_ptr<SecureBytes> assembleShared(std::shared_ptr<std::vector<SecureBytes>> faces, bool landscape)
{
    return std::make_shared<SecureBytes>(IdCardPrintSheet::assemble(*faces, landscape));
}

QCoro::Task<SecureBytes> buildFrom(std::shared_ptr<SecureBytes> copy, bool landscape)
{
    auto faces = std::make_shared<std::vector<SecureBytes>>();
    {
        // The document is opened over a view of `copy`, so this block must end before
        // `copy->wipe()` zeroes the bytes beneath it.
        const MemoryPdfDocument source(copy->view());
        if (source.pageCount() != 2) {
            throw FormatException(twoPagesMessage);
        }
        for (int page = 0; page < 2; ++page) {
            const QSizeF points = source.document().pagePointSize(page);
            const auto [width, height] = IdCardPrintSheet::facePixels(points.width(), points.height());
            QImage rendering = source.document().render(page, QSize(width, height));
            // Only a rendering of exactly the requested size goes on; a null one or another size
            // ends the whole build, so no sheet with a single face comes out.
            if (rendering.isNull() || rendering.size() != QSize(width, height)) {
                wipeImage(rendering);
                throw FormatException(noFaceMessage);
            }
            QImage paper = onWhite(rendering);
            std::shared_ptr<Pixels> pixels = takePixels(paper);
            QCoro::Task<std::shared_ptr<SecureBytes>> encode = runInBackground(&encodeJpeg, pixels);
            std::shared_ptr<SecureBytes> jpeg = co_await std::move(encode);
            faces->push_back(std::move(*jpeg));
        }
    }
    copy->wipe();
    QCoro::Task<std::shared_ptr<SecureBytes>> assemble = runInBackground(&assembleShared, faces, landscape);
    std::shared_ptr<SecureBytes> sheet = co_await std::move(assemble);
    co_return std::move(*sheet);
}

} // namespace

std::pair<int, int> IdCardPrintSheet::facePixels(double widthPoints, double heightPoints)
{
    if (!(std::isfinite(widthPoints) && std::isfinite(heightPoints) && widthPoints > 0 && heightPoints > 0)) {
        throw FormatException(invalidSizeMessage);
    }
    // The smaller ratio fits the page into the raster box both ways with its proportions kept. A
    // 612 × 792 page gives min(1.652, 0.805) = 0.805 and becomes 493 × 638 pixels. The floor of 1
    // keeps a very thin page from rounding to zero: 10000 × 1 gives 1011 × 1.
    const double scale = std::min(rasterWidth / widthPoints, rasterHeight / heightPoints);
    // std::round rounds halves away from zero, as the size rule asks.
    const auto pixels = [scale](double points) { return static_cast<int>(std::max(1.0, std::round(points * scale))); };
    return {pixels(widthPoints), pixels(heightPoints)};
}

QCoro::Task<SecureBytes> IdCardPrintSheet::build(QByteArrayView bytes, bool landscape)
{
    // Copied before the coroutine starts, so the caller's buffer may change or go at once.
    return buildFrom(std::make_shared<SecureBytes>(bytes), landscape);
}

SecureBytes IdCardPrintSheet::assemble(const std::vector<SecureBytes>& faces, bool landscape)
{
    const pdf::PdfPageSize sheet = landscape ? pdf::PdfPageSize{pdf::PdfPageSize::a4.height, pdf::PdfPageSize::a4.width}
                                             : pdf::PdfPageSize::a4;
    // The pair is centred as one block. On portrait A4, about 595 × 842 points, x0 is about 176
    // and y0 about 254; on landscape they are about 300 and 130.
    const double x0 = (sheet.width - slotWidth) / 2;
    const double y0 = (sheet.height - pairHeight) / 2;
    pdf::PdfEditor editor(pdf::PdfDocument::open(pdf::PdfBlankDocument::create(sheet, 1)));
    editor.stampPage([&](pdf::PdfStamp& stamp) {
        for (std::size_t i = 0; i < faces.size() && i < 2; ++i) {
            const auto image = pdf::PdfEmbeddableImage::jpeg(faces[i].span());
            const double pw = image.width();
            const double ph = image.height();
            const double f = std::min(slotWidth / pw, slotHeight / ph);
            const double x = x0 + (slotWidth - pw * f) / 2;
            // PDF y grows upwards, so the front (i = 0) takes the higher slot: its bottom is y0 +
            // 153.01 + 28.35, about 435 on portrait A4.
            const double slotBottom = i == 0 ? y0 + slotHeight + slotGap : y0;
            const double y = slotBottom + (slotHeight - ph * f) / 2;
            stamp.image(image, x, y, pw * f, ph * f);
        }
    });
    pdf::Bytes saved = editor.save();
    SecureBytes result(saved.data(), saved.size());
    SecureBytes::wipe(saved);
    return result;
}

} // namespace app
