#pragma once

#include "scanner/scan_band.h"
#include "scanner/scanner_sheet_copy.h"

#include "palvex_pdf/core/secure_bytes.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace host {

// The raster of the page being captured, filled from the scanner's bands in whatever order they
// come, and its encoding as a JPEG page once every row has arrived. One raster at a time: the
// session clears it before and after each capture. The raster lives in a buffer that is zeroed
// whenever it is dropped.
class ScanRaster {
public:
    static constexpr std::int64_t kMaxWidth = 12'000;
    static constexpr std::int64_t kMaxHeight = 16'000;
    static constexpr std::int64_t kMinPageSide = 100;
    static constexpr std::int64_t kMaxRasterBytes = 0xA000000;
    static constexpr int kJpegQuality = 92;

    explicit ScanRaster(ScannerSheetCopy copy) : copy_(copy) {}
    ~ScanRaster() { clearRaster(); }
    ScanRaster(const ScanRaster&) = delete;
    ScanRaster& operator=(const ScanRaster&) = delete;

    // Takes the band's rows into the raster (the first band of a page makes the raster and fixes
    // its geometry; a row sent again is overwritten). A rejected band gives the message that stops
    // the capture: "invalidImage", "incompleteData", "memory", "formatChanged" or
    // "imagePreparation", in the copy's language.
    [[nodiscard]] std::optional<QString> acceptBand(const ScanBand& band);

    // The page as a JPEG at quality 92, or none when the raster is missing, smaller than 100
    // pixels either way, lacks a row, has rows shorter than its pixels need, or has a pixel
    // format that is not 1-bit or 8-bit grey, 24-bit RGB or 32-bit RGB with a skipped byte. The
    // raster stays until clearRaster.
    [[nodiscard]] std::optional<app::SecureBytes> finishRaster() const;

    // Zeroes and drops the raster and forgets its geometry and rows.
    void clearRaster();

    [[nodiscard]] bool hasRaster() const { return raster_.has_value(); }

private:
    [[nodiscard]] QString message(const char* key) const { return copy_.text(QString::fromLatin1(key)); }

    ScannerSheetCopy copy_;
    std::optional<app::SecureBytes> raster_;
    std::optional<RasterInfo> rasterInfo_;
    // One flag per row of the page, and how many are set.
    std::vector<bool> receivedRows_;
    std::int64_t receivedRowCount_ = 0;
};

} // namespace host
