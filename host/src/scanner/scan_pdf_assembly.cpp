/*
 * Turns JPEG page images into a PDF held in memory, and computes the length of such a PDF without
 * having the images. Both paths lay out pages through `addScanPage`, which keeps the predicted
 * file the same in structure as the real one. `renderPDFInBackground` clones the pages and renders
 * them on a pool thread. Buffers of scanned content are dropped through `dropScanBuffer`, which
 * zeroes them.
 */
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
#include <string>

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
    // The smaller ratio lets the whole image fit. A 1700 by 2200 image in the 567.28 by 813.89 box
    // gets 567.28 / 1700, about 0.3337, and becomes 567.28 by 734.13 points.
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
    // PDF draws an image in a unit square, so the matrix carries both its size and its position.
    // In the example above the bottom edge lies at 14 + 79.76 / 2, about 53.88.
    writer.concatMatrix(width, 0, 0, height, kScanPageMargin + (contentWidth - width) / 2,
        kScanPageMargin + (contentHeight - height) / 2);
    // The name must match the one under which the page's resources hold its single image.
    writer.drawXObject("Im0");
    writer.restore();
    return writer;
}

void addScanPage(pdf::PdfNewDocument& document, const pdf::PdfEmbeddableImage& image)
{
    document.addPage({ kScanPageWidth, kScanPageHeight }, pageContent(image), std::span(&image, 1));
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
            // Caught page by page, so that an unusable JPEG is reported as a damaged image and not
            // as a failed PDF.
            try {
                image.emplace(pdf::PdfEmbeddableImage::jpeg(page.span()));
            } catch (const pdf::ArgumentError&) {
            }
            if (!image || image->width() <= 0 || image->height() <= 0) {
                dropScanBuffer(buffer);
                return failure(copy, "scan_failed", "damagedImage");
            }
            addScanPage(*document, *image);
        }
        document->buildTo([&buffer, limit](pdf::ByteView piece) {
            // Compares with the room left, without a sum that could overflow. With a limit of 100
            // and 80 bytes written, a piece of 20 fits and one of 21 throws. The inner `min` keeps
            // the subtraction from wrapping below zero.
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

// Zero counts as one digit; 999 gives 3 and 1000 gives 4.
std::int64_t decimalDigits(std::uint64_t value)
{
    std::int64_t digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

// A JPEG of its start marker, its frame header and its end marker: all the engine reads of one.
std::vector<std::uint8_t> standInJpeg(const ScanPageShape& shape)
{
    const auto byte = [](int value) { return static_cast<std::uint8_t>(value & 0xFF); };
    const int segmentLength = 8 + 3 * shape.components;
    // JPEG stores 16-bit values high byte first, and height before width: a height of 2200 becomes
    // 0x08 0x98.
    std::vector<std::uint8_t> bytes { 0xFF, 0xD8, 0xFF, 0xC0, byte(segmentLength >> 8), byte(segmentLength), 8,
        byte(shape.height >> 8), byte(shape.height), byte(shape.width >> 8), byte(shape.width), byte(shape.components) };
    for (int component = 1; component <= shape.components; ++component) {
        bytes.insert(bytes.end(), { byte(component), 0x11, 0x00 });
    }
    bytes.insert(bytes.end(), { 0xFF, 0xD9 });
    return bytes;
}

} // namespace

// Applies the same checks on width and height as `renderPDF`, and reports a JPEG the engine
// refuses as no shape instead of throwing.
std::optional<ScanPageShape> scanPageShape(std::span<const std::uint8_t> jpeg)
{
    try {
        const pdf::JpegInfo info = pdf::readJpegInfo(jpeg);
        if (info.width <= 0 || info.height <= 0 || info.components <= 0) {
            return std::nullopt;
        }
        return ScanPageShape { jpeg.size(), info.width, info.height, info.components };
    } catch (const pdf::ArgumentError&) {
        return std::nullopt;
    }
}

std::size_t scanPdfLength(std::span<const ScanPageShape> pages)
{
    pdf::PdfNewDocument document;
    // What the real images add to the stand-in file: their bytes, and the digits of their /Length.
    std::int64_t added = 0;
    for (const ScanPageShape& shape : pages) {
        const std::vector<std::uint8_t> standIn = standInJpeg(shape);
        addScanPage(document, pdf::PdfEmbeddableImage::jpeg(standIn));
        added += static_cast<std::int64_t>(shape.jpegBytes) - static_cast<std::int64_t>(standIn.size())
            + decimalDigits(shape.jpegBytes) - decimalDigits(standIn.size());
    }
    std::size_t written = 0;
    std::string tail;
    document.buildTo([&written, &tail](pdf::ByteView piece) {
        written += piece.size();
        tail.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        // Only the end of the file is kept, as pieces may split it anywhere. 64 bytes hold the
        // `startxref` keyword, its offset and the end marker.
        if (tail.size() > 64) {
            tail.erase(0, tail.size() - 64);
        }
    });
    // Everything before the cross-reference table moves by `added`, and so does the offset the
    // file ends with, which is written in as many digits as it needs.
    const std::size_t marker = tail.rfind("startxref\n");
    // Skips the ten characters of the marker; parsing stops at the first character after the
    // digits.
    const std::uint64_t standInXref = std::stoull(tail.substr(marker + 10));
    const auto realXref = static_cast<std::uint64_t>(static_cast<std::int64_t>(standInXref) + added);
    return static_cast<std::size_t>(static_cast<std::int64_t>(written) + added + decimalDigits(realXref) - decimalDigits(standInXref));
}

namespace {

// Takes its arguments by value, so they live in the coroutine's frame while it is suspended.
QCoro::Task<RenderResult> renderOnPool(std::shared_ptr<std::vector<app::SecureBytes>> pages, ScannerSheetCopy copy, std::size_t limit)
{
    const auto render = [](std::shared_ptr<std::vector<app::SecureBytes>> own, ScannerSheetCopy language, std::size_t max) {
        auto result = std::make_shared<RenderResult>(renderPDF(*own, language, max));
        // The clones are zeroed on the pool thread as soon as rendering returns, with a PDF or
        // with an error.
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

// A plain function rather than a coroutine: the cloning is finished when it returns, so the
// caller's span need not outlive the call. Turning it into a coroutine that uses `pages` after a
// suspension would break that.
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
