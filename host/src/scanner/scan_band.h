#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QMetaType>

#include <cstdint>
#include <memory>
#include <optional>

namespace host {

// Pixel data types of a band, as scanners describe them.
inline constexpr std::int64_t kPixelDataTypeBlackWhite = 0;
inline constexpr std::int64_t kPixelDataTypeGray = 1;
inline constexpr std::int64_t kPixelDataTypeRgb = 2;

// The geometry of a page's bands: taken from its first band and required of every later one.
struct RasterInfo {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    std::int64_t bitsPerPixel = 0;
    std::int64_t bitsPerComponent = 0;
    std::int64_t components = 0;
    std::int64_t pixelDataType = 0;
    bool bigEndian = false;

    [[nodiscard]] bool matches(const RasterInfo& other) const { return *this == other; }
    friend bool operator==(const RasterInfo&, const RasterInfo&) = default;
};

// Rows of a page transferred into memory. The geometry describes the whole page; the band holds
// `rowCount` rows from `startRow` on.
struct ScanBand {
    RasterInfo geometry;
    std::int64_t startRow = 0;
    std::int64_t rowCount = 0;
    // What the scanner announced as the band's size.
    std::int64_t dataSize = 0;
    // None when the band came without a buffer.
    std::optional<app::SecureBytes> data;
};

// Bands travel between threads as shared, unchangeable values.
using ScanBandPtr = std::shared_ptr<const ScanBand>;

} // namespace host

Q_DECLARE_METATYPE(host::ScanBandPtr)
