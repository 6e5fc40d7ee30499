#include "palvex_pdf/core/paeth_png_encoder.h"

#include "palvex_pdf/core/errors.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace app {

namespace {

void appendPngBigEndian(SecureBytes& out, std::uint32_t value)
{
    const std::uint8_t bytes[] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
    out.append(QByteArrayView(bytes, 4));
}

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

void paethFilterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes, std::size_t bpp, std::uint8_t* out)
{
    if (previous == nullptr) {
        // Above the first row everything is 0: the predictor is the byte to the left.
        for (std::size_t i = 0; i < rowBytes; ++i) {
            out[i] = std::uint8_t(row[i] - (i >= bpp ? row[i - bpp] : 0));
        }
        return;
    }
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

// Deflate keeps a window of this many bytes of what came before.
constexpr std::size_t kDeflateWindow = 32 * 1024;
// Rows of about this many filtered bytes are deflated together, apart from the other bands.
constexpr std::size_t kPngBandBytes = 1024 * 1024;

// The rows one worker filters and deflates: raw deflate data that ends on a byte boundary (the
// last band ends the stream), with the Adler-32 of its filtered bytes for the zlib trailer.
struct PngRowBand {
    int first = 0;
    int end = 0;
    bool last = false;
    SecureBytes deflated;
    uLong adler = 0;
    std::size_t length = 0;
    bool failed = false;
};

// Reads rows of the image, unpacked and Paeth-filtered, each led by its filter type byte.
class PngRowFilter {
public:
    PngRowFilter(const QImage& pixels, PngChannels channels)
        : pixels_(pixels), channels_(channels), bpp_(bytesPerPixel(channels)),
          rowBytes_(std::size_t(pixels.width()) * bpp_), rows_(rowBytes_ * 2), filtered_(rowBytes_ + 1), zeros_(rowBytes_ + 1)
    {
        filtered_[0] = 4; // Paeth
        zeros_[0] = 4;
        zerosAdler_ = adler32(adler32(0, nullptr, 0), zeros_.data(), static_cast<uInt>(zeros_.size()));
    }

    [[nodiscard]] std::size_t filteredRowBytes() const { return rowBytes_ + 1; }

    // The filtered row y; rows must be asked for in order from any starting row.
    const std::uint8_t* filter(int y)
    {
        if (y > 0 && y - 1 != lastRow_) {
            unpack(y - 1, latest());
            lastRow_ = y - 1;
        }
        // A row like the one above (blank paper, mostly) filters to zeros: left, up and up-left
        // always agree or up wins, and up is the byte itself.
        repeated_ = y > 0 && std::memcmp(pixels_.constScanLine(y), pixels_.constScanLine(y - 1), std::size_t(pixels_.width()) * 4) == 0;
        lastRow_ = y;
        if (repeated_) {
            return zeros_.data();
        }
        const std::uint8_t* previous = y > 0 ? latest() : nullptr;
        latestSlot_ ^= 1;
        unpack(y, latest());
        paethFilterRow(latest(), previous, rowBytes_, bpp_, filtered_.data() + 1);
        return filtered_.data();
    }

    // Whether the last filtered row repeated the row above, so that it is all zeros.
    [[nodiscard]] bool repeated() const { return repeated_; }
    // The Adler-32 of such a row.
    [[nodiscard]] uLong zerosAdler() const { return zerosAdler_; }

private:
    std::uint8_t* latest() { return rows_.data() + latestSlot_ * rowBytes_; }

    void unpack(int y, std::uint8_t* row)
    {
        unpackRow(reinterpret_cast<const QRgb*>(pixels_.constScanLine(y)), pixels_.width(), channels_, row);
    }

    const QImage& pixels_;
    PngChannels channels_;
    std::size_t bpp_;
    std::size_t rowBytes_;
    // Two unpacked rows: the latest one read, and the one before it.
    SecureBytes rows_;
    SecureBytes filtered_;
    SecureBytes zeros_;
    uLong zerosAdler_ = 0;
    std::size_t latestSlot_ = 0;
    int lastRow_ = -2;
    bool repeated_ = false;
};

void deflateRowBand(const QImage& pixels, PngChannels channels, PngRowBand& band)
{
    DeflateStream deflater;
    if (deflateInit2(&deflater.stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        band.failed = true;
        return;
    }
    deflater.open = true;
    z_stream& stream = deflater.stream;
    PngRowFilter filter(pixels, channels);
    const std::size_t rowBytes = filter.filteredRowBytes();
    if (band.first > 0) {
        // The rows just above the band, as one stream would have them in its window: a band then
        // compresses as well as it would inside a single stream.
        const int above = static_cast<int>(std::min<std::size_t>(std::size_t(band.first), (kDeflateWindow + rowBytes - 1) / rowBytes));
        SecureBytes window;
        for (int y = band.first - above; y < band.first; ++y) {
            window.append(QByteArrayView(filter.filter(y), static_cast<qsizetype>(rowBytes)));
        }
        const std::size_t kept = std::min(window.size(), kDeflateWindow);
        if (deflateSetDictionary(&stream, window.data() + window.size() - kept, static_cast<uInt>(kept)) != Z_OK) {
            band.failed = true;
            return;
        }
    }
    SecureBytes compressed(64 * 1024);
    band.adler = adler32(0, nullptr, 0);
    const auto pump = [&](int flush) {
        do {
            stream.next_out = compressed.data();
            stream.avail_out = static_cast<uInt>(compressed.size());
            if (::deflate(&stream, flush) == Z_STREAM_ERROR) {
                return false;
            }
            band.deflated.append(QByteArrayView(compressed.data(), static_cast<qsizetype>(compressed.size() - stream.avail_out)));
        } while (stream.avail_out == 0);
        return true;
    };
    // Long runs of repeated rows (blank paper) are deflated as runs of zeros: the usual matching
    // inserts every byte into its hash chains and spends most of a page's time on nothing; run
    // matching writes the same 258-byte matches. Runs shorter than this stay with the rest.
    const std::size_t runBytes = 16 * 1024;
    std::size_t repeatedBytes = 0;
    bool runs = false;
    const auto useRuns = [&](bool on) {
        // The block so far is ended first, with room for all of it; the level stays 6.
        if (!pump(Z_BLOCK)) {
            return false;
        }
        stream.next_out = compressed.data();
        stream.avail_out = static_cast<uInt>(compressed.size());
        const int changed = deflateParams(&stream, 6, on ? Z_RLE : Z_DEFAULT_STRATEGY);
        band.deflated.append(QByteArrayView(compressed.data(), static_cast<qsizetype>(compressed.size() - stream.avail_out)));
        runs = on;
        return changed == Z_OK;
    };
    for (int y = band.first; y < band.end; ++y) {
        const std::uint8_t* row = filter.filter(y);
        repeatedBytes = filter.repeated() ? repeatedBytes + rowBytes : 0;
        const bool wantRuns = repeatedBytes >= runBytes;
        if (wantRuns != runs && !useRuns(wantRuns)) {
            band.failed = true;
            return;
        }
        band.adler = filter.repeated() ? adler32_combine(band.adler, filter.zerosAdler(), static_cast<z_off_t>(rowBytes))
                                       : adler32(band.adler, row, static_cast<uInt>(rowBytes));
        band.length += rowBytes;
        stream.next_in = const_cast<std::uint8_t*>(row);
        stream.avail_in = static_cast<uInt>(rowBytes);
        if (!pump(Z_NO_FLUSH)) {
            band.failed = true;
            return;
        }
    }
    // A sync flush ends the band on a byte boundary without ending the stream.
    band.failed = !pump(band.last ? Z_FINISH : Z_SYNC_FLUSH);
}

} // namespace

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

    // Bands of rows are filtered and deflated side by side and joined into one zlib stream, as
    // one deflater would have written it but for an empty stored block ending each band. A
    // picture of one band comes out exactly as from a single deflater.
    const std::size_t filteredRowBytes = rowBytes + 1;
    const int bandRows = static_cast<int>(std::max<std::size_t>(1, kPngBandBytes / filteredRowBytes));
    std::vector<PngRowBand> bands;
    for (int first = 0; first < height; first += bandRows) {
        PngRowBand& band = bands.emplace_back();
        band.first = first;
        band.end = std::min(height, first + bandRows);
        band.last = band.end == height;
    }
    if (bands.empty()) {
        bands.emplace_back().last = true;
    }
    if (bands.size() == 1) {
        deflateRowBand(pixels, channels, bands.front());
    } else {
        QtConcurrent::blockingMap(bands, [&pixels, channels](PngRowBand& band) { deflateRowBand(pixels, channels, band); });
    }
    // The zlib header of deflate level 6 with a 32 KiB window; the trailer is the Adler-32 of
    // every filtered byte.
    static constexpr std::uint8_t zlibHeader[] = {0x78, 0x9c};
    SecureBytes idat;
    std::size_t idatSize = sizeof zlibHeader + 4;
    uLong adler = adler32(0, nullptr, 0);
    for (const PngRowBand& band : bands) {
        if (band.failed) {
            throw FormatException(failure);
        }
        idatSize += band.deflated.size();
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
    }
    idat.resize(idatSize);
    std::uint8_t* at = idat.data();
    at = std::copy(std::begin(zlibHeader), std::end(zlibHeader), at);
    for (PngRowBand& band : bands) {
        at = std::copy(band.deflated.data(), band.deflated.data() + band.deflated.size(), at);
        band.deflated.wipe();
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        *at++ = std::uint8_t(adler >> shift);
    }
    appendPngChunk(png, "IDAT", idat.data(), idat.size());
    appendPngChunk(png, "IEND", nullptr, 0);
    return png;
}

} // namespace app
