#include "palvex_pdf/account/profile_photo_processing.h"

#include "palvex_pdf/account/profile_photo_headers.h"
#include "palvex_pdf/core/errors.h"

#include <pdf_document/exif_orientation.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace app {
namespace {

using detail::PhotoFormat;

constexpr qsizetype maxInputBytes = 20'971'520;
constexpr qint64 longestSide = 512;
constexpr int jpegQuality = 88;
// Megabytes; a 16,384 × 3,906 picture of four bytes a pixel (the largest the headers allow at
// that width) still fits.
constexpr int decoderAllocationLimit = 256;

[[noreturn]] void invalidPhoto() { throw FormatException(QStringLiteral("Invalid profile photo.")); }

QImage decodeFirstFrame(const QByteArray& bytes, PhotoFormat format)
{
    // Set once, by the first preparation (a static's initialisation is thread-safe).
    static const bool limitSet = [] {
        QImageReader::setAllocationLimit(decoderAllocationLimit);
        return true;
    }();
    Q_UNUSED(limitSet);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const char* name = format == PhotoFormat::jpeg ? "jpeg" : format == PhotoFormat::png ? "png" : "webp";
    QImageReader reader(&buffer, name);
    reader.setDecideFormatFromContent(false);
    // The orientation is read from our own EXIF reader and applied after the reduction.
    reader.setAutoTransform(false);
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        invalidPhoto();
    }
    return image;
}

// EXIF orientations 5 to 8 swap width and height.
bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

QImage turnedUpright(const QImage& image, int orientation)
{
    const auto rotated = [&](qreal degrees) { return image.transformed(QTransform().rotate(degrees)); };
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return rotated(90).mirrored(true, false);
    case 6:
        return rotated(90);
    case 7:
        return rotated(90).mirrored(false, true);
    case 8:
        return rotated(270);
    default:
        return image;
    }
}

// The nearest integer to side × 512 / longest, at least 1.
int reducedSide(qint64 side, qint64 longest) { return static_cast<int>(std::max<qint64>(1, (2 * side * longestSide + longest) / (2 * longest))); }

// Area averaging of premultiplied samples, flattened onto white as each output row completes.
//
// In units where a source pixel is `to` long and an output pixel `from` long, every overlap is a
// whole number, so the sums are exact integers and only the final division rounds: a picture
// that keeps its size comes out as the flattening formula gives it, to the last bit.
class OnWhiteReducer {
public:
    OnWhiteReducer(const QImage& source, int width, int height)
        : source_(source), width_(width), height_(height), row_(static_cast<std::size_t>(width) * 4), sums_(row_.size())
    {
        const qint64 from = source.width();
        firstTap_.reserve(static_cast<std::size_t>(width) + 1);
        for (qint64 out = 0; out < width; ++out) {
            firstTap_.push_back(taps_.size());
            const qint64 begin = out * from;
            const qint64 end = begin + from;
            for (qint64 x = begin / width; x * width < end; ++x) {
                const qint64 weight = std::min(end, (x + 1) * width) - std::max(begin, x * width);
                if (weight > 0) {
                    taps_.push_back({static_cast<int>(x), weight});
                }
            }
        }
        firstTap_.push_back(taps_.size());
    }

    QImage reduce()
    {
        QImage out(width_, height_, QImage::Format_RGB888);
        if (out.isNull()) {
            invalidPhoto();
        }
        const qint64 sourceHeight = source_.height();
        int outRow = 0;
        for (qint64 y = 0; y < sourceHeight; ++y) {
            reduceRow(static_cast<int>(y));
            const qint64 low = y * height_;
            const qint64 high = low + height_;
            while (outRow < height_) {
                const qint64 rowEnd = (outRow + 1) * sourceHeight;
                const qint64 weight = std::min(high, rowEnd) - std::max(low, outRow * sourceHeight);
                if (weight > 0) {
                    for (std::size_t i = 0; i < sums_.size(); ++i) {
                        sums_[i] += weight * row_[i];
                    }
                }
                if (high < rowEnd) {
                    break;
                }
                flatten(out.scanLine(outRow++));
                std::fill(sums_.begin(), sums_.end(), 0);
            }
        }
        return out;
    }

private:
    struct Tap {
        int x;
        qint64 weight;
    };

    // One source row averaged across, as premultiplied red, green, blue (0..255²) and alpha.
    void reduceRow(int y)
    {
        const auto* pixels = reinterpret_cast<const QRgb*>(source_.constScanLine(y));
        for (int out = 0; out < width_; ++out) {
            qint64 red = 0;
            qint64 green = 0;
            qint64 blue = 0;
            qint64 alpha = 0;
            for (std::size_t t = firstTap_[static_cast<std::size_t>(out)]; t < firstTap_[static_cast<std::size_t>(out) + 1]; ++t) {
                const QRgb pixel = pixels[taps_[t].x];
                const qint64 a = qAlpha(pixel);
                red += taps_[t].weight * qRed(pixel) * a;
                green += taps_[t].weight * qGreen(pixel) * a;
                blue += taps_[t].weight * qBlue(pixel) * a;
                alpha += taps_[t].weight * a;
            }
            qint64* target = &row_[static_cast<std::size_t>(out) * 4];
            target[0] = red;
            target[1] = green;
            target[2] = blue;
            target[3] = alpha;
        }
    }

    // Each channel becomes the nearest integer to 255 × (c × a + 1 − a), with c × a and a the
    // averages scaled to 0..1: exactly (sum + 255 × (255 × area − alpha sum)) / (255 × area).
    void flatten(uchar* target) const
    {
        const qint64 area = qint64{source_.width()} * source_.height();
        for (int out = 0; out < width_; ++out) {
            const qint64* sum = &sums_[static_cast<std::size_t>(out) * 4];
            const qint64 uncovered = 255 * (255 * area - sum[3]);
            for (int channel = 0; channel < 3; ++channel) {
                const qint64 scaled = sum[channel] + uncovered;
                const qint64 value = (2 * scaled + 255 * area) / (510 * area);
                target[out * 3 + channel] = static_cast<uchar>(std::clamp<qint64>(value, 0, 255));
            }
        }
    }

    const QImage& source_;
    int width_;
    int height_;
    std::vector<std::size_t> firstTap_;
    std::vector<Tap> taps_;
    std::vector<qint64> row_;
    std::vector<qint64> sums_;
};

QByteArray encodedJpeg(const QImage& image)
{
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(image) || encoded.isEmpty() || encoded.size() > maxProfilePhotoBytes) {
        throw FormatException(QStringLiteral("Profile photo could not be reduced."));
    }
    return encoded;
}

QByteArray preparedPhoto(const QByteArray& bytes)
{
    const detail::PhotoHeader header = detail::readPhotoHeader(bytes);
    const int orientation = header.exif.isEmpty()
                                ? 1
                                : pdf::exifOrientation(pdf::ByteView(reinterpret_cast<const std::uint8_t*>(header.exif.data()),
                                                                     static_cast<std::size_t>(header.exif.size())));
    QImage decoded = decodeFirstFrame(bytes, header.format);
    detail::checkPhotoDimensions(decoded.width(), decoded.height());
    if (decoded.format() != QImage::Format_RGB32 && decoded.format() != QImage::Format_ARGB32) {
        decoded = std::move(decoded).convertToFormat(QImage::Format_ARGB32);
        if (decoded.isNull()) {
            invalidPhoto();
        }
    }
    // Reduced first and turned afterwards: the box filter works on each axis alone, so turning
    // the small picture gives what reducing the turned one would, for far less work.
    const bool swapped = swapsSides(orientation);
    const qint64 uprightWidth = swapped ? decoded.height() : decoded.width();
    const qint64 uprightHeight = swapped ? decoded.width() : decoded.height();
    const qint64 longest = std::max(uprightWidth, uprightHeight);
    int width = static_cast<int>(uprightWidth);
    int height = static_cast<int>(uprightHeight);
    if (longest > longestSide) {
        width = reducedSide(uprightWidth, longest);
        height = reducedSide(uprightHeight, longest);
    }
    const QImage reduced = detail::reducedOntoWhite(decoded, swapped ? height : width, swapped ? width : height);
    decoded = QImage();
    return encodedJpeg(turnedUpright(reduced, orientation));
}

} // namespace

QImage detail::reducedOntoWhite(const QImage& picture, int width, int height)
{
    OnWhiteReducer reducer(picture, width, height);
    return reducer.reduce();
}

QByteArray prepareProfilePhotoBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxInputBytes) {
        throw FormatException(QStringLiteral("Invalid profile photo size."));
    }
    try {
        return preparedPhoto(bytes);
    } catch (const FormatException&) {
        throw;
    } catch (...) {
        invalidPhoto();
    }
}

} // namespace app
