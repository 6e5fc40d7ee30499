// The scan PDF: A4 pages with each JPEG fitted inside the margin and centred (small images
// enlarged), checked by poppler and qpdf; the size limit to the byte; a page that is not a JPEG;
// and no buffer left unzeroed on the way out.
#include "scanner/dropped_buffers.h"
#include "scanner/scan_pdf_assembly.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace host {
namespace {

// A JPEG of one colour, or of noise, which does not compress.
app::SecureBytes jpegOf(int width, int height, std::optional<QColor> color)
{
    QImage image(width, height, QImage::Format_RGB888);
    if (color) {
        image.fill(*color);
    } else {
        std::uint32_t state = 12345;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = image.scanLine(y);
            for (int x = 0; x < width * 3; ++x) {
                state = state * 1664525u + 1013904223u;
                row[x] = static_cast<std::uint8_t>(state >> 24);
            }
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPEG", 92));
    return app::SecureBytes(bytes);
}

std::vector<app::SecureBytes> pagesOf(std::initializer_list<QSize> sizes)
{
    std::vector<app::SecureBytes> pages;
    for (const QSize size : sizes) {
        pages.push_back(jpegOf(size.width(), size.height(), QColor(Qt::black)));
    }
    return pages;
}

// Standard output of a program of poppler or qpdf, or none when it is missing or fails.
std::optional<QString> runTool(const char* name, const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (program.isEmpty()) {
        return std::nullopt;
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool toolsPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("pdfimages")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty();
}

QString writePdf(const QTemporaryDir& dir, const app::SecureBytes& pdf)
{
    const QString path = dir.filePath(QStringLiteral("scan.pdf"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf.view().data(), static_cast<qint64>(pdf.size()));
    return path;
}

TEST(ScanPdfAssembly, EachImageIsFittedInsideTheMarginOfAnA4Page)
{
    if (!toolsPresent()) {
        GTEST_SKIP() << "qpdf and poppler-utils are needed (Debian packages qpdf, poppler-utils)";
    }
    const struct {
        QSize pixels;
        double width;
        double height;
        // The drawn image's lower edge above the page's.
        double bottom;
    } cases[] = {
        // Enlarged to the content width; centred vertically.
        { { 200, 100 }, 567.28, 283.64, 14 + (813.89 - 283.64) / 2 },
        // An A4 scan at 300 dpi: scale 0.22874, 19.7 points up.
        { { 2480, 3508 }, 567.28, 802.43, 19.73 },
        // Taller than A4: fitted to the content height, centred horizontally.
        { { 1000, 2000 }, 406.945, 813.89, 14 },
    };
    for (const auto& c : cases) {
        const std::vector<app::SecureBytes> pages = pagesOf({ c.pixels, c.pixels });
        const RenderResult result = renderPDF(pages, ScannerSheetCopy());
        ASSERT_TRUE(result.succeeded()) << result.code.toStdString();
        const QTemporaryDir dir;
        const QString path = writePdf(dir, *result.pdf);
        EXPECT_TRUE(runTool("qpdf", { QStringLiteral("--check"), path }).has_value());
        const QString info = runTool("pdfinfo", { QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("2"), path }).value_or(QString());
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n")))) << info.toStdString();
        EXPECT_EQ(info.count(QRegularExpression(QStringLiteral("Page\\s+\\d size:\\s+595.28 x 841.89 pts"))), 2) << info.toStdString();

        // The drawn size from the image's resolution on the page.
        const QString list = runTool("pdfimages", { QStringLiteral("-list"), path }).value_or(QString());
        const QRegularExpressionMatch row = QRegularExpression(QStringLiteral("^\\s*1\\s+0\\s+image\\s+(\\d+)\\s+(\\d+)\\s+\\S+\\s+\\d+\\s+\\d+\\s+jpeg\\s+\\S+\\s+\\d+\\s+\\d+\\s+(\\d+)\\s+(\\d+)"),
            QRegularExpression::MultilineOption).match(list);
        ASSERT_TRUE(row.hasMatch()) << list.toStdString();
        EXPECT_EQ(row.captured(1).toInt(), c.pixels.width());
        // pdfimages gives the resolution in whole pixels per inch.
        EXPECT_NEAR(row.captured(3).toDouble(), c.pixels.width() * 72.0 / c.width, 0.51);
        EXPECT_NEAR(row.captured(4).toDouble(), c.pixels.height() * 72.0 / c.height, 0.51);

        // The black image's place on the white page, rendered at 72 dpi: one pixel a point.
        ASSERT_TRUE(runTool("pdftoppm", { QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-gray"), QStringLiteral("-f"),
                                QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"), path,
                                dir.filePath(QStringLiteral("page")) })
                        .has_value());
        const QImage page(dir.filePath(QStringLiteral("page.pgm")));
        // 595.28 points wide become 596 pixels.
        ASSERT_EQ(page.height(), 842);
        int lowestDark = -1;
        for (int y = 0; y < page.height(); ++y) {
            if (qGray(page.pixel(page.width() / 2, y)) < 128) {
                lowestDark = y;
            }
        }
        EXPECT_NEAR(841.89 - (lowestDark + 1), c.bottom, 1.0) << c.pixels.width() << "x" << c.pixels.height();
        EXPECT_EQ(qGray(page.pixel(5, 5)), 255) << "white page";
    }
}

TEST(ScanPdfAssembly, TheLimitIsKeptToTheByte)
{
    // Large enough that the file is written in several pieces before the limit is passed.
    std::vector<app::SecureBytes> pages;
    pages.push_back(jpegOf(500, 700, std::nullopt));
    pages.push_back(jpegOf(700, 500, std::nullopt));
    const RenderResult whole = renderPDF(pages, ScannerSheetCopy());
    ASSERT_TRUE(whole.succeeded());
    const std::size_t size = whole.pdf->size();

    const RenderResult atLimit = renderPDF(pages, ScannerSheetCopy(), size);
    ASSERT_TRUE(atLimit.succeeded());
    EXPECT_TRUE(*atLimit.pdf == *whole.pdf);

    testing::DroppedBuffers watch;
    const RenderResult over = renderPDF(pages, ScannerSheetCopy(QStringLiteral("en")), size - 1);
    EXPECT_FALSE(over.succeeded());
    EXPECT_EQ(over.code, QStringLiteral("scan_too_large"));
    EXPECT_EQ(over.message, QStringLiteral("The PDF exceeds 30 MB. Scan fewer pages at a time."));
    EXPECT_TRUE(watch.allZero);
    EXPECT_FALSE(watch.sizes.empty()) << "what was written before the limit was passed";
    EXPECT_GT(size, std::size_t { 600'000 });
    EXPECT_EQ(kMaxScanPdfBytes, std::size_t { 31'457'280 });
}

TEST(ScanPdfAssembly, TheLengthOfThePdfIsKnownFromThePagesShapesAlone)
{
    QImage grey(640, 480, QImage::Format_Grayscale8);
    grey.fill(200);
    QByteArray greyBytes;
    QBuffer greyBuffer(&greyBytes);
    greyBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(grey.save(&greyBuffer, "JPEG", 92));

    std::vector<std::vector<app::SecureBytes>> documents;
    documents.emplace_back().push_back(app::SecureBytes(greyBytes));
    // Lengths of 3 to 6 digits and a page large enough to move the end of the file past 10^6.
    auto& mixed = documents.emplace_back();
    mixed.push_back(jpegOf(100, 100, QColor(Qt::white)));
    mixed.push_back(jpegOf(500, 700, std::nullopt));
    mixed.push_back(app::SecureBytes(greyBytes));
    mixed.push_back(jpegOf(1200, 1000, std::nullopt));
    mixed.push_back(jpegOf(2480, 3508, QColor(Qt::black)));
    for (const auto& pages : documents) {
        std::vector<ScanPageShape> shapes;
        for (const app::SecureBytes& page : pages) {
            const std::optional<ScanPageShape> shape = scanPageShape(page.span());
            ASSERT_TRUE(shape.has_value());
            EXPECT_EQ(shape->jpegBytes, page.size());
            shapes.push_back(*shape);
        }
        const RenderResult result = renderPDF(pages, ScannerSheetCopy());
        ASSERT_TRUE(result.succeeded());
        EXPECT_EQ(scanPdfLength(shapes), result.pdf->size()) << pages.size() << " pages";
    }
    EXPECT_FALSE(scanPageShape(std::span<const std::uint8_t>()).has_value());
    EXPECT_FALSE(scanPageShape(app::SecureBytes(QByteArray("\xFF\xD8\xFF\xE0\x00\x04" "ab\xFF\xD9", 10)).span()).has_value());
}

TEST(ScanPdfAssembly, APageThatIsNotAJpegEndsTheCall)
{
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        { "text", QByteArrayLiteral("not an image at all") },
        { "start of image only", QByteArrayLiteral("\xFF\xD8\xFF") },
        { "no frame header", QByteArray("\xFF\xD8\xFF\xE0\x00\x04" "ab\xFF\xD9", 10) },
        { "empty", QByteArray() },
    };
    for (const auto& c : cases) {
        std::vector<app::SecureBytes> pages = pagesOf({ { 120, 120 } });
        pages.emplace_back(c.bytes);
        const RenderResult result = renderPDF(pages, ScannerSheetCopy(QStringLiteral("pt")));
        EXPECT_FALSE(result.succeeded()) << c.name;
        EXPECT_EQ(result.code, QStringLiteral("scan_failed")) << c.name;
        EXPECT_EQ(result.message, QString::fromUtf8("O scanner retornou uma imagem danificada.")) << c.name;
    }
}

TEST(ScanPdfAssembly, InTheBackgroundOverItsOwnCopyOfThePages)
{
    const std::vector<app::SecureBytes> pages = pagesOf({ { 150, 150 }, { 160, 160 }, { 170, 170 } });
    testing::DroppedBuffers watch;
    const RenderResult result = app::testing::run(renderPDFInBackground(pages, ScannerSheetCopy()));
    ASSERT_TRUE(result.succeeded());
    EXPECT_TRUE(*result.pdf == *renderPDF(pages, ScannerSheetCopy()).pdf);
    EXPECT_TRUE(watch.allZero);
    // Each copy of a page was zeroed when the PDF was made, and nothing else was dropped; the
    // caller's pages are untouched.
    std::vector<std::size_t> pageSizes;
    for (const app::SecureBytes& page : pages) {
        pageSizes.push_back(page.size());
        EXPECT_EQ(page[0], 0xFF);
    }
    std::sort(pageSizes.begin(), pageSizes.end());
    std::vector<std::size_t> dropped = watch.sizes;
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ(dropped, pageSizes);
}

} // namespace
} // namespace host
