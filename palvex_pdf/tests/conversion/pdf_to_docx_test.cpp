// PDF to Word on the application side: the layout of real files and of the limits, every code of
// the conversion from a fixture or an injected fault, the host's recognition path through a double
// on the conversion channel, and the result read back by independent programs.

#include "conversion/conversion_fixtures.h"
#include "conversion/conversion_host_double.h"
#include "conversion/docx_oracles.h"
#include "palvex_pdf/conversion/pdf_to_docx.h"
#include "palvex_pdf/conversion/pdf_to_docx_layout_converter.h"
#include "palvex_pdf/conversion/pdf_word_layout.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/unique_fd.h"
#include "support/test_support.h"

#include <channels/binary_messenger.h>
#include <channels/method_channel.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

using testing::ConversionHostDouble;
using testing::TempFolder;
using testing::TextPdfShape;

// The bytes are a local that the extraction works from, so run has to finish the task before this
// function returns; a caller may likewise let canContinue capture its own locals by reference.
std::vector<PdfWordLayoutPage> extractPages(const QByteArray& pdf, std::function<bool()> canContinue = {})
{
    const SecureBytes bytes{QByteArrayView(pdf)};
    return testing::run(PdfToDocxLayoutConverter::extract(bytes, std::move(canContinue)));
}

// Turns the outcome into one string, so a single comparison covers both ways it can go: the
// message of an AppException, or "extracted" when nothing was thrown. An exception of another type
// is not caught and fails the test.
QString extractionFailure(const QByteArray& pdf)
{
    try {
        (void)extractPages(pdf);
    } catch (const AppException& e) {
        return e.message();
    }
    return QStringLiteral("extracted");
}

TEST(PdfToDocxLayout, PagesComeWithTheirSizeTextAndATextFreePicture)
{
    const std::vector<PdfWordLayoutPage> pages = extractPages(testing::textPdf({2, 612, 792}));
    // Fatal on purpose: the next lines index pages[1], which would read past the end of a shorter
    // vector.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].texts.size(), 1u);
    EXPECT_EQ(pages[1].texts[0].runs[0].text, QStringLiteral("Page 2 lantern"));
    const QImage picture = QImage::fromData(pages[0].backgroundPng.view(), "PNG");
    // The picture has 10/3 pixels to a point: 612 × 10 / 3 = 2040 and 792 × 10 / 3 = 2640. The
    // rectangle below uses the same factor.
    EXPECT_EQ(picture.size(), QSize(2040, 2640));
    // The text was taken out of the picture: where it stood the page is white.
    const QRect textArea(10 * 10 / 3, (792 - 32) * 10 / 3, 80 * 10 / 3, 12 * 10 / 3);
    // PDF heights count from the bottom and picture rows from the top, so a strip 20 to 32 points
    // above the page's bottom edge starts at (792 - 32) × 10 / 3 = 2533. Each third pixel in both
    // directions is enough to meet a leftover glyph without testing the whole area.
    for (int y = textArea.top(); y < textArea.bottom(); y += 3) {
        for (int x = textArea.left(); x < textArea.right(); x += 3) {
            ASSERT_EQ(picture.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
        }
    }
    // Large pages get less than 10/3 pixels a point. At full scale 1584 points would give 5280
    // pixels a side; 3464 × 3464 is 11,999,296, just under twelve million, which one more pixel a
    // side would pass. The long thin page is held by its longer side instead: 10000 points become
    // 7000 pixels, and the same factor of 0.7 turns 10 points into 7.
    EXPECT_EQ(PdfToDocxLayoutConverter::backgroundPixels(1584, 1584), QSize(3464, 3464));
    EXPECT_EQ(PdfToDocxLayoutConverter::backgroundPixels(10000, 10), QSize(7000, 7));
}

TEST(PdfToDocxLayout, LimitsRefuseWholeDocuments)
{
    // Empty input is refused with the size message and does not count as a damaged document; a
    // single byte is enough to get as far as the engine, as the next line shows.
    EXPECT_EQ(extractionFailure({}), QStringLiteral("The PDF exceeds the editable Word limit"));
    EXPECT_EQ(extractionFailure("%"), QStringLiteral("The PDF engine could not open the document"));
    EXPECT_EQ(extractionFailure(testing::textPdf({129, 150, 60})), QStringLiteral("The PDF has too many or no pages"));
    EXPECT_EQ(extractionFailure(testing::textPdf({1, 1585, 792})), QStringLiteral("The PDF content could not be extracted for editable Word"));
    EXPECT_EQ(extractionFailure(testing::textPdf({1, 612, 792, 90})), QStringLiteral("Rotated PDF pages need another Word engine"));
    EXPECT_EQ(extractionFailure(testing::textPdf({1, 612, 792, 0, true})), QStringLiteral("The PDF contains no extractable editable text"));
    // The other side of the page limit: 128 pages pass where 129 were refused above, so the limit
    // itself is allowed.
    EXPECT_EQ(extractPages(testing::textPdf({128, 150, 60})).size(), 128u);
}

TEST(PdfToDocxLayout, CancellingBetweenPagesStopsBeforeTheNextPage)
{
    // The callback answers true three times and false on the fourth question. The counter is
    // captured by reference, so it still tells after the exception how far the extraction came.
    int asked = 0;
    try {
        (void)extractPages(testing::textPdf({3, 150, 60}), [&] { return ++asked < 4; });
        ADD_FAILURE() << "not cancelled";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The Word conversion was cancelled"));
    }
    // Before the document, before page 1, before its picture, before page 2.
    EXPECT_EQ(asked, 4);
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty folder
// and a host double without handlers or opened paths from another test.
class PdfToDocxConverterTest : public ::testing::Test {
protected:
    QString source(const QByteArray& bytes, const QString& name = QStringLiteral("source.pdf"))
    {
        const QString path = folder_.file(name);
        testing::writeFile(path, bytes);
        return path;
    }
    // Gives a path and creates nothing. That matters because a destination that already exists is
    // refused, so a test that wants a conversion to succeed must find this name free.
    QString output(const QString& name = QStringLiteral("out.docx")) const { return folder_.file(name); }

    // Reduces a conversion to one word: the code of a PdfToDocxConversionException, or "published"
    // when it returned normally. Other exception types pass through and fail the test, so a stray
    // error cannot be mistaken for a known code. The flag picks the recognition route; the
    // callback goes to whichever of the two calls runs.
    QString code(const QString& sourcePath, const QString& outputPath, std::function<bool()> canContinue = [] { return true; }, bool ocr = false)
    {
        try {
            const PdfToDocxConverter converter(host_.application());
            (void)testing::run(ocr ? converter.convertWithOcr(sourcePath, outputPath, std::move(canContinue))
                                   : converter.convert(sourcePath, outputPath, std::move(canContinue)));
        } catch (const PdfToDocxConversionException& e) {
            return e.code();
        }
        return QStringLiteral("published");
    }

    TempFolder folder_;
    ConversionHostDouble host_;
};

TEST_F(PdfToDocxConverterTest, EveryCodeComesFromItsSituationInTheCheckOrder)
{
    const QString letter = source(testing::textPdf());
    const QString taken = source("taken", QStringLiteral("taken.docx"));
    // The link's target does not exist, so a check that follows links would see a free name. The
    // conversion has to notice the link itself and answer destination_exists.
    ASSERT_EQ(::symlink("nowhere.docx", output(QStringLiteral("dangling.docx")).toUtf8().constData()), 0);
    const QString empty = source({}, QStringLiteral("empty.pdf"));
    const QString damaged = source("%PDF-1.4\nnot really", QStringLiteral("damaged.pdf"));
    const QString pictures = source(testing::textPdf({1, 612, 792, 0, true}), QStringLiteral("pictures.pdf"));
    // The upper-case extension is deliberate, like rotated.DOCX in the table: both have to pass
    // the name checks for the page rotation to be what gets reported.
    const QString rotated = source(testing::textPdf({1, 612, 792, 90}), QStringLiteral("rotated.PDF"));
    const QString tooMany = source(testing::textPdf({129, 150, 60}), QStringLiteral("many.pdf"));
    const QString tooWide = source(testing::textPdf({1, 1585, 792}), QStringLiteral("wide.pdf"));
    const QString large = folder_.file(QStringLiteral("large.pdf"));
    // Resizing by name needs a file that exists, so it is created first. Growing it to one byte
    // over the limit writes no content, which keeps the test quick whatever the limit is.
    QFile(large).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile(large).resize(PdfToDocxConverter::kMaxSourceBytes + 1));

    // Rows with two faults pin the order of the checks. A .txt source with a taken output gives
    // invalid_source, so the source's name is judged before the output; a .pdf that does not exist
    // with the same output gives destination_exists, so the output is judged before the source is
    // opened.
    const struct {
        QString source;
        QString output;
        const char* code;
    } cases[] = {
        {QStringLiteral("  "), output(), "invalid_source"},
        {letter + QChar(0) + QStringLiteral(".pdf"), output(), "invalid_source"},
        {folder_.file(QStringLiteral("notes.txt")), taken, "invalid_source"},
        {letter, output(QStringLiteral("out.doc")), "invalid_destination"},
        {letter, folder_.file(QStringLiteral("missing/out.docx")), "invalid_destination"},
        {letter, taken, "destination_exists"},
        {letter, output(QStringLiteral("dangling.docx")), "destination_exists"},
        // The output is looked at before the source is.
        {folder_.file(QStringLiteral("missing.pdf")), taken, "destination_exists"},
        {folder_.file(QStringLiteral("missing.pdf")), output(), "invalid_source"},
        {folder_.path(), output(), "invalid_source"},
        {empty, output(), "invalid_source"},
        {large, output(), "source_too_large"},
        {damaged, output(), "conversion_failed"},
        {pictures, output(), "no_editable_text"},
        {rotated, output(QStringLiteral("rotated.DOCX")), "unsupported_document"},
        {tooMany, output(), "invalid_document"},
        {tooWide, output(), "invalid_document"},
        {letter, QStringLiteral("/proc/velmora-word.docx"), "output_write_failed"},
    };
    // Many rows share the same output path, so they also test each other: if a refused conversion
    // left a file there, the next row would get destination_exists instead of its own code.
    for (const auto& c : cases) {
        EXPECT_EQ(code(c.source, c.output), QString::fromLatin1(c.code)) << qPrintable(c.source) << " -> " << qPrintable(c.output);
    }
    // The refused destination still holds its first content, so it was neither truncated nor
    // replaced.
    EXPECT_EQ(testing::readFile(taken), QByteArray("taken"));
    EXPECT_FALSE(QFileInfo::exists(output()));
    // The same source and output that appeared in refused rows now succeed together, which shows
    // that the codes above came from the other half of each pair.
    EXPECT_EQ(code(letter, output()), QStringLiteral("published"));
    // A document with text of its own does not go through recognition. The braces pass an empty
    // callback in place of the default one, and the run must still reach its verdict.
    EXPECT_EQ(code(letter, output(QStringLiteral("second.docx")), {}, true), QStringLiteral("ocr_not_needed"));
    EXPECT_FALSE(QFileInfo::exists(output(QStringLiteral("second.docx"))));
}

// A file that cannot be opened though it is there, whoever asks (root reads any file): another
// opener's write lease makes the conversion's non-blocking open fail at once.
TEST_F(PdfToDocxConverterTest, ASourceThatCannotBeOpenedIsUnavailable)
{
    const QString letter = source(testing::textPdf());
    // Breaking the lease notifies its holder, this process, with SIGIO.
    const auto previousHandler = std::signal(SIGIO, SIG_IGN);
    UniqueFd holder(::open(QFile::encodeName(letter).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    // Linux grants a write lease only while no other descriptor has the file open, so this also
    // depends on the helper having closed the source after writing it.
    ASSERT_EQ(::fcntl(holder.get(), F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
    EXPECT_EQ(code(letter, output()), QStringLiteral("source_unavailable"));
    // The recognition route opens the same source and has to report the same code, not one of its
    // own.
    EXPECT_EQ(code(letter, output(), [] { return true; }, true), QStringLiteral("source_unavailable"));
    // With the lease gone the same file converts at the end of the test, so the lease was the sole
    // cause of the refusals.
    EXPECT_EQ(::fcntl(holder.get(), F_SETLEASE, F_UNLCK), 0);
    std::signal(SIGIO, previousHandler);
    EXPECT_FALSE(QFileInfo::exists(output()));
    EXPECT_EQ(code(letter, output()), QStringLiteral("published"));
}

TEST_F(PdfToDocxConverterTest, CancellingAtAnyCheckPointLeavesNothingBehind)
{
    const QString letter = source(testing::textPdf({2, 200, 200}));
    // Each pass lets one more question through: with stopAt 1 the first is refused, with stopAt 2
    // the second, and so on. The loop ends when no refusal is reached, so stopAt finishes at one
    // more than the number of questions asked.
    int stopAt = 1;
    for (;; ++stopAt) {
        int asked = 0;
        const QString result = code(letter, output(), [&] { return ++asked < stopAt; });
        if (result == QLatin1String("published")) {
            break;
        }
        ASSERT_EQ(result, QStringLiteral("cancelled")) << "check point " << stopAt;
        // Needed for the next pass as well as for this one: a file left here would turn the next
        // result into destination_exists and hide the check point under test.
        ASSERT_FALSE(QFileInfo::exists(output())) << "check point " << stopAt;
    }
    // Preflight, after reading, the extraction's own (document, 2 pages, 2 pictures, end), after
    // it, before validation's publish, inside publish (before, after creating, after closing).
    EXPECT_GE(stopAt, 12);

    // A destination that appears while the conversion runs is left alone.
    const QString late = output(QStringLiteral("late.docx"));
    // In the order listed above, the ninth question comes after the extraction. The destination
    // was free when the conversion first looked, so the refusal can come only from a later look,
    // made when the result is put in place.
    int asked = 0;
    EXPECT_EQ(code(letter, late, [&] {
        if (++asked == 9) {
            testing::writeFile(late, "someone else's");
        }
        return true;
    }),
              QStringLiteral("destination_exists"));
    EXPECT_EQ(testing::readFile(late), QByteArray("someone else's"));
}

TEST_F(PdfToDocxConverterTest, RecognitionRunsInAPrivateFolderThatIsAlwaysRemoved)
{
    const QByteArray scanned = testing::textPdf({1, 612, 792, 0, true});
    const QString scan = source(scanned, QStringLiteral("scan.pdf"));
    std::vector<PdfWordLayoutPage> recognizedPages(1);
    recognizedPages[0].width = 612;
    recognizedPages[0].height = 792;
    const SecureBytes recognizedDocx = buildPdfWordLayoutDocx(recognizedPages);

    // Doubles as a sign that the host was called: the handler fills it in, so an empty string
    // after a run means recognition never started.
    QString workFolder;
    enum class Host { writesDocx, writesNothing, writesGarbage, writesHuge, refuses } behaviour = Host::writesDocx;
    // Plays the host. It captures by reference, so changing behaviour between runs changes what
    // the next call does, and it checks the folder and the copied source while they still exist,
    // since both are gone once the conversion ends.
    host_.handlers[QStringLiteral("pdfToDocx")] = [&](const QString& sourcePath, const QString& outputPath, const channels::MethodResultPtr& result) {
        workFolder = QFileInfo(sourcePath).absolutePath();
        struct stat folderStatus {};
        struct stat fileStatus {};
        EXPECT_EQ(::stat(QFile::encodeName(workFolder).constData(), &folderStatus), 0);
        EXPECT_EQ(::stat(QFile::encodeName(sourcePath).constData(), &fileStatus), 0);
        // The mask drops the file type bits that stat puts in the same field. What remains must be
        // exactly owner-only: 0700 for the folder and 0600 for the copy of the source.
        EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);
        EXPECT_EQ(fileStatus.st_mode & 0777, 0600u);
        EXPECT_TRUE(QFileInfo(workFolder).fileName().startsWith(QLatin1String("velmora-word-ocr-")));
        EXPECT_EQ(QFileInfo(outputPath).fileName(), QStringLiteral("recognized.docx"));
        EXPECT_EQ(testing::readFile(sourcePath), scanned);
        switch (behaviour) {
        case Host::writesDocx: testing::writeFile(outputPath, recognizedDocx.view().toByteArray()); break;
        case Host::writesGarbage: testing::writeFile(outputPath, "PK\x03\x04 but nothing else"); break;
        case Host::writesNothing: break;
        case Host::writesHuge:
            QFile(outputPath).open(QIODevice::WriteOnly);
            EXPECT_TRUE(QFile(outputPath).resize(PdfToDocxConverter::kMaxRecognizedBytes + 1));
            break;
        // Replies and returns at once, because the other cases fall to the success reply after the
        // switch and a call must be answered a single time.
        case Host::refuses: result->error(QStringLiteral("conversion_failed"), QStringLiteral("No se pudo convertir.")); return;
        }
        result->success();
    };
    // The case that publishes stands last: it leaves a file at the shared output path, and a
    // refusal after it would report destination_exists instead. The three invalid_output rows all
    // follow a success reply, so the host's word is not taken for the result.
    const struct {
        Host behaviour;
        const char* code;
    } cases[] = {
        {Host::writesNothing, "invalid_output"},
        {Host::writesGarbage, "invalid_output"},
        {Host::writesHuge, "invalid_output"},
        {Host::refuses, "conversion_failed"},
        {Host::writesDocx, "published"},
    };
    for (const auto& c : cases) {
        behaviour = c.behaviour;
        // Cleared before each run, so that a path from the previous case cannot satisfy the checks
        // that the host was called and its folder removed.
        workFolder.clear();
        EXPECT_EQ(code(scan, output(), [] { return true; }, true), QString::fromLatin1(c.code));
        EXPECT_FALSE(workFolder.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(workFolder)) << c.code;
    }
    // The published file is byte for byte what the host wrote; nothing is repacked on the way.
    EXPECT_EQ(testing::readFile(output()), recognizedDocx.view().toByteArray());
    // A recognised file that cannot be made private, and a folder that cannot be removed, are
    // told as such rather than as the first failure.
    if (testing::haveTool(QStringLiteral("chattr"))) {
        behaviour = Host::writesDocx;
        // A copy, because the entry it comes from is replaced on the next line. The new handler
        // refers to this local, so the entry must be restored before the block ends.
        const auto oldHandler = host_.handlers[QStringLiteral("pdfToDocx")];
        host_.handlers[QStringLiteral("pdfToDocx")] = [&](const QString& sourcePath, const QString& outputPath, const channels::MethodResultPtr& result) {
            // The file is written and the reply given first; only then does the immutable flag go
            // on. An immutable file can be neither changed nor unlinked, so the folder around it
            // cannot be removed either.
            oldHandler(sourcePath, outputPath, result);
            (void)testing::runTool(QStringLiteral("chattr"), {QStringLiteral("+i"), outputPath});
        };
        EXPECT_EQ(code(scan, output(QStringLiteral("kept.docx")), [] { return true; }, true), QStringLiteral("cleanup_failed"));
        EXPECT_FALSE(QFileInfo::exists(output(QStringLiteral("kept.docx"))));
        (void)testing::runTool(QStringLiteral("chattr"), {QStringLiteral("-i"), workFolder + QStringLiteral("/recognized.docx")});
        // The flag has to come off first, or this removal would fail just as the conversion's own
        // did and leave the folder behind after the tests.
        QDir(workFolder).removeRecursively();
        host_.handlers[QStringLiteral("pdfToDocx")] = oldHandler;
    }
    // A PDF the application side cannot read at all never reaches the host.
    workFolder.clear();
    EXPECT_EQ(code(source("%PDF-1.4\n", QStringLiteral("broken.pdf")), output(QStringLiteral("b.docx")), [] { return true; }, true),
              QStringLiteral("conversion_failed"));
    // Still empty, so the handler never ran: the failure came from the application's own reading
    // of the PDF, before any copy was handed over.
    EXPECT_TRUE(workFolder.isEmpty());
}

TEST_F(PdfToDocxConverterTest, OpeningInTheWordProcessorNamesTheAbsolutePath)
{
    const PdfToDocxConverter converter(host_.application());
    // Two bytes under a .DOCX name are enough, so opening looks at the name and at whether the
    // file exists, in either letter case, and does not read the package.
    const QString docx = source("PK", QStringLiteral("ready.DOCX"));
    testing::run(converter.openDocxInWord(docx));
    EXPECT_EQ(host_.opened, QStringList{docx});
    try {
        // This file does not exist either. Getting ArgumentError and not FileSystemException shows
        // that the extension is judged before the disk is asked.
        testing::run(converter.openDocxInWord(folder_.file(QStringLiteral("ready.pdf"))));
        ADD_FAILURE() << "a PDF was opened as Word";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Debe ser un DOCX"));
    }
    EXPECT_THROW(testing::run(converter.openDocxInWord(folder_.file(QStringLiteral("gone.docx")))), FileSystemException);
}

// Whitespace-free text, so line breaks and box boundaries do not matter.
QString squeezed(const QString& text) { return QString(text).remove(QRegularExpression(QStringLiteral("\\s+"))); }

TEST_F(PdfToDocxConverterTest, RealFilesRoundTripThroughLibreOffice)
{
    for (const char* tool : {"soffice", "pdftotext", "pdfinfo", "unzip", "xmllint"}) {
        if (!testing::haveTool(QString::fromLatin1(tool))) {
            GTEST_SKIP() << tool << " is needed (scripts/install-deps)";
        }
    }
    if (!testing::havePythonDocx()) {
        GTEST_SKIP() << "python3-docx is needed (scripts/install-deps)";
    }
    const char* fixtures[] = {"engine/open/libreoffice_text.pdf", "engine/groff_standard14.pdf"};
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const QString pdf = source(testing::fixture(QString::fromLatin1(name)), QStringLiteral("real.pdf"));
        const QString docx = output(QStringLiteral("real.docx"));
        // Both fixtures use the same names, and an existing destination is refused, so the first
        // result must go before the second conversion.
        QFile::remove(docx);
        ASSERT_EQ(code(pdf, docx), QStringLiteral("published"));
        EXPECT_EQ(testing::packageProblems(docx), QString());
        EXPECT_FALSE(testing::pythonDocxText(docx).isEmpty());

        const QString back = folder_.file(QStringLiteral("back"));
        // Removes the earlier PDF, which has the same name; without this a run that wrote nothing
        // could be compared against the previous fixture's file.
        QDir(back).removeRecursively();
        // A profile inside the temporary folder keeps this run apart from a LibreOffice the user
        // may have open and from that user's settings.
        const testing::ToolRun converted = testing::runTool(
            QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=file://") + folder_.file(QStringLiteral("profile")),
                                        QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                                        QStringLiteral("--outdir"), back, docx});
        ASSERT_EQ(converted.exitCode, 0);
        const QString roundTrip = back + QStringLiteral("/real.pdf");
        const QString backText = squeezed(QString::fromUtf8(testing::runTool(QStringLiteral("pdftotext"), {roundTrip, QStringLiteral("-")}).output));
        const QString sourceText = QString::fromUtf8(testing::runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).output);
        // Each source line is looked for on its own with its whitespace removed, so the order of
        // the text boxes does not matter, but a line whose characters were split up or changed is
        // reported by name.
        for (const QString& line : sourceText.split(QLatin1Char('\n'))) {
            if (!squeezed(line).isEmpty()) {
                EXPECT_TRUE(backText.contains(squeezed(line))) << qPrintable(line);
            }
        }
        // If the pattern does not match, the captures are empty and convert to 0. The check that
        // the first width is above 0 is there for this: two unread sizes would otherwise agree.
        const auto pageSize = [](const QString& file) {
            const QString info = QString::fromUtf8(testing::runTool(QStringLiteral("pdfinfo"), {file}).output);
            const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+)")).match(info);
            return QSizeF(size.captured(1).toDouble(), size.captured(2).toDouble());
        };
        // The word processor keeps page sizes in its own units: a point's fraction may go.
        const QSizeF before = pageSize(pdf);
        const QSizeF after = pageSize(roundTrip);
        EXPECT_GT(before.width(), 0);
        EXPECT_NEAR(after.width(), before.width(), 0.5);
        EXPECT_NEAR(after.height(), before.height(), 0.5);
    }
}

} // namespace
} // namespace app
