#include "palvex_pdf/pdf/upright_jpeg.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/memory_pdf_document.h"
#include "palvex_pdf/core/secure_bytes.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace app {
namespace {

pdf::ByteView bytesOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

bool startsAsJpeg(const QByteArray& bytes) { return bytes.startsWith("\xff\xd8\xff"); }

} // namespace

bool jpegIsTurned(const QByteArray& jpeg)
{
    if (!startsAsJpeg(jpeg)) {
        return false;
    }
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    return reader.transformation() != QImageIOHandler::TransformationNone;
}

pdf::PdfEmbeddableImage uprightJpeg(QImageReader& reader)
{
    QImage image = reader.read();
    if (image.isNull()) {
        throw FormatException(reader.errorString());
    }
    QByteArray encoded;
    QBuffer output(&encoded);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "jpeg");
    writer.setQuality(95);
    const bool written = writer.write(image);
    wipeImage(image);
    if (!written) {
        throw FormatException(writer.errorString());
    }
    pdf::PdfEmbeddableImage embeddable = pdf::PdfEmbeddableImage::jpeg(bytesOf(encoded));
    SecureBytes::wipe(encoded);
    return embeddable;
}

pdf::PdfEmbeddableImage uprightEmbeddableImage(const QByteArray& bytes)
{
    if (jpegIsTurned(bytes)) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        reader.setAutoTransform(true);
        return uprightJpeg(reader);
    }
    return pdf::PdfEmbeddableImage::decode(bytesOf(bytes));
}

} // namespace app
