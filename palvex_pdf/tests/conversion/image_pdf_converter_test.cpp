// Pictures into PDFs and PDFs into ZIPs of pictures: what each kind of picture becomes, every
// refusal with its message, that no partial file outlives a failure, and the archives as unzip and
// Python's zipfile read them.

#include "conversion/conversion_fixtures.h"
#include "conversion/docx_oracles.h"
#include "palvex_pdf/conversion/image_pdf_converter.h"
#include "palvex_pdf/conversion/stored_zip_writer.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/unique_fd.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>

// The picture tests load Qt's image plugins (TIFF, WebP, GIF), which are unloaded at exit before
// the leak check runs; the check then walks the dynamic thread-local blocks of the unloaded
// libraries and crashes instead of reporting. Thread-local roots are left out for this program.
extern "C" const char* __lsan_default_options()
{
    return "use_tls=0";
}

namespace app {
namespace {

using testing::TempFolder;

QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

// A picture whose top-left quarter is red and the rest blue, so where that corner lands shows
// how it was turned.
QImage cornerPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, Qt::red);
    return image;
}

// A JPEG with an EXIF block whose orientation tag (274) holds `orientation`.
QByteArray jpegWithOrientation(const QByteArray& jpeg, quint16 orientation)
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const auto put16 = [&](quint16 v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto put32 = [&](quint32 v) { put16(quint16(v & 0xffff)); put16(quint16(v >> 16)); };
    put16(1);
    put16(274); put16(3); put32(1); put16(orientation); put16(0);
    put32(0);
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1");
    segment.append(char((exif.size() + 2) >> 8)).append(char((exif.size() + 2) & 0xff)).append(exif);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

struct TiffPage {
    int width = 8;
    int height = 6;
    quint8 gray = 0;
    // A compression scheme no reader knows, so this page cannot be read.
    bool unreadable = false;
    // The orientation tag (274); 0 writes none.
    quint16 orientation = 0;
    // The top-left quarter black, so where it lands shows how the page was turned.
    bool marked = false;
    // No samples written: the header declares a page whose data the file does not hold.
    bool declaredOnly = false;
};

// A little-endian baseline TIFF, one uncompressed 8-bit gray page per entry.
QByteArray tiffOf(const QList<TiffPage>& pages)
{
    QByteArray out("II*\0\0\0\0\0", 8);
    const auto put16 = [&](QByteArray& b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto put32 = [&](QByteArray& b, quint32 v) { put16(b, quint16(v & 0xffff)); put16(b, quint16(v >> 16)); };
    qsizetype linkAt = 4;
    for (const TiffPage& page : pages) {
        const quint32 samplesAt = quint32(out.size());
        for (int y = 0; y < (page.declaredOnly ? 0 : page.height); ++y) {
            for (int x = 0; x < page.width; ++x) {
                out.append(page.marked && x < page.width / 2 && y < page.height / 2 ? '\0' : char(page.gray));
            }
        }
        if (out.size() % 2 != 0) {
            out.append('\0');
        }
        const quint32 ifdAt = quint32(out.size());
        qToLittleEndian(ifdAt, out.data() + linkAt);
        QList<std::array<quint32, 3>> tags{{256, 3, quint32(page.width)}, {257, 3, quint32(page.height)}, {258, 3, 8},
            {259, 3, page.unreadable ? 60000u : 1u}, {262, 3, 1}, {273, 4, samplesAt}, {277, 3, 1},
            {278, 3, quint32(page.height)}, {279, 4, quint32(page.width * page.height)}};
        if (page.orientation != 0) {
            tags.insert(6, {274, 3, page.orientation});
        }
        put16(out, quint16(tags.size()));
        for (const auto& [tag, type, value] : tags) {
            put16(out, quint16(tag));
            put16(out, quint16(type));
            put32(out, 1);
            if (type == 3) {
                put16(out, quint16(value));
                put16(out, 0);
            } else {
                put32(out, value);
            }
        }
        linkAt = out.size();
        put32(out, 0);
    }
    return out;
}

struct PdfPages {
    QList<QSizeF> sizes;
    QList<QImage> renderings;
};

PdfPages readPdf(const QString& path)
{
    PdfPages pages;
    QPdfDocument document;
    EXPECT_EQ(document.load(path), QPdfDocument::Error::None) << path.toStdString();
    for (int i = 0; i < document.pageCount(); ++i) {
        pages.sizes.append(document.pagePointSize(i));
        pages.renderings.append(document.render(i, document.pagePointSize(i).toSize()));
    }
    return pages;
}

bool isRed(QRgb pixel) { return qRed(pixel) > 200 && qBlue(pixel) < 60; }

class ImagePdfConverterTest : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder_.file(name);
        testing::writeFile(path, bytes);
        return path;
    }
    QString output(const QString& name = QStringLiteral("out.pdf")) const { return folder_.file(name); }

    // The refusal's message, or "converted".
    QString imagesFailure(const QStringList& paths, const QString& outputPath, double dpi = 150)
    {
        try {
            (void)testing::run(ImagePdfConverter().imagesToPdf(paths, outputPath, dpi));
        } catch (const AppException& e) {
            return e.message();
        }
        return QStringLiteral("converted");
    }
    QString zipFailure(const QString& source, const QString& outputPath, double scale = 2.0)
    {
        try {
            (void)testing::run(ImagePdfConverter().pdfToImagesZip(source, outputPath, PdfRasterFormat::png, scale));
        } catch (const AppException& e) {
            return e.message();
        }
        return QStringLiteral("converted");
    }
    // Nothing but the files the test wrote: no partial file, no output.
    QStringList leftovers() const
    {
        return QDir(folder_.path()).entryList({QStringLiteral("*.partial-*"), QStringLiteral("out.*")}, QDir::Files | QDir::Hidden);
    }

    TempFolder folder_;
};

TEST_F(ImagePdfConverterTest, EachKindOfPictureBecomesItsPagesInOrder)
{
    const QByteArray plainJpeg = encoded(cornerPicture(160, 80), "jpeg", 80);
    const QString jpeg = file(QStringLiteral("plain.jpg"), plainJpeg);
    const QByteArray uprightJpeg = jpegWithOrientation(plainJpeg, 1);
    const QString upright = file(QStringLiteral("upright.jpg"), uprightJpeg);
    const QByteArray turnedJpeg = jpegWithOrientation(plainJpeg, 6);
    const QString turned = file(QStringLiteral("turned.jpg"), turnedJpeg);
    const QString png = file(QStringLiteral("tall.png"), encoded(cornerPicture(1500, 3000), "png"));
    const QString tiff = file(QStringLiteral("scan.tif"), tiffOf({{8, 6, 0}, {10, 4, 128}, {4, 12, 255}}));

    const QString published = testing::run(ImagePdfConverter().imagesToPdf({jpeg, upright, turned, png, tiff}, output()));
    EXPECT_EQ(published, output());
    const QByteArray pdf = testing::readFile(published);
    // Upright JPEGs are embedded byte for byte; the turned one is not.
    EXPECT_TRUE(pdf.contains(plainJpeg));
    EXPECT_TRUE(pdf.contains(uprightJpeg));
    EXPECT_FALSE(pdf.contains(turnedJpeg));
    EXPECT_EQ(testing::runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), published}).exitCode, 0);

    const PdfPages pages = readPdf(published);
    const QList<QSizeF> expected{{76.8, 38.4}, {76.8, 38.4}, {38.4, 76.8}, {720, 1440}, {3.84, 2.88}, {4.8, 1.92}, {1.92, 5.76}};
    ASSERT_EQ(pages.sizes.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(pages.sizes[i].width(), expected[i].width(), 0.01) << i;
        EXPECT_NEAR(pages.sizes[i].height(), expected[i].height(), 0.01) << i;
    }
    // Orientation 6 turns the picture a quarter clockwise: its red top-left corner goes top right.
    const QImage& turnedPage = pages.renderings[2];
    EXPECT_TRUE(isRed(turnedPage.pixel(turnedPage.width() - 5, 5)));
    EXPECT_FALSE(isRed(turnedPage.pixel(5, 5)));
    EXPECT_TRUE(isRed(pages.renderings[0].pixel(5, 5)));
    EXPECT_TRUE(leftovers() == QStringList{QStringLiteral("out.pdf")});
}

// Each page of a TIFF is turned by its own orientation tag; pages without one stay as stored.
TEST_F(ImagePdfConverterTest, TiffPagesAreTurnedUprightByTheirOrientation)
{
    const struct {
        quint16 orientation;
        QSizeF size;
        // Where the black top-left quarter of the stored page lands, as fractions of the page.
        QPointF corner;
    } cases[] = {
        {0, {288, 144}, {0.25, 0.25}},
        {1, {288, 144}, {0.25, 0.25}},
        {3, {288, 144}, {0.75, 0.75}},
        {6, {144, 288}, {0.75, 0.25}},
        {8, {144, 288}, {0.25, 0.75}},
    };
    QList<TiffPage> stored;
    for (const auto& c : cases) {
        stored.append({8, 4, 255, false, c.orientation, true});
    }
    const QString tiff = file(QStringLiteral("turned.tif"), tiffOf(stored));

    // 2 dpi makes each pixel 36 points, large enough to render and look at.
    const PdfPages pages = readPdf(testing::run(ImagePdfConverter().imagesToPdf({tiff}, output(), 2)));
    ASSERT_EQ(pages.sizes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_NEAR(pages.sizes[i].width(), c.size.width(), 0.01) << c.orientation;
        EXPECT_NEAR(pages.sizes[i].height(), c.size.height(), 0.01) << c.orientation;
        const QImage& page = pages.renderings[i];
        const auto grayAt = [&](double fx, double fy) { return qGray(page.pixel(int(fx * page.width()), int(fy * page.height()))); };
        EXPECT_LT(grayAt(c.corner.x(), c.corner.y()), 60) << c.orientation;
        // The opposite quarter stays white.
        EXPECT_GT(grayAt(1 - c.corner.x(), 1 - c.corner.y()), 200) << c.orientation;
    }
}

TEST_F(ImagePdfConverterTest, EveryRefusalHasItsMessageAndLeavesNothing)
{
    const QString jpeg = file(QStringLiteral("a.jpg"), encoded(cornerPicture(20, 20), "jpeg"));
    const QString gif = file(QStringLiteral("b.gif"), QByteArray("GIF89a\x01\0\x01\0\0\0\0;", 13));
    const QString webp = file(QStringLiteral("c.webp"), QByteArray("RIFF\x1a\0\0\0WEBPVP8L", 16));
    const QString brokenPng = file(QStringLiteral("d.png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    const QString brokenTiff = file(QStringLiteral("e.tif"), tiffOf({{8, 6, 0}, {8, 6, 0, true}, {8, 6, 0}}));
    const QString emptyTiff = file(QStringLiteral("f.tif"), QByteArray("II*\0\0\0\0\0", 8));
    // Eleven pages of 10,000 by 10,000 in a file of a few hundred bytes, each within what the
    // image reader decodes: past the pixels a TIFF may hold before its first page is decoded.
    const TiffPage huge{10000, 10000, 0, false, 0, false, true};
    const QString hugeTiff = file(QStringLiteral("g.tif"), tiffOf(QList<TiffPage>(11, huge)));
    const QString taken = file(QStringLiteral("taken.pdf"), "x");
    QDir(folder_.path()).mkdir(QStringLiteral("folder.pdf"));

    const struct {
        QStringList paths;
        QString output;
        double dpi;
        QString message;
    } cases[] = {
        {{}, output(), 150, QStringLiteral("Selecciona imágenes")},
        {{jpeg, QStringLiteral("  ")}, output(), 150, QStringLiteral("Selecciona imágenes")},
        {{jpeg}, QStringLiteral(" "), 150, QStringLiteral("Selecciona un destino")},
        {{jpeg}, output(), 0, QStringLiteral("Debe ser mayor que cero")},
        {{jpeg}, output(), std::numeric_limits<double>::infinity(), QStringLiteral("Debe ser mayor que cero")},
        {{jpeg, folder_.file(QStringLiteral("missing.jpg"))}, output(), 150, QStringLiteral("No se encuentra la imagen")},
        {{jpeg}, taken, 150, QStringLiteral("El archivo de destino ya existe; elige otro nombre")},
        {{jpeg}, folder_.file(QStringLiteral("folder.pdf")), 150, QStringLiteral("El archivo de destino ya existe; elige otro nombre")},
        {{jpeg, gif}, output(), 150, QStringLiteral("Solo se admiten imágenes JPG, PNG o TIFF: ") + gif},
        {{webp}, output(), 150, QStringLiteral("Solo se admiten imágenes JPG, PNG o TIFF: ") + webp},
        {{brokenPng}, output(), 150, QStringLiteral("PNG inválido: ") + brokenPng},
        {{brokenTiff}, output(), 150, QStringLiteral("No se pudo leer la página 2 del TIFF: ") + brokenTiff},
        {{emptyTiff}, output(), 150, QStringLiteral("TIFF inválido: ") + emptyTiff},
        {{hugeTiff}, output(), 150, QStringLiteral("El TIFF tiene demasiados píxeles para convertirlo: ") + hugeTiff},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(imagesFailure(c.paths, c.output, c.dpi), c.message) << c.paths.join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(',')).toStdString();
    }
}

TEST_F(ImagePdfConverterTest, PagesBecomeStoredEntriesNamedByTheirNumber)
{
    const QString source = file(QStringLiteral("letter.pdf"), testing::textPdf({12, 612, 792}));
    const QString zip = testing::run(ImagePdfConverter().pdfToImagesZip(source, output(QStringLiteral("out.zip")), PdfRasterFormat::png));
    QStringList names;
    for (int n = 1; n <= 12; ++n) {
        names.append(QStringLiteral("pagina-%1.png").arg(n, 3, 10, QLatin1Char('0')));
    }
    EXPECT_EQ(testing::zipEntries(zip), names);
    // Python's zipfile checks every CRC and reports how each entry is kept (0 = stored).
    const testing::ToolRun listing = testing::runTool(testing::systemPython(), {QStringLiteral("-c"),
        QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
                       "print(sorted({i.compress_type for i in z.infolist()}))"), zip});
    EXPECT_EQ(listing.exitCode, 0);
    EXPECT_EQ(listing.output.trimmed(), QByteArray("[0]"));
    const QImage first = QImage::fromData(testing::zipEntry(zip, names[0]), "PNG");
    EXPECT_EQ(first.size(), QSize(1224, 1584));
    // The page is drawn on white and its text in black near the top left.
    EXPECT_EQ(first.pixel(1200, 1500), qRgb(255, 255, 255));

    const QString jpegs = testing::run(ImagePdfConverter().pdfToImagesZip(source, output(QStringLiteral("out.jpg.zip")), PdfRasterFormat::jpeg, 0.5));
    EXPECT_EQ(testing::zipEntries(jpegs).constFirst(), QStringLiteral("pagina-001.jpg"));
    EXPECT_EQ(QImage::fromData(testing::zipEntry(jpegs, QStringLiteral("pagina-012.jpg")), "JPEG").size(), QSize(306, 396));

    EXPECT_EQ(ImagePdfConverter::entryName(1, 1000, PdfRasterFormat::jpeg), QStringLiteral("pagina-0001.jpg"));
    EXPECT_EQ(ImagePdfConverter::entryName(1234, 1234, PdfRasterFormat::png), QStringLiteral("pagina-1234.png"));
    EXPECT_EQ(ImagePdfConverter::entryName(7, 999, PdfRasterFormat::png), QStringLiteral("pagina-007.png"));
}

TEST_F(ImagePdfConverterTest, PageImageRefusalsLeaveNothing)
{
    const QString letter = file(QStringLiteral("letter.pdf"), testing::textPdf({2, 612, 792}));
    const QString damaged = file(QStringLiteral("damaged.pdf"), "%PDF-1.4\nnothing here");
    const QString taken = file(QStringLiteral("taken.zip"), "x");
    QDir(folder_.path()).mkdir(QStringLiteral("folder.zip"));
    const struct {
        QString source;
        QString output;
        double scale;
        QString message;
    } cases[] = {
        {QStringLiteral(" "), output(), 2, QStringLiteral("Se requieren rutas de origen y destino")},
        {letter, QString(), 2, QStringLiteral("Se requieren rutas de origen y destino")},
        {letter, output(), -1, QStringLiteral("Debe ser mayor que cero")},
        {letter, output(), std::nan(""), QStringLiteral("Debe ser mayor que cero")},
        {folder_.file(QStringLiteral("missing.pdf")), output(), 2, QStringLiteral("No se encuentra el PDF")},
        {letter, taken, 2, QStringLiteral("El archivo de destino ya existe; elige otro nombre")},
        {letter, folder_.file(QStringLiteral("folder.zip")), 2, QStringLiteral("El archivo de destino ya existe; elige otro nombre")},
        {damaged, output(), 2, QStringLiteral("No se pudo abrir el PDF")},
        // 612 × 25 = 15,300 pixels a side.
        {letter, output(), 25, QStringLiteral("La página 1 supera el tamaño máximo; reduce la resolución")},
        // 612 × 792 × 7² = 23.8 million pixels pass; × 7.5² = 27.3 million do not.
        {letter, output(), 7.5, QStringLiteral("La página 1 supera el tamaño máximo; reduce la resolución")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zipFailure(c.source, c.output, c.scale), c.message) << c.source.toStdString() << " " << c.scale;
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(',')).toStdString();
    }
}

// Past 65,534 entries the archive needs its ZIP64 end records; unzip and zipfile must still read it.
TEST(StoredZipWriter, ManyEntriesGetZip64EndRecords)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("many.zip"));
    {
        const UniqueFd fd(::open(path.toUtf8().constData(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        ASSERT_TRUE(fd.valid());
        StoredZipWriter zip(fd.get(), path);
        for (int i = 0; i < 70'000; ++i) {
            zip.add(QStringLiteral("ñ/%1.txt").arg(i), QByteArray::number(i));
        }
        zip.finish();
    }
    const testing::ToolRun check = testing::runTool(testing::systemPython(), {QStringLiteral("-c"),
        QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
                       "n = z.namelist()\nprint(len(n), n[69999], z.read(n[69999]).decode())"), path});
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(check.output.trimmed()), QStringLiteral("70000 ñ/69999.txt 69999"));
    EXPECT_EQ(testing::runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), path}).exitCode, 0);
}

} // namespace
} // namespace app
