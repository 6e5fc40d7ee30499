#include "scanner/scan_pdf_assembly.h"

#include "scanner/scan_buffer.h"

#include "palvex_pdf/core/background_task.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/content_writer.h>
#include <pdf_document/image.h>
#include <pdf_document/pdf_new_document.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

namespace host {

namespace {

RenderResult failure(const ScannerSheetCopy& copy, const char* code, const char* key)
{
    return RenderResult { std::nullopt, QString::fromLatin1(code), copy.text(QString::fromLatin1(key)) };
}

// The content of one page: white over the whole page, then the image in its place.
pdf::ContentWriter pageContent(const pdf::PdfEmbeddableImage& image)
{
    const double contentWidth = kScanPageWidth - 2 * kScanPageMargin;
    const double contentHeight = kScanPageHeight - 2 * kScanPageMargin;
    const double scale = std::min(contentWidth / image.width(), contentHeight / image.height());
    const double width = image.width() * scale;
    const double height = image.height() * scale;
    pdf::ContentWriter writer;
    writer.save();
    writer.fillColor(0xFFFFFF);
    writer.rect(0, 0, kScanPageWidth, kScanPageHeight);
    writer.fill();
    writer.restore();
    writer.save();
    writer.concatMatrix(width, 0, 0, height, kScanPageMargin + (contentWidth - width) / 2,
        kScanPageMargin + (contentHeight - height) / 2);
    writer.drawXObject("Im0");
    writer.restore();
    return writer;
}

// Thrown by the sink as soon as the file passes the limit, so an oversized file is never whole.
struct TooLarge { };

} // namespace

RenderResult renderPDF(std::span<const app::SecureBytes> pages, const ScannerSheetCopy& copy, std::size_t limit)
{
    std::unique_ptr<pdf::PdfNewDocument> document;
    try {
        document = std::make_unique<pdf::PdfNewDocument>();
    } catch (const std::exception&) {
        return failure(copy, "scan_failed", "pdfFailed");
    }
    app::SecureBytes buffer;
    try {
        for (const app::SecureBytes& page : pages) {
            std::optional<pdf::PdfEmbeddableImage> image;
            try {
                image.emplace(pdf::PdfEmbeddableImage::jpeg(page.span()));
            } catch (const pdf::ArgumentError&) {
            }
            if (!image || image->width() <= 0 || image->height() <= 0) {
                dropScanBuffer(buffer);
                return failure(copy, "scan_failed", "damagedImage");
            }
            document->addPage({ kScanPageWidth, kScanPageHeight }, pageContent(*image), std::span(&*image, 1));
        }
        document->buildTo([&buffer, limit](pdf::ByteView piece) {
            if (piece.size() > limit - std::min(limit, buffer.size())) {
                throw TooLarge {};
            }
            buffer.append(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
        });
    } catch (const TooLarge&) {
        dropScanBuffer(buffer);
        return failure(copy, "scan_too_large", "pdfTooLarge");
    } catch (const std::exception&) {
        // The engine refusing what it was given, or memory running out, still makes no PDF.
        dropScanBuffer(buffer);
        return failure(copy, "scan_failed", "pdfFailed");
    }
    if (buffer.size() < 5) {
        dropScanBuffer(buffer);
        return failure(copy, "scan_too_large", "pdfTooLarge");
    }
    return RenderResult { std::move(buffer), {}, {} };
}

namespace {

QCoro::Task<RenderResult> renderOnPool(std::shared_ptr<std::vector<app::SecureBytes>> pages, ScannerSheetCopy copy, std::size_t limit)
{
    const auto render = [](std::shared_ptr<std::vector<app::SecureBytes>> own, ScannerSheetCopy language, std::size_t max) {
        auto result = std::make_shared<RenderResult>(renderPDF(*own, language, max));
        for (app::SecureBytes& page : *own) {
            dropScanBuffer(page);
        }
        return result;
    };
    QCoro::Task<std::shared_ptr<RenderResult>> rendering = app::runInBackground(render, std::move(pages), copy, limit);
    const std::shared_ptr<RenderResult> result = co_await std::move(rendering);
    co_return std::move(*result);
}

} // namespace

QCoro::Task<RenderResult> renderPDFInBackground(std::span<const app::SecureBytes> pages, ScannerSheetCopy copy, std::size_t limit)
{
    auto own = std::make_shared<std::vector<app::SecureBytes>>();
    own->reserve(pages.size());
    for (const app::SecureBytes& page : pages) {
        own->push_back(page.clone());
    }
    return renderOnPool(std::move(own), copy, limit);
}

} // namespace host
