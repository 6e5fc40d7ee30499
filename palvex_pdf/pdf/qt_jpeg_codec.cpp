#include "palvex_pdf/pdf/qt_jpeg_codec.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace app {

std::optional<pdf::PdfRasterImage> QtJpegCodec::decode(pdf::ByteView jpeg, int components) const
{
    if (components != 1 && components != 3) {
        return std::nullopt;
    }
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    const QImage frame = reader.read();
    if (frame.isNull()) {
        return std::nullopt;
    }
    const QImage image = frame.convertToFormat(components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    pdf::PdfRasterImage raster { image.width(), image.height(), components, {} };
    const auto rowBytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(components);
    raster.samples.reserve(rowBytes * static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        raster.samples.insert(raster.samples.end(), row, row + rowBytes);
    }
    return raster;
}

pdf::Bytes QtJpegCodec::encode(const pdf::PdfRasterImage& image, int quality) const
{
    const auto rowBytes = static_cast<qsizetype>(image.width) * image.components;
    if ((image.components != 1 && image.components != 3) || image.width <= 0 || image.height <= 0
        || image.samples.size() != static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(image.height)) {
        return {};
    }
    const QImage view(image.samples.data(), image.width, image.height, rowBytes,
        image.components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(false);
    writer.setOptimizedWrite(false);
    if (!writer.write(view)) {
        return {};
    }
    return { reinterpret_cast<const std::uint8_t*>(encoded.constData()),
        reinterpret_cast<const std::uint8_t*>(encoded.constData()) + encoded.size() };
}

} // namespace app
