// Page rasters from scanner bands: every check of a band in its order with its message, rows that
// come in any order, the exact set of rows a page needs, the pixel formats pages are made of, rows
// too short for their pixels, and the zeroing of the raster.
#include "scanner/dropped_buffers.h"
#include "scanner/scan_raster.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <functional>

namespace host {
namespace {

// Rows are packed at one byte a pixel, so bytesPerRow equals width. A two-row band of grey8(100,
// 100) therefore holds 200 bytes, which makes 199 one byte too short in the table of refused
// bands.
RasterInfo grey8(std::int64_t width, std::int64_t height)
{
    return { width, height, width, 8, 8, 1, kPixelDataTypeGray, false };
}

// Three bytes a pixel without padding: rgb24(300, 200) has rows of 900 bytes and a raster of
// 180,000.
RasterInfo rgb24(std::int64_t width, std::int64_t height)
{
    return { width, height, width * 3, 24, 8, 3, kPixelDataTypeRgb, false };
}

// A band whose rows hold `fill` in every byte, or what `pixel` writes into each row.
ScanBand band(const RasterInfo& geometry, std::int64_t startRow, std::int64_t rowCount, std::uint8_t fill = 0x80)
{
    ScanBand b;
    b.geometry = geometry;
    b.startRow = startRow;
    b.rowCount = rowCount;
    // The size covers the band's own rows, not the page, so a huge geometry stays cheap to test:
    // one row of rgb24(12'000, 16'000) takes 36,000 bytes, while the whole page would take
    // 576,000,000.
    b.dataSize = rowCount * geometry.bytesPerRow;
    // The product is signed. A negative one cast straight to size_t would ask for an enormous
    // buffer, so it is raised to zero first.
    b.data.emplace(static_cast<std::size_t>(std::max<std::int64_t>(0, b.dataSize)));
    std::fill(b.data->data(), b.data->data() + b.data->size(), fill);
    return b;
}

// The copy is default-constructed, so the result matches rasters built with ScannerSheetCopy(). A
// raster given another language needs its expected text from an equal copy.
QString text(const char* key)
{
    return ScannerSheetCopy().text(QString::fromLatin1(key));
}

// A missing page becomes a null image, whose size differs from the expected one, so a test stops
// at its size check instead of dereferencing an empty optional.
QImage decoded(const std::optional<app::SecureBytes>& page)
{
    return page ? QImage::fromData(page->view(), "JPEG") : QImage();
}

// JPEG is lossy, so a channel may be off by up to 3: for 0x40, which is 64, values from 61 to 67
// pass.
bool near(QColor color, int r, int g, int b)
{
    return std::abs(color.red() - r) <= 3 && std::abs(color.green() - g) <= 3 && std::abs(color.blue() - b) <= 3;
}

TEST(ScanRaster, BandsAreCheckedInOrderWithTheirMessages)
{
    const struct {
        const char* name;
        // The band is built when its case runs, so the buffers do not all exist at once, and a
        // lambda can spoil one detail of an otherwise valid band.
        std::function<ScanBand()> make;
        const char* message;
    } cases[] = {
        { "width 12,001", [] { return band(grey8(12'001, 100), 0, 1); }, "invalidImage" },
        { "height 16,001", [] { return band(grey8(100, 16'001), 0, 1); }, "invalidImage" },
        { "raster over 160 MiB", [] { return band(rgb24(12'000, 16'000), 0, 1); }, "invalidImage" },
        { "start plus count past the height", [] { return band(grey8(100, 100), 95, 6); }, "invalidImage" },
        { "start past the height", [] { return band(grey8(100, 100), 101, 1); }, "invalidImage" },
        { "negative start", [] { return band(grey8(100, 100), -1, 1); }, "invalidImage" },
        { "no rows", [] { return band(grey8(100, 100), 0, 0); }, "invalidImage" },
        { "unknown height (hand scanner)", [] { return band(grey8(100, -1), 0, 1); }, "invalidImage" },
        { "no bytes per row", [] {
             // The stride is cleared before band() runs, so the buffer and dataSize come out as 0
             // too. They agree with the geometry, and the refusal has to come from the zero stride
             // itself.
             RasterInfo g = grey8(100, 100);
             g.bytesPerRow = 0;
             return band(g, 0, 1);
         }, "invalidImage" },
        { "no buffer", [] {
             ScanBand b = band(grey8(100, 100), 0, 2);
             b.data.reset();
             return b;
         }, "incompleteData" },
        { "buffer shorter than the rows", [] {
             ScanBand b = band(grey8(100, 100), 0, 2);
             // dataSize still says 200 here, so the shortage shows in the real buffer length
             // alone.
             b.data->resize(199);
             return b;
         }, "incompleteData" },
        { "announced size shorter than the rows", [] {
             ScanBand b = band(grey8(100, 100), 0, 2);
             // The reverse of the case before: the buffer holds all 200 bytes and the announced
             // size is one short. Both lengths have to cover the rows.
             b.dataSize = 199;
             return b;
         }, "incompleteData" },
    };
    for (const auto& c : cases) {
        // An accepted band fixes the geometry for those after it, so each case gets a raster of
        // its own.
        ScanRaster raster { ScannerSheetCopy() };
        EXPECT_EQ(raster.acceptBand(c.make()), text(c.message)) << c.name;
        // Nothing was allocated for a rejected first band.
        EXPECT_FALSE(raster.hasRaster()) << c.name;
    }
}

TEST(ScanRaster, ALaterBandMustKeepTheFirstBandsGeometry)
{
    ScanRaster raster { ScannerSheetCopy(QStringLiteral("en")) };
    ASSERT_EQ(raster.acceptBand(band(rgb24(100, 100), 0, 50)), std::nullopt);
    RasterInfo wider = rgb24(100, 100);
    // The width stays at 100 pixels and the rows grow from 300 to 304 bytes, so a change of
    // padding alone counts as another format.
    wider.bytesPerRow += 4;
    EXPECT_EQ(raster.acceptBand(band(wider, 50, 50)), ScannerSheetCopy(QStringLiteral("en")).text(QStringLiteral("formatChanged")));
    RasterInfo swapped = rgb24(100, 100);
    // Just the byte order differs. It counts as a change even though the pixels are 24-bit.
    swapped.bigEndian = true;
    EXPECT_EQ(raster.acceptBand(band(swapped, 50, 50)), ScannerSheetCopy(QStringLiteral("en")).text(QStringLiteral("formatChanged")));
    // Bytes beyond the band's rows are ignored.
    ScanBand longer = band(rgb24(100, 100), 50, 50);
    longer.data->resize(longer.data->size() + 10);
    longer.dataSize += 10;
    EXPECT_EQ(raster.acceptBand(longer), std::nullopt);
    // Rows 0 to 49 come from the first band and 50 to 99 from the last, so the two refused bands
    // in between must leave the raster usable.
    EXPECT_TRUE(raster.finishRaster().has_value());
}

TEST(ScanRaster, RowsComeInAnyOrderAndALaterBandOverwrites)
{
    ScanRaster raster { ScannerSheetCopy() };
    const RasterInfo geometry = rgb24(120, 200);
    // Bottom half first, then the top half, then the top quarter again in another shade.
    ASSERT_EQ(raster.acceptBand(band(geometry, 100, 100, 0x00)), std::nullopt);
    ASSERT_EQ(raster.acceptBand(band(geometry, 0, 100, 0xFF)), std::nullopt);
    ASSERT_EQ(raster.acceptBand(band(geometry, 0, 50, 0x80)), std::nullopt);
    const QImage image = decoded(raster.finishRaster());
    ASSERT_EQ(image.size(), QSize(120, 200));
    // The rows sampled are 20, 75 and 180, one for each band that should show there. They keep
    // clear of the edges at rows 50 and 100, where JPEG blocks mix neighbouring shades.
    EXPECT_TRUE(near(image.pixelColor(60, 20), 0x80, 0x80, 0x80));
    EXPECT_TRUE(near(image.pixelColor(60, 75), 0xFF, 0xFF, 0xFF));
    EXPECT_TRUE(near(image.pixelColor(60, 180), 0, 0, 0));
}

TEST(ScanRaster, APageNeedsEveryRowAndAtLeast100PixelsEachWay)
{
    {
        ScanRaster raster { ScannerSheetCopy() };
        ASSERT_EQ(raster.acceptBand(band(grey8(100, 100), 0, 60)), std::nullopt);
        // Rows 0 to 59 are in and this band brings 61 to 99, which leaves a gap of exactly one
        // row.
        ASSERT_EQ(raster.acceptBand(band(grey8(100, 100), 61, 39)), std::nullopt);
        EXPECT_EQ(raster.finishRaster(), std::nullopt) << "row 60 missing";
        // This brings rows 59 and 60, so row 59 arrives twice. The bands now add up to 60 + 39 + 2
        // = 101 rows for a page of 100: coverage must be tracked by row, not by adding up counts.
        // It also shows that a failed finishRaster() keeps the rows received.
        ASSERT_EQ(raster.acceptBand(band(grey8(100, 100), 59, 2)), std::nullopt);
        EXPECT_TRUE(raster.finishRaster().has_value()) << "every row";
    }
    // The band itself is accepted; the minimum size is applied when the page is finished.
    for (const RasterInfo& small : { grey8(100, 99), grey8(99, 100) }) {
        ScanRaster raster { ScannerSheetCopy() };
        ASSERT_EQ(raster.acceptBand(band(small, 0, small.height)), std::nullopt);
        EXPECT_EQ(raster.finishRaster(), std::nullopt) << small.width << "x" << small.height;
    }
    EXPECT_EQ(ScanRaster { ScannerSheetCopy() }.finishRaster(), std::nullopt) << "no raster";
}

TEST(ScanRaster, PixelFormatsAndRowLengths)
{
    // Each raster: red left half, blue right half where it has colour; grey 0x40 otherwise. The
    // rows are padded by `padding` bytes of 0xEE that must not show.
    const struct {
        const char* name;
        RasterInfo geometry;
        // Whether finishRaster() gives a page. The band is accepted in either case, because the
        // pixel format is judged at the end.
        bool page;
    } cases[] = {
        { "8-bit grey", { 200, 120, 200, 8, 8, 1, kPixelDataTypeGray, false }, true },
        { "8-bit grey, padded rows", { 200, 120, 208, 8, 8, 1, kPixelDataTypeGray, false }, true },
        { "24-bit RGB", { 200, 120, 600, 24, 8, 3, kPixelDataTypeRgb, false }, true },
        { "32-bit XRGB (big-endian)", { 200, 120, 800, 32, 8, 4, kPixelDataTypeRgb, true }, true },
        { "32-bit BGRX (little-endian)", { 200, 120, 800, 32, 8, 3, kPixelDataTypeRgb, false }, true },
        { "24-bit of another data type", { 200, 120, 600, 24, 8, 3, 5, false }, false },
        { "48-bit RGB (16 bits per component)", { 200, 120, 1200, 48, 16, 3, kPixelDataTypeRgb, false }, false },
        { "16-bit grey", { 200, 120, 400, 16, 16, 1, kPixelDataTypeGray, false }, false },
        { "three-pass frame", { 200, 120, 200, 8, 8, 3, kPixelDataTypeRgb, false }, false },
        // Rows shorter than their pixels: the encoder would read past the raster.
        { "8-bit grey, short rows", { 200, 120, 199, 8, 8, 1, kPixelDataTypeGray, false }, false },
        { "24-bit RGB, short rows", { 200, 120, 599, 24, 8, 3, kPixelDataTypeRgb, false }, false },
        { "32-bit, short rows", { 200, 120, 799, 32, 8, 4, kPixelDataTypeRgb, true }, false },
        { "1-bit, short rows", { 201, 120, 25, 1, 1, 1, kPixelDataTypeBlackWhite, false }, false },
    };
    for (const auto& c : cases) {
        const RasterInfo& g = c.geometry;
        ScanBand b = band(g, 0, g.height, 0xEE);
        // This is 0 for the 1-bit case, so nothing is drawn there and its rows keep the 0xEE fill.
        // That does no harm, as no page is expected from it.
        const std::int64_t pixelBytes = g.bitsPerPixel / 8;
        for (std::int64_t y = 0; y < g.height; ++y) {
            std::uint8_t* row = b.data->data() + y * g.bytesPerRow;
            // The second condition keeps the writes inside a short row: with 199 bytes for 200
            // grey pixels the last x written is 198.
            for (std::int64_t x = 0; x < g.width && (x + 1) * pixelBytes <= g.bytesPerRow; ++x) {
                const bool left = x < g.width / 2;
                const std::uint8_t r = left ? 0xFF : 0, blue = left ? 0 : 0xFF;
                std::uint8_t* p = row + x * pixelBytes;
                if (g.components == 1) {
                    std::fill(p, p + pixelBytes, 0x40);
                } else if (g.bitsPerPixel == 24) {
                    p[0] = r, p[1] = 0, p[2] = blue;
                } else if (g.bitsPerPixel == 32 && g.bigEndian) {
                    // 0x11 sits in the unused byte. Reading the channels one byte off would bring
                    // it into the colour and miss the expected red and blue.
                    p[0] = 0x11, p[1] = r, p[2] = 0, p[3] = blue;
                } else if (g.bitsPerPixel == 32) {
                    p[0] = blue, p[1] = 0, p[2] = r, p[3] = 0x11;
                }
            }
        }
        ScanRaster raster { ScannerSheetCopy() };
        ASSERT_EQ(raster.acceptBand(b), std::nullopt) << c.name;
        const std::optional<app::SecureBytes> page = raster.finishRaster();
        ASSERT_EQ(page.has_value(), c.page) << c.name;
        if (!c.page) {
            continue;
        }
        const QImage image = decoded(page);
        ASSERT_EQ(image.size(), QSize(200, 120)) << c.name;
        if (g.components == 1) {
            EXPECT_TRUE(near(image.pixelColor(10, 10), 0x40, 0x40, 0x40)) << c.name;
            // The last pixel of the last row. If the 8 padding bytes of a 208-byte row were taken
            // for pixels, the shift would grow with each row and be largest here.
            EXPECT_TRUE(near(image.pixelColor(199, 119), 0x40, 0x40, 0x40)) << c.name;
        } else {
            EXPECT_TRUE(near(image.pixelColor(40, 60), 0xFF, 0, 0)) << c.name;
            EXPECT_TRUE(near(image.pixelColor(160, 60), 0, 0, 0xFF)) << c.name;
        }
    }
}

TEST(ScanRaster, OneBitGreyIsWhiteWhereItsBitsAreSet)
{
    // 1-bit rows of 203 pixels (26 bytes, the last five bits padding): the left 100 pixels set.
    const RasterInfo geometry { 203, 100, 26, 1, 1, 1, kPixelDataTypeBlackWhite, false };
    ScanBand b = band(geometry, 0, 100, 0x00);
    for (std::int64_t y = 0; y < 100; ++y) {
        std::uint8_t* row = b.data->data() + y * 26;
        // Twelve full bytes are 96 pixels; the high four bits of the next byte bring the white
        // part to 100.
        std::fill(row, row + 12, 0xFF);
        row[12] = 0xF0;
    }
    ScanRaster raster { ScannerSheetCopy() };
    ASSERT_EQ(raster.acceptBand(b), std::nullopt);
    const QImage image = decoded(raster.finishRaster());
    ASSERT_EQ(image.size(), QSize(203, 100));
    EXPECT_TRUE(near(image.pixelColor(50, 50), 0xFF, 0xFF, 0xFF));
    EXPECT_TRUE(near(image.pixelColor(150, 50), 0, 0, 0));
}

TEST(ScanRaster, TheRasterIsZeroedWhenDropped)
{
    // Declared outside the inner block so that it is still there when the raster is destroyed at
    // the end of that block.
    testing::DroppedBuffers watch;
    {
        ScanRaster raster { ScannerSheetCopy() };
        ASSERT_EQ(raster.acceptBand(band(rgb24(300, 200), 0, 200, 0x5A)), std::nullopt);
        ASSERT_TRUE(raster.finishRaster().has_value());
        raster.clearRaster();
        EXPECT_FALSE(raster.hasRaster());
        EXPECT_EQ(raster.finishRaster(), std::nullopt);
        // A new page after the clear starts from nothing.
        ASSERT_EQ(raster.acceptBand(band(grey8(100, 100), 0, 100)), std::nullopt);
    }
    EXPECT_TRUE(watch.allZero);
    // The encoder's own buffer, the raster, and the second raster when its owner went away.
    EXPECT_EQ(std::count(watch.sizes.begin(), watch.sizes.end(), std::size_t { 300 * 3 * 200 }), 1);
    // The second raster was not cleared by hand, so this entry depends on the destructor. Its
    // 10,000 bytes cannot be confused with the 180,000 of the first.
    EXPECT_EQ(std::count(watch.sizes.begin(), watch.sizes.end(), std::size_t { 100 * 100 }), 1);
}

} // namespace
} // namespace host
