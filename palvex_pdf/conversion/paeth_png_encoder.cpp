/*
 * Writes a QImage as a PNG whose rows are filtered with the Paeth predictor and deflated through
 * zlib, and picks a pixel layout that fits an image. encodePaethPng unpacks one scan line at a
 * time, filters it against the line before and feeds it to a single deflate stream, whose output
 * becomes one IDAT chunk between IHDR and IEND. bytesPerPixel, colourType and unpackRow must agree
 * on each PngChannels value, or the header would describe other bytes than the rows hold.
 */
#include "palvex_pdf/conversion/paeth_png_encoder.h"

#include "palvex_pdf/core/errors.h"

#include <cstdlib>

#include <zlib.h>

namespace app {

namespace {

// PNG stores its integers with the most significant byte first: 300 becomes 0, 0, 1, 44.
void appendPngBigEndian(SecureBytes& out, std::uint32_t value)
{
    const std::uint8_t bytes[] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
    out.append(QByteArrayView(bytes, 4));
}

// The length field counts the data alone, while the CRC covers type and data, so it is taken from
// typeAt over size + 4 bytes. The data must not lie inside out, which grows while it is read.
void appendPngChunk(SecureBytes& out, const char* type, const std::uint8_t* data, std::size_t size)
{
    appendPngBigEndian(out, static_cast<std::uint32_t>(size));
    const std::size_t typeAt = out.size();
    out.append(QByteArrayView(type, 4));
    if (size > 0) {
        out.append(QByteArrayView(data, static_cast<qsizetype>(size)));
    }
    appendPngBigEndian(out, static_cast<std::uint32_t>(::crc32(0, out.data() + typeAt, static_cast<uInt>(size + 4))));
}

// Picks the neighbour closest to left + up - upLeft. With left 10, up 14 and upLeft 12 the
// estimate is 12, so upLeft wins. Ties go to left, then up; a decoder breaks them in the same
// order, so swapping the comparisons would corrupt the picture.
std::uint8_t paethPredictor(std::uint8_t left, std::uint8_t up, std::uint8_t upLeft)
{
    const int estimate = int(left) + int(up) - int(upLeft);
    const int toLeft = std::abs(estimate - int(left));
    const int toUp = std::abs(estimate - int(up));
    const int toUpLeft = std::abs(estimate - int(upLeft));
    return toLeft <= toUp && toLeft <= toUpLeft ? left : (toUp <= toUpLeft ? up : upLeft);
}

std::size_t bytesPerPixel(PngChannels channels)
{
    switch (channels) {
    case PngChannels::gray: return 1;
    case PngChannels::rgb: return 3;
    case PngChannels::rgba: return 4;
    }
    // Reached only by a value outside the enum, which then counts as rgba, as in colourType.
    return 4;
}

// PNG colour types: 0 gray, 2 colour, 6 colour with alpha.
std::uint8_t colourType(PngChannels channels)
{
    switch (channels) {
    case PngChannels::gray: return 0;
    case PngChannels::rgb: return 2;
    case PngChannels::rgba: return 6;
    }
    return 6;
}

void unpackRow(const QRgb* source, int width, PngChannels channels, std::uint8_t* row)
{
    switch (channels) {
    case PngChannels::gray:
        for (int x = 0; x < width; ++x) {
            // qGray weighs the channels as (11r + 16g + 5b) / 32, so a pixel with three equal
            // channels keeps its exact value.
            row[x] = std::uint8_t(qGray(source[x]));
        }
        return;
    case PngChannels::rgb:
        for (int x = 0; x < width; ++x) {
            row[3 * x] = std::uint8_t(qRed(source[x]));
            row[3 * x + 1] = std::uint8_t(qGreen(source[x]));
            row[3 * x + 2] = std::uint8_t(qBlue(source[x]));
        }
        return;
    case PngChannels::rgba:
        for (int x = 0; x < width; ++x) {
            row[4 * x] = std::uint8_t(qRed(source[x]));
            row[4 * x + 1] = std::uint8_t(qGreen(source[x]));
            row[4 * x + 2] = std::uint8_t(qBlue(source[x]));
            row[4 * x + 3] = std::uint8_t(qAlpha(source[x]));
        }
        return;
    }
}

// Stores each byte's difference from its prediction modulo 256, which a decoder undoes by adding:
// 5 predicted as 10 is stored as 251, and 251 + 10 wraps back to 5. bpp is the distance to the
// same channel of the pixel on the left. out must not be row itself, whose unfiltered bytes are
// still needed as neighbours.
void paethFilterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes, std::size_t bpp, std::uint8_t* out)
{
    if (previous == nullptr) {
        // Above the first row everything is 0: the predictor is the byte to the left.
        for (std::size_t i = 0; i < rowBytes; ++i) {
            out[i] = std::uint8_t(row[i] - (i >= bpp ? row[i - bpp] : 0));
        }
        return;
    }
    // The first pixel has nothing to its left, so left and upLeft count as 0 and the predictor
    // comes down to the byte above.
    for (std::size_t i = 0; i < bpp; ++i) {
        out[i] = std::uint8_t(row[i] - previous[i]);
    }
    for (std::size_t i = bpp; i < rowBytes; ++i) {
        const std::uint8_t left = row[i - bpp];
        const std::uint8_t up = previous[i];
        const std::uint8_t upLeft = previous[i - bpp];
        // Page artwork is mostly even areas, where all three agree.
        out[i] = std::uint8_t(row[i] - (left == up && up == upLeft ? left : paethPredictor(left, up, upLeft)));
    }
}

// Ends the deflate stream on a normal return and on the throws inside pump alike. open is set only
// after deflateInit has succeeded, so a stream that was never set up is not ended.
struct DeflateStream {
    z_stream stream{};
    bool open = false;
    ~DeflateStream()
    {
        if (open) {
            deflateEnd(&stream);
        }
    }
};

} // namespace

// An alpha channel alone does not call for rgba: the pixels are scanned, and the first one that is
// not fully opaque settles it. An opaque ARGB picture goes on to the gray test and may end up with
// one byte per pixel.
PngChannels pngChannelsFor(const QImage& image)
{
    if (image.hasAlphaChannel()) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) != 255) {
                    return PngChannels::rgba;
                }
            }
        }
    }
    return image.allGray() ? PngChannels::gray : PngChannels::rgb;
}

// The channels are taken as given: with gray or rgb the alpha values are dropped, so the caller
// must have chosen a layout that fits the image. failure is the message of the FormatException
// thrown when zlib reports an error.
SecureBytes encodePaethPng(const QImage& image, PngChannels channels, const QString& failure)
{
    // Straight (not premultiplied) 32-bit pixels are what the rows are read from.
    const QImage pixels = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32
                              ? image
                              : image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int width = pixels.width();
    const int height = pixels.height();
    const std::size_t bpp = bytesPerPixel(channels);
    const std::size_t rowBytes = std::size_t(width) * bpp;
    SecureBytes png;
    static constexpr std::uint8_t signature[] = {137, 80, 78, 71, 13, 10, 26, 10};
    png.append(QByteArrayView(signature, 8));
    SecureBytes header;
    appendPngBigEndian(header, static_cast<std::uint32_t>(width));
    appendPngBigEndian(header, static_cast<std::uint32_t>(height));
    // 8 bits, the colour type, deflate, filter method 0, no interlace.
    const std::uint8_t format[] = {8, colourType(channels), 0, 0, 0};
    header.append(QByteArrayView(format, 5));
    appendPngChunk(png, "IHDR", header.data(), header.size());

    DeflateStream deflater;
    if (deflateInit(&deflater.stream, 6) != Z_OK) {
        throw FormatException(failure);
    }
    deflater.open = true;
    z_stream& stream = deflater.stream;
    // Two lines used in turn: row y is unpacked into half y % 2 while the other half still holds
    // row y - 1, unfiltered as the predictor needs it. For 100 rgb pixels that is 600 bytes, and
    // filtered takes 301 with the filter type in front.
    SecureBytes rows(rowBytes * 2);
    SecureBytes filtered(rowBytes + 1);
    SecureBytes compressed(64 * 1024);
    SecureBytes idat;
    // Runs deflate until it leaves room in the output buffer. Only then has zlib taken all of the
    // input, so the caller may overwrite filtered with the next row.
    const auto pump = [&](int flush) {
        do {
            stream.next_out = compressed.data();
            stream.avail_out = static_cast<uInt>(compressed.size());
            if (::deflate(&stream, flush) == Z_STREAM_ERROR) {
                throw FormatException(failure);
            }
            idat.append(QByteArrayView(compressed.data(), static_cast<qsizetype>(compressed.size() - stream.avail_out)));
        } while (stream.avail_out == 0);
    };
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = rows.data() + (y % 2) * rowBytes;
        const std::uint8_t* previous = y > 0 ? rows.data() + ((y + 1) % 2) * rowBytes : nullptr;
        unpackRow(reinterpret_cast<const QRgb*>(pixels.constScanLine(y)), width, channels, row);
        filtered[0] = 4; // Paeth
        paethFilterRow(row, previous, rowBytes, bpp, filtered.data() + 1);
        stream.next_in = filtered.data();
        stream.avail_in = static_cast<uInt>(filtered.size());
        pump(Z_NO_FLUSH);
    }
    // Z_FINISH brings out what zlib still holds and closes the stream. The IDAT chunk has to wait
    // for this, because its length is written before its data.
    pump(Z_FINISH);
    appendPngChunk(png, "IDAT", idat.data(), idat.size());
    appendPngChunk(png, "IEND", nullptr, 0);
    return png;
}

} // namespace app
