/*
 * Builds a PDF from picture files, and a ZIP of page pictures from a PDF. Both directions check
 * their arguments, open a partial file, do the writing or drawing through runInBackground and
 * publish the partial under the final name as the last step. On the way to a PDF, files are read
 * in parallel, told apart by their first bytes and embedded in the order of the list. On the way
 * to a ZIP, pages pass one by one through drawing, encoding and the archive.
 */
#include "palvex_pdf/conversion/image_pdf_converter.h"

#include "palvex_pdf/conversion/stored_zip_writer.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/memory_pdf_document.h"
#include "palvex_pdf/core/paeth_png_encoder.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/pdf/pdf_output_file.h"
#include "palvex_pdf/pdf/upright_jpeg.h"

#include <pdf_document/image.h>
#include <pdf_document/pdf_image_document.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPdfDocument>
#include <QtConcurrent/QtConcurrentMap>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

namespace app {

namespace {

// One text serves both the check before the work and the publish after it, so a taken output reads
// the same at either point.
const QString kExists = QString::fromUtf16(ImagePdfConverter::outputExistsMessage);

bool blankPath(const QString& path) { return path.trimmed().isEmpty(); }

void ensureNewImageDestination(const QString& outputPath)
{
    // Run before the partial is created, so a taken name is refused before any picture or page is
    // processed.
    if (PdfOutputFile::existsStrict(outputPath)) {
        throw FileSystemException(kExists, outputPath, EEXIST);
    }
}

void requireSourceFile(const QString& path, const QString& message)
{
    if (!PdfOutputFile::isRegularFile(path)) {
        throw FileSystemException(message, path, ENOENT);
    }
}

// The whole file; its buffer is wiped by the caller when the picture is built.
QByteArray readImageFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("No se encuentra la imagen"), path, ENOENT);
    }
    QByteArray bytes = file.readAll();
    // readAll gives back whatever it got when a read fails midway; only the error state tells a
    // cut-off file from a whole one.
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemException(file.errorString(), path, EIO);
    }
    return bytes;
}

pdf::ByteView viewOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

pdf::ByteView viewOf(const SecureBytes& bytes) { return bytes.span(); }

bool hasPngSignature(const QByteArray& bytes) { return bytes.startsWith("\x89PNG\r\n\x1a\n"); }

bool hasTiffSignature(const QByteArray& bytes)
{
    // The lengths are given because both marks contain a NUL: taken as a C string, the second
    // would end after "MM" and match far too much.
    return bytes.startsWith(QByteArrayView("II\x2a\x00", 4)) || bytes.startsWith(QByteArrayView("MM\x00\x2a", 4));
}

bool hasJpegSignature(const QByteArray& bytes) { return bytes.startsWith("\xff\xd8\xff"); }

// A JPEG is decoded whole to prove it sound. Only a turning EXIF orientation changes what is
// embedded: the picture turned upright and encoded again.
pdf::PdfEmbeddableImage embeddableJpeg(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    // Asked before the picture is read, from the orientation in its metadata. A turned picture
    // leaves here and skips the reduced-size check below, since uprightJpeg works from the same
    // reader.
    if (reader.transformation() != QImageIOHandler::TransformationNone) {
        return uprightJpeg(reader);
    }
    // Only the check needs these pixels: libjpeg still reads every coefficient of the file at an
    // eighth of the size, and skips most of the inverse transform.
    const QSize size = reader.size();
    // Division by eight rounds up: 4000 by 3001 becomes 500 by 376. The lower bound of 1 keeps
    // very small pictures, and a size the reader cannot tell (-1 by -1), from asking for an empty
    // image.
    reader.setScaledSize(QSize(std::max(1, (size.width() + 7) / 8), std::max(1, (size.height() + 7) / 8)));
    QImage image = reader.read();
    if (image.isNull()) {
        throw FormatException(reader.errorString());
    }
    wipeImage(image);
    // The file's own bytes are embedded, not the reduced pixels, so the picture loses no quality.
    return pdf::PdfEmbeddableImage::jpeg(viewOf(bytes));
}

pdf::PdfEmbeddableImage embeddablePng(const QByteArray& bytes, const QString& path)
{
    // Whatever standard exception the PNG parser throws is replaced by one that names the file,
    // since the user may have chosen many.
    try {
        return pdf::PdfEmbeddableImage::png(viewOf(bytes));
    } catch (const std::exception&) {
        throw FormatException(QStringLiteral("PNG inválido: ") + path);
    }
}

// Where the header says the first directory is must lie inside the file: a reader shown a TIFF
// without one still counts a page it then cannot read.
bool hasFirstDirectory(const QByteArray& bytes)
{
    // A TIFF header is eight bytes: the byte-order mark, the number 42 and the offset of the first
    // directory, which is read from byte 4 in the order the mark gives.
    if (bytes.size() < 8) {
        return false;
    }
    const auto* header = reinterpret_cast<const uchar*>(bytes.constData()) + 4;
    const quint32 offset = bytes.startsWith("II") ? qFromLittleEndian<quint32>(header) : qFromBigEndian<quint32>(header);
    // The directory cannot overlap the header, and its two-byte entry count must fit in the file:
    // offset 8 needs at least 10 bytes. The sum is made in 64 bits because an offset of 0xFFFFFFFF
    // plus 2 would wrap to 1 in 32 bits and pass.
    return offset >= 8 && qint64(offset) + 2 <= bytes.size();
}

// The pixels of a TIFF's pages together, from their headers alone, counted until past the cap: a
// reader of its own, since one that has moved on to later pages cannot be taken back to the first.
qint64 tiffPixels(const QByteArray& bytes, int pages)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "tiff");
    // The TIFF handler moves to a next page only once it has counted them.
    if (reader.imageCount() < pages) {
        return 0;
    }
    qint64 pixels = 0;
    for (int page = 1; page <= pages && pixels <= ImagePdfConverter::kMaxTiffPixels; ++page) {
        // A page that cannot be reached ends the count without an error here; the reading loop in
        // appendTiffPages meets the same page and reports it by number.
        if (page > 1 && !reader.jumpToNextImage()) {
            break;
        }
        const QSize size = reader.size();
        // An unknown size is negative and counts as zero, so it cannot lower the total. The
        // product is made in 64 bits, as two large sides overflow an int.
        pixels += qint64(std::max(size.width(), 0)) * std::max(size.height(), 0);
    }
    return pixels;
}

// Every page of a TIFF, upright, as a picture of its own.
void appendTiffPages(const QByteArray& bytes, const QString& path, std::vector<pdf::PdfEmbeddableImage>& images)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "tiff");
    reader.setAutoTransform(true);
    // The directory test comes first and short-circuits, so imageCount is not asked about a file
    // without a usable directory. Zero pages then leads to the same failure as an unreadable file.
    const int pages = hasFirstDirectory(bytes) && reader.canRead() ? reader.imageCount() : 0;
    if (pages <= 0) {
        throw FormatException(QStringLiteral("TIFF inválido: ") + path);
    }
    // Must come before the loop: once pages are being decoded, the memory and time this cap limits
    // are already being spent.
    if (tiffPixels(bytes, pages) > ImagePdfConverter::kMaxTiffPixels) {
        throw FormatException(QStringLiteral("El TIFF tiene demasiados píxeles para convertirlo: ") + path);
    }
    for (int page = 1; page <= pages; ++page) {
        // The reader starts on the first page, so only later pages need a jump. One failing page
        // fails the whole file; no shortened document is made from the rest.
        if (page > 1 && !reader.jumpToNextImage()) {
            throw FormatException(QStringLiteral("No se pudo leer la página %1 del TIFF: %2").arg(page).arg(path));
        }
        QImage image = reader.read();
        if (image.isNull()) {
            throw FormatException(QStringLiteral("No se pudo leer la página %1 del TIFF: %2").arg(page).arg(path));
        }
        const SecureBytes png = encodePaethPng(image, pngChannelsFor(image), QStringLiteral("TIFF inválido: ") + path);
        // The pixels are wiped before the next page is read, so the loop holds one decoded page at
        // a time however long the TIFF is.
        wipeImage(image);
        images.push_back(pdf::PdfEmbeddableImage::png(viewOf(png)));
    }
}

// The pictures one file gives, or why it gives none.
struct FilePictures {
    // Either the pictures or the error is set, not both: a failure halfway through a TIFF drops
    // the pages already gathered.
    std::vector<pdf::PdfEmbeddableImage> images;
    std::exception_ptr error;
};

// Runs once per path, side by side with the other files. It returns its failure instead of
// throwing, so that writeImagesPdf can choose which one to report by the order of the list and not
// by which file failed first in time.
FilePictures picturesOfFile(const QString& path)
{
    FilePictures pictures;
    QByteArray bytes;
    try {
        bytes = readImageFile(path);
        pictures.images = ImagePdfConverter::picturesOf(bytes, path);
    } catch (...) {
        pictures.images.clear();
        pictures.error = std::current_exception();
    }
    // Reached after success and failure alike. The buffer ends here, so the pictures returned must
    // not point into it.
    SecureBytes::wipe(bytes);
    return pictures;
}

void writeImagesPdf(const QStringList& imagePaths, int fd, const QString& partialPath, double dpi)
{
    // Files are read and checked side by side; the first failing file in the list's order is the
    // one reported, as if they had been taken one after another.
    const QList<FilePictures> files = QtConcurrent::blockingMapped(imagePaths, picturesOfFile);
    std::vector<pdf::PdfEmbeddableImage> images;
    for (const FilePictures& file : files) {
        if (file.error) {
            std::rethrow_exception(file.error);
        }
        images.insert(images.end(), file.images.begin(), file.images.end());
    }
    if (images.empty()) {
        throw FormatException(QStringLiteral("No se encontraron imágenes"));
    }
    pdf::Bytes pdf = pdf::PdfImageDocument::fromImages(images, dpi);
    images.clear();
    try {
        DurableFile::writeAll(fd, QByteArrayView(pdf.data(), static_cast<qsizetype>(pdf.size())), partialPath);
    } catch (...) {
        // The finished PDF holds all the pictures, so its buffer is wiped when the write fails as
        // well as when it succeeds.
        SecureBytes::wipe(pdf);
        throw;
    }
    SecureBytes::wipe(pdf);
}

// What the worker hands back for one page. With both flags false, the renderer gave no image;
// pdfToImagesZip turns each outcome into its own error, and encoded has content only when rendered
// is true.
struct RenderedPage {
    bool tooLarge = false;
    bool rendered = false;
    SecureBytes encoded;
};

// QtPdf's document stays on the calling thread and is closed there; the workers only draw it.
struct RasterSource {
    QPdfDocument document;
};

// Capped at 1e9 before the cast, because converting a double beyond int's range is undefined, and
// raised to at least 1 so a tiny page still has a pixel. 595.28 points at scale 2 give 1190.56, so
// 1191.
int roundedPixels(double points, double scale) { return std::max(1, static_cast<int>(std::min(std::round(points * scale), 1e9))); }

// Even a page's size waits for QtPdf's one lock, behind whatever the viewer is drawing: asked on
// the caller's thread between pages, it stalled the window for as long as a render.
std::shared_ptr<RenderedPage> renderAndEncodePage(const std::shared_ptr<RasterSource>& source, int pageIndex, double scale,
                                                  PdfRasterFormat format)
{
    auto page = std::make_shared<RenderedPage>();
    const QSizeF points = source->document.pagePointSize(pageIndex);
    const QSize pixels(roundedPixels(points.width(), scale), roundedPixels(points.height(), scale));
    // Tested before drawing, so an oversized image is not allocated. Both limits are needed: 595
    // by 842 points at scale 8 is 4760 by 6736, within the side limit, but its 32,063,360 pixels
    // exceed the 25,000,000 allowed, while a long thin page can fail on its side alone.
    if (pixels.width() > ImagePdfConverter::kMaxPageSide || pixels.height() > ImagePdfConverter::kMaxPageSide ||
        qint64(pixels.width()) * pixels.height() > ImagePdfConverter::kMaxPagePixels) {
        page->tooLarge = true;
        return page;
    }
    QImage image = renderOnWhite(source->document, pageIndex, pixels);
    if (image.isNull()) {
        return page;
    }
    page->rendered = true;
    try {
        if (format == PdfRasterFormat::png) {
            page->encoded = encodePaethPng(image, PngChannels::rgb, QStringLiteral("No se pudo renderizar la página %1").arg(pageIndex + 1));
        } else {
            QByteArray jpeg;
            QBuffer output(&jpeg);
            output.open(QIODevice::WriteOnly);
            QImageWriter writer(&output, "jpeg");
            writer.setQuality(90);
            if (!writer.write(image)) {
                throw FormatException(writer.errorString());
            }
            // The encoder writes into an ordinary byte array, so the result is copied into
            // SecureBytes and the array wiped.
            page->encoded = SecureBytes(QByteArrayView(jpeg));
            SecureBytes::wipe(jpeg);
        }
    } catch (...) {
        wipeImage(image);
        throw;
    }
    wipeImage(image);
    return page;
}

} // namespace

std::vector<pdf::PdfEmbeddableImage> ImagePdfConverter::picturesOf(const QByteArray& bytes, const QString& name)
{
    // The content decides, not the file name: JPEG data in a file called "scan.png" is embedded as
    // a JPEG. Anything without one of the three signatures is refused.
    std::vector<pdf::PdfEmbeddableImage> images;
    if (hasPngSignature(bytes)) {
        images.push_back(embeddablePng(bytes, name));
    } else if (hasJpegSignature(bytes)) {
        images.push_back(embeddableJpeg(bytes));
    } else if (hasTiffSignature(bytes)) {
        appendTiffPages(bytes, name, images);
    } else {
        throw FormatException(QStringLiteral("Solo se admiten imágenes JPG, PNG o TIFF: ") + name);
    }
    return images;
}

QString ImagePdfConverter::entryName(qint64 page, qint64 pageCount, PdfRasterFormat format)
{
    // Names are padded to one width so that sorting them as text gives page order: page 7 of 12 is
    // "pagina-007", page 7 of 1500 is "pagina-0007".
    const int digits = std::max<int>(3, static_cast<int>(QString::number(pageCount).size()));
    return QStringLiteral("pagina-") + QStringLiteral("%1").arg(page, digits, 10, QLatin1Char('0')) +
           (format == PdfRasterFormat::png ? QStringLiteral(".png") : QStringLiteral(".jpg"));
}

QCoro::Task<QString> ImagePdfConverter::imagesToPdf(QStringList imagePaths, QString outputPath, double dpi) const
{
    if (imagePaths.isEmpty() || std::any_of(imagePaths.begin(), imagePaths.end(), blankPath)) {
        throw ArgumentError(QStringLiteral("imagePaths"), QStringLiteral("Selecciona imágenes"));
    }
    if (blankPath(outputPath)) {
        throw ArgumentError(QStringLiteral("outputPath"), QStringLiteral("Selecciona un destino"), outputPath);
    }
    // NaN compares false with everything and would pass "dpi <= 0" alone, hence the test for a
    // finite value.
    if (!std::isfinite(dpi) || dpi <= 0) {
        throw ArgumentError(QStringLiteral("dpi"), QStringLiteral("Debe ser mayor que cero"), QString::number(dpi));
    }
    for (const QString& path : imagePaths) {
        requireSourceFile(path, QStringLiteral("No se encuentra la imagen"));
    }
    ensureNewImageDestination(outputPath);
    // The worker gets only the descriptor and the path, so the partial has to stay alive here
    // until the writing has been awaited.
    const auto partial = std::make_shared<PdfOutputFile::Partial>(outputPath);
    QCoro::Task<> writing = runInBackground(writeImagesPdf, imagePaths, partial->fd(), partial->path(), dpi);
    co_await std::move(writing);
    co_return partial->publish(kExists);
}

QCoro::Task<QString> ImagePdfConverter::pdfToImagesZip(QString sourcePath, QString outputPath, PdfRasterFormat format, double scale) const
{
    if (blankPath(sourcePath) || blankPath(outputPath)) {
        throw ArgumentError(QString(), QStringLiteral("Se requieren rutas de origen y destino"));
    }
    if (!std::isfinite(scale) || scale <= 0) {
        throw ArgumentError(QStringLiteral("scale"), QStringLiteral("Debe ser mayor que cero"), QString::number(scale));
    }
    requireSourceFile(sourcePath, QStringLiteral("No se encuentra el PDF"));
    ensureNewImageDestination(outputPath);
    // Shared with each worker call, so the document outlives a drawing in progress. It is loaded
    // once and used for all pages.
    const auto source = std::make_shared<RasterSource>();
    if (source->document.load(sourcePath) != QPdfDocument::Error::None) {
        throw FormatException(QStringLiteral("No se pudo abrir el PDF"));
    }
    const int pageCount = source->document.pageCount();
    if (pageCount <= 0) {
        throw FormatException(QStringLiteral("El PDF no contiene páginas"));
    }
    PdfOutputFile::Partial partial(outputPath);
    StoredZipWriter zip(partial.fd(), partial.path());
    for (int index = 0; index < pageCount; ++index) {
        const int number = index + 1;
        QCoro::Task<std::shared_ptr<RenderedPage>> drawing = runInBackground(renderAndEncodePage, source, index, scale, format);
        // Awaited before the next page is started, which keeps the entries in page order and one
        // encoded page in memory. What the worker throws comes out here and ends the conversion.
        const std::shared_ptr<RenderedPage> page = co_await std::move(drawing);
        if (page->tooLarge) {
            throw ArgumentError(QStringLiteral("scale"),
                                QStringLiteral("La página %1 supera el tamaño máximo; reduce la resolución").arg(number),
                                QString::number(scale));
        }
        if (!page->rendered) {
            throw FormatException(QStringLiteral("No se pudo renderizar la página %1").arg(number));
        }
        // Only a page that passed both tests above is added; a single bad page fails the export,
        // so no archive is published with pages missing.
        zip.add(entryName(number, pageCount, format), page->encoded.view());
    }
    // A ZIP's directory follows its entries, so the archive is finished after the last page and
    // before the partial is published.
    zip.finish();
    source->document.close();
    co_return partial.publish(kExists);
}

} // namespace app
