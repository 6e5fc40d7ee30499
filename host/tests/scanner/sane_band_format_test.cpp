// SANE frames as band geometry: which formats the page encoder knows, the line-art inversion, and
// the frames that must give no page keeping a geometry that says so.
#include "scanner/sane_band_format.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(SaneBandFormat, FramesAsComponentsAndBits)
{
    // Takes the line count last, while the expected geometry has the height second, so the numbers
    // of a row change places between its two halves. Each frame is marked as the last one, the
    // single colour passes too.
    const auto frame = [](SANE_Frame format, SANE_Int depth, SANE_Int pixels, SANE_Int bytesPerLine, SANE_Int lines) {
        SANE_Parameters p {};
        p.format = format;
        p.last_frame = SANE_TRUE;
        p.depth = depth;
        p.pixels_per_line = pixels;
        p.bytes_per_line = bytesPerLine;
        p.lines = lines;
        return p;
    };
    // Bytes per line follow from the pixels: 2362 pixels of line art need 295.25 bytes, rounded up
    // to 296, and 100 pixels of 16-bit colour need 100 * 3 * 2 = 600. A colour pass keeps 3
    // components but only 8 bits a pixel, and the hand scanner's -1 lines stay as the height.
    const struct {
        const char* name;
        SANE_Parameters parameters;
        RasterInfo geometry;
        bool inverted;
    } cases[] = {
        { "line art", frame(SANE_FRAME_GRAY, 1, 2362, 296, 2362), { 2362, 2362, 296, 1, 1, 1, kPixelDataTypeBlackWhite, false }, true },
        { "8-bit grey", frame(SANE_FRAME_GRAY, 8, 2362, 2362, 2362), { 2362, 2362, 2362, 8, 8, 1, kPixelDataTypeGray, false }, false },
        { "16-bit grey", frame(SANE_FRAME_GRAY, 16, 100, 200, 120), { 100, 120, 200, 16, 16, 1, kPixelDataTypeGray, false }, false },
        { "8-bit colour", frame(SANE_FRAME_RGB, 8, 2362, 7086, 2362), { 2362, 2362, 7086, 24, 8, 3, kPixelDataTypeRgb, false }, false },
        { "16-bit colour", frame(SANE_FRAME_RGB, 16, 100, 600, 120), { 100, 120, 600, 48, 16, 3, kPixelDataTypeRgb, false }, false },
        { "red pass", frame(SANE_FRAME_RED, 8, 100, 100, 120), { 100, 120, 100, 8, 8, 3, kPixelDataTypeRgb, false }, false },
        { "blue pass", frame(SANE_FRAME_BLUE, 8, 100, 100, 120), { 100, 120, 100, 8, 8, 3, kPixelDataTypeRgb, false }, false },
        { "hand scanner", frame(SANE_FRAME_GRAY, 8, 1299, 1299, -1), { 1299, -1, 1299, 8, 8, 1, kPixelDataTypeGray, false }, false },
    };
    // The name is printed with a failure, and the remaining rows are still checked.
    for (const auto& c : cases) {
        EXPECT_EQ(saneBandGeometry(c.parameters), c.geometry) << c.name;
        EXPECT_EQ(saneBandNeedsInversion(c.parameters), c.inverted) << c.name;
    }
}

} // namespace
} // namespace host
