#include "scanner/scan_raster.h"

#include "scanner/scan_buffer.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace host {

namespace {

struct TurboJpegDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

struct TurboJpegFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// How the encoder reads the raster's pixels, or none for a format pages are not made from.
struct PixelLayout {
    int pixelFormat = TJPF_RGB;
    int subsampling = TJSAMP_420;
    // 1-bit grey is widened to 8-bit grey before encoding.
    bool oneBit = false;
};

std::optional<PixelLayout> pixelLayout(const RasterInfo& info)
{
    if (info.components == 1 && info.bitsPerPixel == 1 && info.bitsPerComponent == 1) {
        return PixelLayout { TJPF_GRAY, TJSAMP_GRAY, true };
    }
    if (info.components == 1 && info.bitsPerPixel == 8 && info.bitsPerComponent == 8) {
        return PixelLayout { TJPF_GRAY, TJSAMP_GRAY, false };
    }
    if (info.pixelDataType != kPixelDataTypeRgb || info.bitsPerComponent != 8) {
        return std::nullopt;
    }
    if (info.components == 3 && info.bitsPerPixel == 24) {
        return PixelLayout { TJPF_RGB, TJSAMP_420, false };
    }
    if ((info.components == 3 || info.components == 4) && info.bitsPerPixel == 32) {
        // The first component of each 32-bit pixel is skipped: X R G B in memory when big-endian,
        // B G R X when little-endian.
        return PixelLayout { info.bigEndian ? TJPF_XRGB : TJPF_BGRX, TJSAMP_420, false };
    }
    return std::nullopt;
}

// 1-bit rows (first pixel in the high bit, 1 is white) as 8-bit grey rows without padding.
app::SecureBytes widenOneBit(const app::SecureBytes& raster, const RasterInfo& info)
{
    const auto width = static_cast<std::size_t>(info.width);
    app::SecureBytes grey(width * static_cast<std::size_t>(info.height));
    for (std::int64_t y = 0; y < info.height; ++y) {
        const std::uint8_t* row = raster.data() + y * info.bytesPerRow;
        std::uint8_t* out = grey.data() + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x) {
            out[x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0 ? 0xFF : 0x00;
        }
    }
    return grey;
}

std::optional<app::SecureBytes> encodeJpeg(const std::uint8_t* pixels, int pitch, const RasterInfo& info, const PixelLayout& layout)
{
    const std::unique_ptr<void, TurboJpegDeleter> encoder(tjInitCompress());
    if (!encoder) {
        return std::nullopt;
    }
    const auto width = static_cast<int>(info.width);
    const auto height = static_cast<int>(info.height);
    // The encoder writes into a buffer of its worst-case size that it never reallocates, so the
    // one copy of the page it makes is the part zeroed below. Its pages that nothing touches are
    // never even mapped in.
    const unsigned long capacity = tjBufSize(width, height, layout.subsampling);
    const std::unique_ptr<unsigned char, TurboJpegFree> buffer(tjAlloc(static_cast<int>(std::min<unsigned long>(capacity, INT_MAX))));
    if (!buffer || capacity > INT_MAX) {
        return std::nullopt;
    }
    unsigned char* out = buffer.get();
    unsigned long size = capacity;
    const int status = tjCompress2(encoder.get(), pixels, width, pitch, height, layout.pixelFormat, &out, &size,
        layout.subsampling, ScanRaster::kJpegQuality, TJFLAG_NOREALLOC);
    const bool encoded = status == 0 && out == buffer.get() && size > 0 && size <= capacity;
    std::optional<app::SecureBytes> page;
    if (encoded) {
        page.emplace(buffer.get(), size);
    }
    // A failed encoding may have written anywhere in the buffer.
    wipeScanBuffer(std::span(buffer.get(), encoded ? size : capacity));
    return page;
}

} // namespace

std::optional<QString> ScanRaster::acceptBand(const ScanBand& band)
{
    const RasterInfo& info = band.geometry;
    const bool inBounds = info.width > 0 && info.height > 0 && info.height <= kMaxHeight && info.width <= kMaxWidth
        && info.bytesPerRow > 0 && band.rowCount > 0 && band.startRow >= 0 && band.startRow <= info.height
        && info.height - band.startRow >= band.rowCount && info.bytesPerRow <= kMaxRasterBytes / info.height;
    if (!inBounds) {
        return message("invalidImage");
    }
    // Both factors are bounded above, so the product cannot overflow.
    const std::int64_t bandLength = band.rowCount * info.bytesPerRow;
    if (!band.data || static_cast<std::int64_t>(band.data->size()) < bandLength || band.dataSize < bandLength) {
        return message("incompleteData");
    }
    if (!rasterInfo_) {
        try {
            raster_.emplace(static_cast<std::size_t>(info.height * info.bytesPerRow));
            receivedRows_.assign(static_cast<std::size_t>(info.height), false);
        } catch (const std::bad_alloc&) {
            clearRaster();
            return message("memory");
        }
        receivedRowCount_ = 0;
        rasterInfo_ = info;
    } else if (!rasterInfo_->matches(info)) {
        return message("formatChanged");
    }
    if (!raster_) {
        return message("imagePreparation");
    }
    std::memcpy(raster_->data() + band.startRow * info.bytesPerRow, band.data->data(), static_cast<std::size_t>(bandLength));
    for (std::int64_t row = band.startRow; row < band.startRow + band.rowCount; ++row) {
        if (!receivedRows_[static_cast<std::size_t>(row)]) {
            receivedRows_[static_cast<std::size_t>(row)] = true;
            ++receivedRowCount_;
        }
    }
    return std::nullopt;
}

std::optional<app::SecureBytes> ScanRaster::finishRaster() const
{
    if (!raster_ || !rasterInfo_) {
        return std::nullopt;
    }
    const RasterInfo& info = *rasterInfo_;
    if (info.width < kMinPageSide || info.height < kMinPageSide || receivedRowCount_ != info.height) {
        return std::nullopt;
    }
    const std::optional<PixelLayout> layout = pixelLayout(info);
    // A row shorter than its pixels would make the encoder read past the raster.
    if (!layout || info.bytesPerRow < (info.width * info.bitsPerPixel + 7) / 8) {
        return std::nullopt;
    }
    try {
        if (layout->oneBit) {
            app::SecureBytes grey = widenOneBit(*raster_, info);
            std::optional<app::SecureBytes> page = encodeJpeg(grey.data(), static_cast<int>(info.width), info, *layout);
            dropScanBuffer(grey);
            return page;
        }
        return encodeJpeg(raster_->data(), static_cast<int>(info.bytesPerRow), info, *layout);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

void ScanRaster::clearRaster()
{
    if (raster_) {
        dropScanBuffer(*raster_);
        raster_.reset();
    }
    rasterInfo_.reset();
    receivedRows_ = {};
    receivedRowCount_ = 0;
}

} // namespace host
