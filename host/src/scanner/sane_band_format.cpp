/*
 * Translates the frame parameters SANE reports into the raster description that goes with a band,
 * and tells which bands need their bits flipped.
 */
#include "scanner/sane_band_format.h"

#include <bit>

namespace host {

RasterInfo saneBandGeometry(const SANE_Parameters& parameters)
{
    RasterInfo info;
    info.width = parameters.pixels_per_line;
    info.height = parameters.lines;
    // Taken from the device instead of computed from the width, because rows may carry padding.
    info.bytesPerRow = parameters.bytes_per_line;
    // Samples wider than a byte come in the machine's own byte order.
    info.bigEndian = std::endian::native == std::endian::big;
    switch (parameters.format) {
    case SANE_FRAME_GRAY:
        info.components = 1;
        info.bitsPerComponent = parameters.depth;
        info.bitsPerPixel = parameters.depth;
        info.pixelDataType = parameters.depth == 1 ? kPixelDataTypeBlackWhite : kPixelDataTypeGray;
        break;
    case SANE_FRAME_RGB:
        info.components = 3;
        info.bitsPerComponent = parameters.depth;
        // 8 bits a sample give 24 a pixel, 16 give 48.
        info.bitsPerPixel = 3 * static_cast<std::int64_t>(parameters.depth);
        info.pixelDataType = kPixelDataTypeRgb;
        break;
    default:
        info.components = 3;
        info.bitsPerComponent = 8;
        info.bitsPerPixel = 8;
        info.pixelDataType = kPixelDataTypeRgb;
        break;
    }
    return info;
}

bool saneBandNeedsInversion(const SANE_Parameters& parameters)
{
    // The format counts as well as the depth: a colour frame of depth 1 is not inverted.
    return parameters.format == SANE_FRAME_GRAY && parameters.depth == 1;
}

} // namespace host
