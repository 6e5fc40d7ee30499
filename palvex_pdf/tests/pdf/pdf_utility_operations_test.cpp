// Guards rotate, watermark and compress: the turns and the watermark boxes land where they should
// (qpdf reads the written dictionaries back), outputs pass qpdf --check and extend the source as
// one incremental update, the destination is tested only after the work and never replaced, and
// no partial file outlives a failure.
#include "pdf/annotation_oracles.h"
#include "pdf/overlay_test_files.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_utility_operations.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QRegularExpression>

#include <gmock/gmock.h>

#include <cmath>
#include <functional>

#include <unistd.h>

namespace app {
namespace {

using testing::readFile;
using testing::run;
using testing::TempFolder;
using testing::writeFile;

const QString newDestination = QStringLiteral("Elegí un archivo de destino nuevo");

class PdfUtilityOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = testing::missingTool({QStringLiteral("qpdf")}); !missing.isEmpty()) {
            GTEST_SKIP() << missing.toStdString();
        }
    }

    QString source(const QString& name, const QByteArray& bytes) const
    {
        const QString path = dir_.file(name);
        writeFile(path, bytes);
        return path;
    }
    QString out(const QString& name = QStringLiteral("out.pdf")) const { return dir_.file(name); }

    static std::vector<int> rotations(const QString& path)
    {
        const QByteArray bytes = readFile(path);
        const auto document = pdf::PdfDocument::open(pdf::Bytes(bytes.begin(), bytes.end()));
        std::vector<int> turns;
        for (std::int64_t i = 0; i < document->pageCount(); ++i) {
            turns.push_back(document->page(i)->rotation());
        }
        return turns;
    }

    TempFolder dir_;
};

TEST_F(PdfUtilityOperationsTest, RotationTurnsEachChosenPageOnceAsOneIncrementalUpdate)
{
    const QByteArray bytes = testing::pagesPdf({"/MediaBox [0 0 612 792]", "/MediaBox [0 0 612 792] /Rotate 90", "/MediaBox [0 0 612 792]"});
    const QString pdf = source(QStringLiteral("three.pdf"), bytes);
    const struct {
        const char* label;
        QList<qint64> pages;
        int degrees;
        std::vector<int> expected;
    } cases[] = {
        {"450 turns as 90", {0, 2}, 450, {90, 90, 90}},
        {"a negative multiple turns backwards", {1}, -90, {0, 0, 0}},
        {"-450 turns as 270", {0}, -450, {270, 90, 0}},
        {"a repeated index turns its page once", {1, 1}, 180, {0, 270, 0}},
    };
    int n = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const QString output = out(QStringLiteral("rotated-%1.pdf").arg(n++));
        EXPECT_EQ(run(PdfUtilityOperations().rotate(pdf, output, row.pages, row.degrees)), output);
        EXPECT_EQ(rotations(output), row.expected);
        EXPECT_TRUE(testing::qpdfChecks(output));
        EXPECT_TRUE(readFile(output).startsWith(bytes));
    }
    EXPECT_EQ(readFile(pdf), bytes);
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
}

TEST_F(PdfUtilityOperationsTest, ArgumentsAreRefusedOnTheCallersThreadBeforeAnyFileIsTouched)
{
    // The source does not exist: an argument error proves nothing was read.
    const QString missing = dir_.file(QStringLiteral("missing.pdf"));
    const PdfUtilityOperations operations;
    const QString rotation = QStringLiteral("Elegí páginas y un giro de 90, 180 o 270 grados.");
    const QString watermark = QStringLiteral("La marca de agua debe tener entre 1 y 40 caracteres en una línea.");
    const struct {
        const char* label;
        std::function<QCoro::Task<QString>()> call;
        QString message;
    } cases[] = {
        {"no turn", [&] { return operations.rotate(missing, out(), {0}, 0); }, rotation},
        {"a whole turn", [&] { return operations.rotate(missing, out(), {0}, 360); }, rotation},
        {"a negative whole turn", [&] { return operations.rotate(missing, out(), {0}, -720); }, rotation},
        {"not a right angle", [&] { return operations.rotate(missing, out(), {0}, 45); }, rotation},
        {"no page", [&] { return operations.rotate(missing, out(), {}, 90); }, rotation},
        {"blank text", [&] { return operations.watermark(missing, out(), QStringLiteral(" \t ")); }, watermark},
        {"41 code points", [&] { return operations.watermark(missing, out(), QString(41, QLatin1Char('x'))); }, watermark},
        {"two lines", [&] { return operations.watermark(missing, out(), QStringLiteral("uno\ndos")); }, watermark},
        {"a carriage return", [&] { return operations.watermark(missing, out(), QStringLiteral("uno\rdos")); }, watermark},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const ArgumentError error = testing::failureOfTask<ArgumentError>(row.call());
        EXPECT_TRUE(error.name().isEmpty());
        EXPECT_EQ(error.message(), row.message);
    }
    EXPECT_TRUE(QDir(dir_.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// The box is 0.8 of the crop box as displayed wide, min(0.25 of its displayed height, 120) high and
// centred on it; the size is 1.5 times that width per code point, clamped to 8..42. On a page
// turned by a quarter the box's sides are swapped in unrotated space.
TEST_F(PdfUtilityOperationsTest, WatermarkBoxesComeFromEachPagesCropBoxAsDisplayed)
{
    const QByteArray bytes = testing::pagesPdf({"/MediaBox [0 0 612 792]", "/MediaBox [0 0 400 500] /CropBox [50 100 250 400] /Rotate 90"});
    const QString pdf = source(QStringLiteral("two.pdf"), bytes);
    const QString forty = QString(40, QLatin1Char('w'));
    // Forty characters outside the basic plane: 80 UTF-16 units, still forty code points.
    QString emoji;
    for (int i = 0; i < 40; ++i) {
        emoji += QString::fromUcs4(U"\U0001F600", 1);
    }
    const struct {
        const char* label;
        QString text;
        QString written;
        double firstSize;
        double secondSize;
    } cases[] = {
        {"ten characters, trimmed", QStringLiteral("  CONFIDENCIAL  "), QStringLiteral("CONFIDENCIAL"), 42, 30},
        {"forty characters", forty, forty, 18.36, 9},
        {"forty emoji", emoji, emoji, 18.36, 9},
    };
    int n = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const QString output = out(QStringLiteral("marked-%1.pdf").arg(n));
        EXPECT_EQ(run(PdfUtilityOperations().watermark(pdf, output, row.text)), output);
        EXPECT_TRUE(testing::qpdfChecks(output));
        EXPECT_TRUE(readFile(output).startsWith(bytes));
        const auto pages = testing::qpdfAnnotations(output);
        ASSERT_EQ(pages.size(), 2);
        const struct {
            QList<double> rect;
            double size;
        } expected[] = {
            {{61.2, 336, 550.8, 456}, row.firstSize},
            // 200 x 300 crop box at (50, 100) turned by a quarter, shown 300 x 200: a 240 x 50 box,
            // 50 x 240 unrotated.
            {{125, 130, 175, 370}, row.secondSize},
        };
        for (int page = 0; page < 2; ++page) {
            ASSERT_EQ(pages[page].size(), 1);
            const QJsonObject annotation = pages[page][0];
            EXPECT_EQ(annotation.value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/FreeText"));
            const QList<double> rect = testing::jsonNumbers(annotation.value(QStringLiteral("/Rect")));
            ASSERT_EQ(rect.size(), 4);
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(rect[k], expected[page].rect[k], 1e-6) << "page " << page << " corner " << k;
            }
            EXPECT_EQ(annotation.value(QStringLiteral("/Contents")).toString(), QStringLiteral("u:") + row.written);
            EXPECT_EQ(annotation.value(QStringLiteral("/T")).toString(), QStringLiteral("u:PDF VELMORA"));
            EXPECT_EQ(annotation.value(QStringLiteral("/Q")).toInt(), 1);
            const auto size = QRegularExpression(QStringLiteral("([0-9.]+) Tf")).match(annotation.value(QStringLiteral("/DA")).toString());
            ASSERT_TRUE(size.hasMatch()) << annotation.value(QStringLiteral("/DA")).toString().toStdString();
            EXPECT_NEAR(size.captured(1).toDouble(), expected[page].size, 1e-6);
            EXPECT_FALSE(annotation.contains(QStringLiteral("/BS")));
        }
        if (n++ == 0 && testing::missingTool({QStringLiteral("pdftoppm")}).isEmpty()) {
            // Drawn slate grey at 0.22 opacity: light marks inside the box, none darker than the
            // blend of the colour with white.
            const QImage page = testing::renderedPage(output, 1);
            ASSERT_EQ(page.size(), QSize(612, 792));
            int darkest = 255;
            for (int line = 792 - 456; line < 792 - 336; ++line) {
                for (int column = 61; column < 551; ++column) {
                    darkest = std::min(darkest, qGray(page.pixel(column, line)));
                }
            }
            EXPECT_LT(darkest, 240);
            EXPECT_GT(darkest, 190);
        }
    }
}

// The word as other readers draw it: every page below shows 612 x 792 points, turned or not, with
// its crop box at the origin or not, so the whole word lands in the same place on each: inside
// the page, across it, centred from side to side and in the middle band. A box sized in unrotated space showed only the middle of the
// word on a page turned by a quarter.
TEST_F(PdfUtilityOperationsTest, WatermarkShowsTheWholeWordCentredWhateverTheTurnAndCropBox)
{
    if (const QString missing = testing::missingTool({QStringLiteral("pdftoppm")}); !missing.isEmpty()) {
        GTEST_SKIP() << missing.toStdString();
    }
    const struct {
        const char* label;
        QByteArray entry;
    } cases[] = {
        {"upright", "/MediaBox [0 0 612 792]"},
        {"/Rotate 90", "/MediaBox [0 0 792 612] /Rotate 90"},
        {"/Rotate 180", "/MediaBox [0 0 612 792] /Rotate 180"},
        {"/Rotate 270", "/MediaBox [0 0 792 612] /Rotate 270"},
        {"offset crop box", "/MediaBox [0 0 800 1000] /CropBox [100 150 712 942]"},
        {"offset crop box, /Rotate 90", "/MediaBox [0 0 1000 800] /CropBox [150 100 942 712] /Rotate 90"},
    };
    QList<QByteArray> entries;
    for (const auto& row : cases) {
        entries.append(row.entry);
    }
    const QString pdf = source(QStringLiteral("turned.pdf"), testing::pagesPdf(entries));
    const QString output = out();
    ASSERT_EQ(run(PdfUtilityOperations().watermark(pdf, output, QStringLiteral("CONFIDENTIAL"))), output);

    QRect upright;
    for (int page = 0; page < static_cast<int>(std::size(cases)); ++page) {
        SCOPED_TRACE(cases[page].label);
        // The mark's ink: what the watermark changed on the page as pdftoppm draws it.
        const QImage before = testing::renderedPage(pdf, page + 1);
        const QImage after = testing::renderedPage(output, page + 1);
        ASSERT_EQ(before.size(), QSize(612, 792));
        ASSERT_EQ(after.size(), QSize(612, 792));
        QRect ink;
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                if (std::abs(qGray(after.pixel(x, y)) - qGray(before.pixel(x, y))) > 8) {
                    ink |= QRect(x, y, 1, 1);
                }
            }
        }
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_TRUE(QRect(1, 1, 610, 790).contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
        // "CONFIDENTIAL" in Helvetica at 42 points is about 308 points long and 30 high.
        EXPECT_NEAR(ink.width(), 305, 12);
        EXPECT_NEAR(ink.height(), 30, 6);
        EXPECT_NEAR(ink.center().x(), 306, 3);
        // Free text starts at the top of its box: the word lies in the box's band, 336 to 456
        // from the top, and where it lies on the upright page.
        EXPECT_TRUE(QRect(0, 336, 612, 120).contains(ink)) << ink.y() << " " << ink.height();
        if (page == 0) {
            upright = ink;
        } else {
            EXPECT_LE((ink.topLeft() - upright.topLeft()).manhattanLength(), 3);
            EXPECT_LE((ink.bottomRight() - upright.bottomRight()).manhattanLength(), 3);
        }
    }
}

TEST_F(PdfUtilityOperationsTest, CompressionReportsBothSizesAndKeepsAFileThatCannotShrink)
{
    // Twenty pages sharing nothing, with their fonts repeated and unused images: the rewrite
    // merges and drops what it can.
    QList<QByteArray> pages;
    QList<QByteArray> extra;
    for (int i = 0; i < 20; ++i) {
        pages.append("/MediaBox [0 0 612 792] /Resources << /XObject << /Unused " + QByteArray::number(4 + i) + " 0 R >> >>");
        const QByteArray samples(3000, char('a' + i % 26));
        extra.append("<< /Type /XObject /Subtype /Image /Width 10 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
                     QByteArray::number(samples.size()) + " >>\nstream\n" + samples + "\nendstream");
    }
    const QByteArray bytes = testing::pagesPdf(pages, {}, extra);
    const QString pdf = source(QStringLiteral("loose.pdf"), bytes);

    for (const bool strong : {false, true}) {
        SCOPED_TRACE(strong ? "strong" : "normal");
        const QString output = out(strong ? QStringLiteral("strong.pdf") : QStringLiteral("normal.pdf"));
        const PdfCompressionCopy copy = run(PdfUtilityOperations().compress(pdf, output, strong));
        EXPECT_EQ(copy.sourceSize, bytes.size());
        EXPECT_EQ(copy.optimizedSize, QFileInfo(output).size());
        EXPECT_LT(copy.optimizedSize, copy.sourceSize / 4);
        EXPECT_TRUE(testing::qpdfChecks(output));
        EXPECT_EQ(rotations(output).size(), 20U);
    }

    // The best rewrite of an already compact file is no shorter: the output is the file as it was.
    const QString compact = out(QStringLiteral("normal.pdf"));
    const QString again = out(QStringLiteral("again.pdf"));
    const PdfCompressionCopy copy = run(PdfUtilityOperations().compress(compact, again, false));
    EXPECT_EQ(copy.sourceSize, copy.optimizedSize);
    EXPECT_EQ(readFile(again), readFile(compact));
    EXPECT_EQ(readFile(pdf), bytes);
}

TEST_F(PdfUtilityOperationsTest, UnusableSourcesAndDocumentsFailWithTheirKindAndWriteNothing)
{
    const QString one = source(QStringLiteral("one.pdf"), testing::pagesPdf({"/MediaBox [0 0 612 792]"}));
    const QString empty = source(QStringLiteral("empty.pdf"), testing::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 0 /Kids [] >>"}));
    const QString signedPdf = source(QStringLiteral("signed.pdf"), testing::signedPdf());
    const QString missing = dir_.file(QStringLiteral("missing.pdf"));
    const QString folder = dir_.file(QStringLiteral("folder.pdf"));
    QDir().mkpath(folder);
    const PdfUtilityOperations operations;

    for (const QString& path : {missing, folder, QStringLiteral("   ")}) {
        const FileSystemException error = testing::failureOfTask<FileSystemException>(operations.rotate(path, out(), {0}, 90));
        EXPECT_EQ(error.message(), QStringLiteral("No se encuentra el PDF"));
        EXPECT_EQ(error.path(), path);
    }
    const QString noPages = QStringLiteral("El PDF no contiene las páginas seleccionadas.");
    EXPECT_EQ(testing::failureOfTask<ArgumentError>(operations.rotate(empty, out(), {0}, 90)).message(), noPages);
    EXPECT_EQ(testing::failureOfTask<ArgumentError>(operations.watermark(empty, out(), QStringLiteral("x"))).message(), noPages);
    EXPECT_EQ(testing::failureOfTask<FormatException>(operations.compress(empty, out(), false)).message(), QStringLiteral("El PDF no contiene páginas."));

    const pdf::RangeError range = testing::failureOfTask<pdf::RangeError>(operations.rotate(one, out(), {3}, 90));
    EXPECT_EQ(range.name(), "pageIndices");
    EXPECT_EQ(range.invalidValue(), 3);

    const QString signedMessage = QStringLiteral("Este PDF tiene una firma digital. Modificarlo podría invalidarla.");
    EXPECT_EQ(testing::failureOfTask<UnsupportedError>(operations.rotate(signedPdf, out(), {0}, 90)).message(), signedMessage);
    EXPECT_EQ(testing::failureOfTask<UnsupportedError>(operations.watermark(signedPdf, out(), QStringLiteral("x"))).message(), signedMessage);
    // Compression leaves the refusal to the optimiser, in its own words.
    EXPECT_THAT(testing::failureOfTask<pdf::ArgumentError>(operations.compress(signedPdf, out(), false)).what(),
                ::testing::HasSubstr("digital signatures"));

    EXPECT_FALSE(QFileInfo::exists(out()));
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
}

TEST_F(PdfUtilityOperationsTest, TheDestinationIsTestedAfterTheWorkAndNeverReplaced)
{
    const QString one = source(QStringLiteral("one.pdf"), testing::pagesPdf({"/MediaBox [0 0 612 792]"}));
    const QString taken = source(QStringLiteral("taken.pdf"), "mine");
    const QString dangling = out(QStringLiteral("dangling.pdf"));
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dangling).constData()), 0);
    const PdfUtilityOperations operations;

    for (const QString& output : {taken, dangling, QStringLiteral(" ")}) {
        SCOPED_TRACE(output.toStdString());
        const FileSystemException rotated = testing::failureOfTask<FileSystemException>(operations.rotate(one, output, {0}, 90));
        EXPECT_EQ(rotated.message(), newDestination);
        EXPECT_EQ(rotated.path(), output);
        EXPECT_EQ(testing::failureOfTask<FileSystemException>(operations.compress(one, output, false)).message(), newDestination);
    }
    EXPECT_EQ(readFile(taken), "mine");
    EXPECT_EQ(QFileInfo(dangling).symLinkTarget(), dir_.file(QStringLiteral("nowhere")));

    // Someone else takes the path while the output is being written.
    const QString raced = out(QStringLiteral("raced.pdf"));
    const PdfUtilityOperations racing([](const QString& outputPath) { writeFile(outputPath, "theirs"); });
    EXPECT_EQ(testing::failureOfTask<FileSystemException>(racing.watermark(one, raced, QStringLiteral("x"))).message(),
              QStringLiteral("El destino ya existe"));
    EXPECT_EQ(readFile(raced), "theirs");
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
}

} // namespace
} // namespace app
