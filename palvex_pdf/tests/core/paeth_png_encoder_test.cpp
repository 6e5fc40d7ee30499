// The PNG encoder shared by the conversions: large pictures are deflated in bands side by side and
// joined into one zlib stream, which must inflate (its Adler-32 checked) to every row filtered
// with Paeth, and decode to the very pixels of the picture.

#include "palvex_pdf/core/paeth_png_encoder.h"

#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <zlib.h>

namespace app {
namespace {

// The data of every IDAT chunk, joined.
QByteArray idatOf(const SecureBytes& png)
{
    QByteArray idat;
    qsizetype at = 8;
    const QByteArrayView bytes = png.view();
    while (at + 12 <= bytes.size()) {
        const auto length = qsizetype(qFromBigEndian<quint32>(bytes.data() + at));
        if (bytes.sliced(at + 4, 4) == QByteArrayView("IDAT")) {
            idat.append(bytes.sliced(at + 8, length));
        }
        at += 12 + length;
    }
    return idat;
}

TEST(PaethPngEncoder, BandsJoinIntoOneStreamOfTheSamePixels)
{
    // Noise, smooth areas and runs of blank rows (deflated as runs) in turn, like scans and page
    // artwork; 1,900 rows make several bands for every kind of channels.
    QImage picture(700, 1900, QImage::Format_ARGB32);
    std::mt19937 random(7);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const bool noisy = y % 400 < 150;
            const bool blank = y % 400 >= 250;
            const int value = noisy ? int(random() % 256) : blank ? 250 : (x + y) % 256;
            picture.setPixel(x, y, qRgba(value, noisy ? int(random() % 256) : 40, 255 - value, noisy ? int(random() % 256) : 255));
        }
    }
    const QImage opaque = picture.convertToFormat(QImage::Format_RGB32);
    const QImage gray = opaque.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32);
    const struct {
        PngChannels channels;
        const QImage& image;
        int bytesPerPixel;
    } cases[] = {
        {PngChannels::gray, gray, 1},
        {PngChannels::rgb, opaque, 3},
        {PngChannels::rgba, picture, 4},
    };
    for (const auto& c : cases) {
        const SecureBytes png = encodePaethPng(c.image, c.channels, QStringLiteral("failed"));
        const QByteArray idat = idatOf(png);
        const std::size_t rowBytes = std::size_t(c.image.width()) * std::size_t(c.bytesPerPixel) + 1;
        std::vector<Bytef> filtered(rowBytes * std::size_t(c.image.height()) + 1);
        uLongf size = filtered.size();
        ASSERT_EQ(uncompress(filtered.data(), &size, reinterpret_cast<const Bytef*>(idat.constData()), uLong(idat.size())), Z_OK)
            << c.bytesPerPixel;
        ASSERT_EQ(size, rowBytes * std::size_t(c.image.height())) << c.bytesPerPixel;
        for (int y = 0; y < c.image.height(); ++y) {
            ASSERT_EQ(filtered[std::size_t(y) * rowBytes], 4) << "row " << y;
        }

        const QImage decoded = QImage::fromData(png.view(), "png");
        ASSERT_EQ(decoded.size(), c.image.size());
        int differing = 0;
        for (int y = 0; y < decoded.height(); ++y) {
            for (int x = 0; x < decoded.width(); ++x) {
                differing += decoded.pixel(x, y) != c.image.pixel(x, y);
            }
        }
        EXPECT_EQ(differing, 0) << c.bytesPerPixel;
    }
}

} // namespace
} // namespace app
