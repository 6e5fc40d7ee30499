#pragma once

#include "scanner/scanner_sheet_copy.h"

#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace host {

// The outcome of turning the captured pages into one PDF: the PDF, or the channel error (code and
// message in the copy's language, no details).
struct RenderResult {
    std::optional<app::SecureBytes> pdf;
    QString code;
    QString message;

    [[nodiscard]] bool succeeded() const { return pdf.has_value(); }
};

// The scan PDF's page: A4 portrait in points, each image fitted inside a 14-point margin.
inline constexpr double kScanPageWidth = 595.28;
inline constexpr double kScanPageHeight = 841.89;
inline constexpr double kScanPageMargin = 14;
inline constexpr std::size_t kMaxScanPdfBytes = 0x1E00000;

// One A4 page per JPEG page image, in order: the image passed through as it is, scaled (up or
// down) to fit the content box and centred on a white page. Errors: "scan_failed" with
// "pdfFailed" when the document cannot be made, "scan_failed" with "damagedImage" when a page is
// not a usable JPEG, "scan_too_large" with "pdfTooLarge" when the file is shorter than 5 bytes or
// longer than `limit`. A failure leaves no part of the file behind.
[[nodiscard]] RenderResult renderPDF(std::span<const app::SecureBytes> pages, const ScannerSheetCopy& copy,
    std::size_t limit = kMaxScanPdfBytes);

// What the length of a scan PDF depends on besides the bytes of its images: a page image's length,
// its size in pixels and its colour components.
struct ScanPageShape {
    std::size_t jpegBytes = 0;
    int width = 0;
    int height = 0;
    int components = 0;
};

// The shape of a JPEG page, or none when renderPDF could not take it.
[[nodiscard]] std::optional<ScanPageShape> scanPageShape(std::span<const std::uint8_t> jpeg);

// The exact length of the file renderPDF makes of pages of these shapes, without the pages: the
// same file is written over stand-in images that carry only their frame header, and the lengths
// of the real images (and what their digits move) are added.
[[nodiscard]] std::size_t scanPdfLength(std::span<const ScanPageShape> pages);

// renderPDF on the global pool, over a copy of the pages taken before this returns and zeroed
// when the PDF is made.
[[nodiscard]] QCoro::Task<RenderResult> renderPDFInBackground(std::span<const app::SecureBytes> pages, ScannerSheetCopy copy,
    std::size_t limit = kMaxScanPdfBytes);

} // namespace host
