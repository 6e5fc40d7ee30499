// Private conversions of decrypted vault content: the real converters give Word, Excel, page
// pictures and PDFs back as bytes; only a PDF without text goes to the recognising conversion;
// every temporary file is 0600 in a 0700 folder of the private root, and that folder is gone
// after every conversion, also when the vault locks while the converter runs or the converter
// fails; left-overs go at the next conversion while a running conversion's folder stays; saved
// previews are new private files; and the folder counts of the vault browser.
#include "conversion/conversion_host_double.h"
#include "support/test_support.h"

#include "palvex_pdf/conversion/pdf_to_docx_conversion_exception.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/vault/vault_pdf_conversion_service.h"

#include <channels/method_channel.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPdfDocument>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app {
namespace {

using testing::ConversionHostDouble;
using testing::readFile;
using testing::run;
using testing::TempFolder;
using testing::writeFile;

// Taken from the service itself, so the folder checks below follow the prefix the service really
// uses.
const QString prefix = QString::fromUtf16(VaultPdfConversionService::folderPrefix);

// The entry itself is read with lstat, so a link is not followed to its target. The mask keeps the
// nine permission bits and drops the file type. A path that can't be read gives 0, which fails a
// comparison with 0600 or 0700 instead of passing unnoticed.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 0;
}

// A page of text in a regular table of three rows, or only a blue rectangle (a scan's page).
QByteArray onePagePdf(bool withText)
{
    // Painting operators only: with no text operator in the stream there is nothing to extract
    // from the page.
    QByteArray content = "0 0 1 rg 10 10 40 30 re f";
    if (withText) {
        content = "BT /F1 12 Tf ";
        const char* rows[3][3] = {{"Nombre", "Cantidad", "Precio"}, {"Lapiz", "3", "15"}, {"Goma", "2", "7"}};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                // Each cell sets its own absolute text matrix, so columns start at x = 72, 200 and
                // 328 and rows sit at y = 700, 685 and 670. The even spacing is what makes the
                // text a regular table; row 1, column 2 ("15") lands at 328, 685.
                content += "1 0 0 1 " + QByteArray::number(72 + 128 * column) + " " + QByteArray::number(700 - 15 * row) + " Tm (" +
                           rows[row][column] + ") Tj ";
            }
        }
        content += "ET";
    }
    // The references inside the objects count on this order: 1 catalog, 2 page tree, 3 font, 4
    // page, 5 content. Inserting or moving an object means renumbering them. The stream length is
    // taken from the content, so both kinds of page stay well formed.
    return testing::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
                                  "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream"});
}

// No value and empty bytes both come out as an empty array. Tests that expect a cancelled
// conversion therefore compare with std::nullopt directly and do not go through here.
QByteArray view(const std::optional<SecureBytes>& bytes) { return bytes ? bytes->view().toByteArray() : QByteArray(); }

// Shared ground for the conversion tests: a scripted host, a scratch folder for inputs and saved
// files, and a check after each test that the private root holds no conversion folder.
class VaultConversionTest : public ::testing::Test {
protected:
    // The conversion folders in the private root, this test's left-overs included.
    static QStringList conversionFolders()
    {
        return QDir(privateTempRoot()).entryList({prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Runs after the test body, so whatever a test puts under the prefix itself must be gone by
    // the end of that body.
    void TearDown() override { EXPECT_TRUE(conversionFolders().isEmpty()) << conversionFolders().join(u' ').toStdString(); }

    // The service with the real converters on the host double, `change` applied to them.
    [[nodiscard]] VaultPdfConversionService service(const std::function<void(VaultPdfConversionService::Converters&)>& change = {})
    {
        // The host double answers for the platform, and `change` may swap single converters while
        // the others stay real. Replacements that capture a test's locals by reference need those
        // locals to outlive every conversion started on the service.
        VaultPdfConversionService::Converters converters = VaultPdfConversionService::defaultConverters(host.application());
        if (change) {
            change(converters);
        }
        return VaultPdfConversionService(std::move(converters));
    }

    // Host methods that write `bytes` to their output path and answer success.
    void hostWrites(const QString& method, const QByteArray& bytes)
    {
        // The bytes are captured by value, since the handler runs long after this call returns.
        // The file is written before success is reported, because the caller may look for the
        // output as soon as it has the answer. A second call for the same method replaces the
        // handler.
        host.handlers[method] = [bytes](const QString&, const QString& output, const channels::MethodResultPtr& result) {
            writeFile(output, bytes);
            result->success();
        };
    }

    ConversionHostDouble host;
    TempFolder folder;
    // The session that never ends, for tests in which no lock takes place.
    const VaultPdfConversionService::IsStillActive active = [] { return true; };
};

TEST_F(VaultConversionTest, AVaultPdfBecomesWordExcelAndPicturesAndOnlyAScanIsRecognised)
{
    const QByteArray table = onePagePdf(true);
    const VaultPdfConversionService conversions = service();
    // `entry` is a file name expected inside the resulting archive. ZIP keeps entry names
    // uncompressed in its headers, so a plain search of the raw bytes finds them without
    // unpacking.
    struct Case {
        VaultConversionFormat format;
        QByteArray entry;
    } cases[] = {
        {VaultConversionFormat::pdfToWord, "word/document.xml"},
        {VaultConversionFormat::pdfToExcel, "xl/worksheets/sheet1.xml"},
        {VaultConversionFormat::pdfToJpg, "pagina-001.jpg"},
        {VaultConversionFormat::pdfToPng, "pagina-001.png"},
    };
    QByteArray word;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        const QByteArray result = view(run(conversions.convertForPreview(table, active, c.format)));
        EXPECT_TRUE(result.startsWith("PK\x03\x04"));
        EXPECT_TRUE(result.contains(c.entry));
        // Checked on each round, so a folder left by one format is not hidden by the clean-up that
        // the next conversion does.
        EXPECT_TRUE(conversionFolders().isEmpty());
        // Only the Word round sets this; later rounds keep it. The genuine document is used again
        // below as the host's recognised answer.
        word = c.format == VaultConversionFormat::pdfToWord ? result : word;
    }
    // All four formats were produced without a single host call, so the one call counted further
    // down can only come from the page without text.
    EXPECT_TRUE(host.calls.isEmpty());

    // A page without text goes to the host's recognition, on a private copy of the source.
    hostWrites(QStringLiteral("pdfToDocx"), word);
    // Getting exactly the host's bytes back shows that the recognised document is passed on
    // unchanged.
    EXPECT_EQ(view(run(conversions.convertForPreview(onePagePdf(false), active, VaultConversionFormat::pdfToWord))), word);
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_TRUE(host.calls[0].startsWith(QStringLiteral("pdfToDocx ")));

    // Another failure of the Word conversion passes as it is, with no recognition.
    try {
        // The header looks like a PDF but no object follows, so the conversion fails for a reason
        // other than missing text. The error code tells the two cases apart, and only missing text
        // may lead to the host.
        run(conversions.convertForPreview(QByteArray("%PDF-1.7\nno objects at all"), active, VaultConversionFormat::pdfToWord));
        ADD_FAILURE() << "a damaged PDF converted";
    } catch (const PdfToDocxConversionException& e) {
        EXPECT_NE(e.code(), QStringLiteral("no_editable_text"));
    }
    // Still the one call made for the scan: the damaged file was not sent for recognition.
    EXPECT_EQ(host.calls.size(), 1);
}

TEST_F(VaultConversionTest, InputsBecomeOnePdfInTheirOrderAndWrongSelectionsAreRefused)
{
    const VaultPdfConversionService conversions = service();
    // 150 dpi: 100 pixels are 48 points.
    QStringList pictures;
    // Three different shapes, so a swapped page shows up in the sizes. At 72 points to the inch,
    // 50 x 150 pixels become 50 * 72 / 150 = 24 by 150 * 72 / 150 = 72 points.
    for (const QSize size : {QSize(100, 50), QSize(50, 150), QSize(200, 100)}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        // The list's size is read before the name is appended, giving foto0, foto1 and foto2. The
        // capital extension also shows that the format check ignores case.
        pictures << folder.file(QStringLiteral("foto%1.PNG").arg(pictures.size()));
        ASSERT_TRUE(image.save(pictures.back(), "PNG"));
    }
    // The buffer works on this array without copying it, and the document reads from the buffer,
    // so the three are declared in this order and destroyed in reverse.
    QByteArray pdf = view(run(conversions.convertInputToPdf(active, VaultInputConversionFormat::pngToPdf, pictures)));
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    ASSERT_EQ(document.pageCount(), 3);
    EXPECT_EQ(document.pagePointSize(0).toSize(), QSize(48, 24));
    EXPECT_EQ(document.pagePointSize(1).toSize(), QSize(24, 72));
    EXPECT_EQ(document.pagePointSize(2).toSize(), QSize(96, 48));

    // Office files go to the host; its failures pass as they are.
    const QString docx = folder.file(QStringLiteral("carta.docx"));
    writeFile(docx, "PK\x03\x04 a letter");
    const QByteArray converted = onePagePdf(true);
    hostWrites(QStringLiteral("officeToPdf"), converted);
    EXPECT_EQ(view(run(conversions.convertInputToPdf(active, VaultInputConversionFormat::wordToPdf, {docx}))), converted);
    // Replaces the handler that succeeded just before; nothing is written to the output path this
    // time.
    host.handlers[QStringLiteral("officeToPdf")] = [](const QString&, const QString&, const channels::MethodResultPtr& result) {
        result->error(QStringLiteral("conversion_failed"), QStringLiteral("LibreOffice no pudo convertir el documento."));
    };
    EXPECT_THROW(run(conversions.convertInputToPdf(active, VaultInputConversionFormat::wordToPdf, {docx})), channels::PlatformException);

    // One case for each rule: two files or none for a single-file format, no pictures, a wrong
    // extension, one wrong file among right ones, and a name that is "tiff" with no dot before it.
    // A mixed selection is refused as a whole; the fitting a.jpg is not converted alone.
    const struct {
        VaultInputConversionFormat format;
        QStringList paths;
    } refused[] = {
        {VaultInputConversionFormat::wordToPdf, {docx, docx}},
        {VaultInputConversionFormat::wordToPdf, {}},
        {VaultInputConversionFormat::pngToPdf, {}},
        {VaultInputConversionFormat::excelToPdf, {docx}},
        {VaultInputConversionFormat::jpgToPdf, {folder.file(QStringLiteral("a.jpg")), pictures[0]}},
        {VaultInputConversionFormat::tiffToPdf, {folder.file(QStringLiteral("tiff"))}},
    };
    // Neither a.jpg nor tiff is ever created here, yet the expected failure is the one about the
    // selection, not one about a file that can't be read.
    for (const auto& c : refused) {
        const FormatException e = testing::failureOfTask<FormatException>(conversions.convertInputToPdf(active, c.format, c.paths));
        EXPECT_EQ(e.message(), QStringLiteral("Selecciona archivos del formato indicado.")) << c.paths.join(u' ').toStdString();
    }
    // One call succeeded and one failed above; none of the refused selections got as far as the
    // host.
    EXPECT_EQ(host.calls.size(), 2);

    // The label is a single name even where two extensions are accepted, as with TIF for tif and
    // tiff. Office formats take one file, picture formats take several, which is why only the
    // former refuse a pair above.
    const struct {
        VaultInputConversionFormat format;
        QString label;
        QStringList accepted;
        bool one;
    } formats[] = {
        {VaultInputConversionFormat::wordToPdf, QStringLiteral("DOCX"), {QStringLiteral("docx")}, true},
        {VaultInputConversionFormat::excelToPdf, QStringLiteral("XLSX"), {QStringLiteral("xlsx")}, true},
        {VaultInputConversionFormat::pptToPdf, QStringLiteral("PPTX"), {QStringLiteral("pptx")}, true},
        {VaultInputConversionFormat::jpgToPdf, QStringLiteral("JPG"), {QStringLiteral("jpg"), QStringLiteral("jpeg")}, false},
        {VaultInputConversionFormat::pngToPdf, QStringLiteral("PNG"), {QStringLiteral("png")}, false},
        {VaultInputConversionFormat::tiffToPdf, QStringLiteral("TIF"), {QStringLiteral("tif"), QStringLiteral("tiff")}, false},
    };
    for (const auto& f : formats) {
        EXPECT_EQ(pickerLabel(f.format), f.label);
        EXPECT_EQ(acceptedExtensions(f.format), f.accepted);
        EXPECT_EQ(takesOneFile(f.format), f.one);
    }
}

TEST_F(VaultConversionTest, AWordPreviewMustComeBackAsAPdf)
{
    const VaultPdfConversionService conversions = service();
    const QByteArray docx = "PK\x03\x04 a letter";
    const QByteArray pdf = onePagePdf(true);
    // The preview uses a host method of its own, separate from the officeToPdf call of a full
    // conversion, so a handler set for one does not answer the other.
    hostWrites(QStringLiteral("officeToPdfPreview"), pdf);
    EXPECT_EQ(view(run(conversions.renderWordPreview(docx, active))), pdf);

    // One byte short of the "%PDF-" marker: the host reports success and a file exists, but its
    // content is not accepted as a PDF.
    hostWrites(QStringLiteral("officeToPdfPreview"), "%PDF");
    EXPECT_EQ(testing::failureOfTask<FormatException>(conversions.renderWordPreview(docx, active)).message(),
              QStringLiteral("No se pudo generar la vista previa PDF."));
    // The host answers success and writes nothing: the converter's own check reports it.
    host.handlers[QStringLiteral("officeToPdfPreview")] = [](const QString&, const QString&, const channels::MethodResultPtr& result) {
        result->success();
    };
    EXPECT_THROW(run(conversions.renderWordPreview(docx, active)), FileSystemException);
}

TEST_F(VaultConversionTest, EveryTemporaryFileIsPrivateAndALockWhileTheConverterRunsLeavesNothing)
{
    // The converters below and the predicate handed to the service share this flag, so a converter
    // can end the session in the middle of its own run.
    bool stillActive = true;
    QString seenFolder;
    const QByteArray input = onePagePdf(true);
    const VaultPdfConversionService conversions = service([&](VaultPdfConversionService::Converters& converters) {
        converters.pdfToXlsx = [&](QString source, QString output) -> QCoro::Task<QString> {
            // The folder is gone once the conversion returns, so its path, modes and contents must
            // be examined here. The checks are EXPECT and not ASSERT because ASSERT uses a plain
            // return, which a coroutine may not contain.
            seenFolder = QFileInfo(source).absolutePath();
            EXPECT_EQ(QFileInfo(seenFolder).absolutePath(), privateTempRoot());
            EXPECT_TRUE(QFileInfo(seenFolder).fileName().startsWith(prefix));
            EXPECT_EQ(modeOf(seenFolder), 0700U);
            EXPECT_EQ(modeOf(source), 0600U);
            EXPECT_EQ(QFileInfo(source).fileName(), QStringLiteral("source.pdf"));
            EXPECT_EQ(QFileInfo(output).fileName(), QStringLiteral("converted.xlsx"));
            EXPECT_EQ(readFile(source), input);
            // The output is complete before the session ends, so the empty result expected below
            // means a finished workbook was discarded, not that there was none to return.
            writeFile(output, "PK\x03\x04 workbook");
            stillActive = false;
            co_return output;
        };
        // The Word conversion asks the session itself and stops with its "cancelled".
        converters.pdfToDocx = [&](QString source, QString, std::function<bool()> canContinue) -> QCoro::Task<QString> {
            seenFolder = QFileInfo(source).absolutePath();
            stillActive = false;
            // The callback must reflect the flag at the moment it is asked; an answer stored when
            // the conversion began would still be true.
            EXPECT_FALSE(canContinue());
            throw PdfToDocxConversionException(QStringLiteral("cancelled"));
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself instead of arriving through the returned task.
            co_return QString();
        };
    });
    for (const VaultConversionFormat format : {VaultConversionFormat::pdfToExcel, VaultConversionFormat::pdfToWord}) {
        // Both are set afresh because the previous round left the session ended and its folder
        // path stored, which would let the second round pass without running its converter.
        stillActive = true;
        seenFolder.clear();
        // Both ways of stopping look the same to the caller: Excel finishes and its result is
        // dropped, Word throws "cancelled", and each gives no value rather than an error.
        EXPECT_EQ(run(conversions.convertForPreview(input, [&] { return stillActive; }, format)), std::nullopt);
        // Shows that the converter really ran; otherwise the next check would hold for an empty
        // path without proving anything.
        EXPECT_FALSE(seenFolder.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(seenFolder));
    }

    // A session already over converts nothing and makes no folder.
    seenFolder.clear();
    EXPECT_EQ(run(conversions.convertForPreview(input, [] { return false; }, VaultConversionFormat::pdfToExcel)), std::nullopt);
    // The picture named here does not exist, yet the outcome is no value and not a failure: an
    // ended session comes before any complaint about the input.
    EXPECT_EQ(run(conversions.convertInputToPdf([] { return false; }, VaultInputConversionFormat::pngToPdf, {folder.file(QStringLiteral("a.png"))})), std::nullopt);
    EXPECT_TRUE(seenFolder.isEmpty());
}

TEST_F(VaultConversionTest, LeftOversGoAtTheNextConversionButARunningConversionKeepsItsFolder)
{
    const QString root = privateTempRoot();
    const QString leftOver = root + QLatin1Char('/') + prefix + QStringLiteral("crashed");
    // A nested folder with a file in it, so removing the left-over has to work recursively.
    ASSERT_TRUE(QDir().mkpath(leftOver + QStringLiteral("/deeper")));
    writeFile(leftOver + QStringLiteral("/deeper/source.pdf"), "%PDF-1.7 plaintext");
    // A link under the prefix is no folder of ours: never followed, and left alone.
    const QString elsewhere = folder.file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    writeFile(elsewhere + QStringLiteral("/keep"), "keep");
    const QString link = root + QLatin1Char('/') + prefix + QStringLiteral("link");
    ASSERT_TRUE(QFile::link(elsewhere, link));
    // Takes away the link and not the folder it points to. It runs at the end of the body, also
    // when an ASSERT leaves early, and so before TearDown, which would count the link as a
    // left-over.
    const auto removeLink = qScopeGuard([&] { QFile::remove(link); });

    // Holds the first conversion inside its converter until the test completes it, so the second
    // one runs from start to end in between.
    Completer<bool> release;
    QString firstFolder;
    const VaultPdfConversionService conversions = service([&](VaultPdfConversionService::Converters& converters) {
        converters.pdfToXlsx = [&](QString source, QString output) -> QCoro::Task<QString> {
            // Decided before the wait and kept in the coroutine. The folder is stored before
            // suspending as well, so the second call finds it set and goes straight on to write
            // its output.
            const bool first = firstFolder.isEmpty();
            if (first) {
                firstFolder = QFileInfo(source).absolutePath();
                (void)co_await release;
            }
            // Different contents show that each caller gets the result of its own conversion
            // although the two overlap.
            writeFile(output, first ? "PK first" : "PK second");
            co_return output;
        };
    });
    // The task stays suspended in a converter owned by the service, so the service must outlive
    // it; being declared later, the task is destroyed first.
    QCoro::Task<std::optional<SecureBytes>> running = conversions.convertForPreview(onePagePdf(true), active, VaultConversionFormat::pdfToExcel);
    // The first conversion writes its source on a worker before its converter waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !firstFolder.isEmpty(); }, 60000));
    // Starting this conversion is what triggers the sweep: the crashed folder must go while the
    // folder of the suspended conversion stays.
    EXPECT_EQ(view(run(conversions.convertForPreview(onePagePdf(true), active, VaultConversionFormat::pdfToExcel))), QByteArray("PK second"));
    EXPECT_FALSE(QFileInfo::exists(leftOver));
    EXPECT_TRUE(QFileInfo::exists(firstFolder + QStringLiteral("/source.pdf")));
    // The file behind the link survived, so the sweep did not delete through it.
    EXPECT_EQ(readFile(elsewhere + QStringLiteral("/keep")), QByteArray("keep"));

    release.complete(true);
    // The first conversion still finishes normally after the sweep, and only then does its folder
    // go.
    EXPECT_EQ(view(run(std::move(running))), QByteArray("PK first"));
    EXPECT_FALSE(QFileInfo::exists(firstFolder));
}

TEST_F(VaultConversionTest, APreviewIsSavedAsANewPrivateFileOnly)
{
    const VaultPdfConversionService conversions = service();
    const QString zip = folder.file(QStringLiteral("paginas.ZIP"));
    // The spaces around the path are trimmed, and the trimmed path is what comes back. Page
    // pictures are saved as one archive, so .zip is the required ending, in either case of
    // letters.
    EXPECT_EQ(run(conversions.savePreview(QByteArray("PK pages"), active, VaultConversionFormat::pdfToPng, QStringLiteral("  ") + zip + QStringLiteral(" "))), zip);
    EXPECT_EQ(readFile(zip), QByteArray("PK pages"));
    EXPECT_EQ(modeOf(zip), 0600U);

    // JPG pages also end in .zip, so the name passes the extension check and the refusal can only
    // come from the file already there, which must keep its content.
    const FileSystemException taken = testing::failureOfTask<FileSystemException>(
        conversions.savePreview(QByteArray("PK other"), active, VaultConversionFormat::pdfToJpg, zip));
    EXPECT_EQ(taken.message(), QStringLiteral("El archivo de destino ya existe; elegí otro nombre"));
    EXPECT_EQ(readFile(zip), QByteArray("PK pages"));

    // The ending must match the format exactly: .jpg is wrong for an archive of pages, .doc is not
    // .docx, and a blank path fails the same check with the same kind of message.
    const struct {
        VaultConversionFormat format;
        QString path;
        QString message;
    } wrongNames[] = {
        {VaultConversionFormat::pdfToJpg, folder.file(QStringLiteral("paginas.jpg")), QStringLiteral("Elegí un nombre terminado en .zip.")},
        {VaultConversionFormat::pdfToWord, folder.file(QStringLiteral("carta.doc")), QStringLiteral("Elegí un nombre terminado en .docx.")},
        {VaultConversionFormat::pdfToExcel, QStringLiteral("   "), QStringLiteral("Elegí un nombre terminado en .xlsx.")},
    };
    for (const auto& c : wrongNames) {
        EXPECT_EQ(testing::failureOfTask<FormatException>(conversions.savePreview(QByteArray("PK"), active, c.format, c.path)).message(), c.message);
    }

    // The vault locks on the way: at once, once the file is made, after the write, after the name.
    const QString docx = folder.file(QStringLiteral("carta.docx"));
    // The predicate agrees this many times and then refuses. With 2 it answers true, true, false,
    // so `asked` ends at 3; a larger count would mean that the save went on asking after a
    // refusal. With 3 the file already has its final name and has to be removed again.
    for (int answersBeforeLock = 0; answersBeforeLock <= 3; ++answersBeforeLock) {
        int asked = 0;
        EXPECT_EQ(run(conversions.savePreview(QByteArray("PK letter"), [&] { return ++asked <= answersBeforeLock; },
                                              VaultConversionFormat::pdfToWord, docx)),
                  std::nullopt);
        EXPECT_EQ(asked, answersBeforeLock + 1);
        // Hidden files are listed too, so a partly written file under a dotted name would be
        // noticed. Only the archive saved earlier may remain.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("paginas.ZIP")});
    }
}

TEST(VaultFolderPdfCounts, CountSubFoldersOnceEmptyFoldersAsZeroAndEndInACycle)
{
    const auto folderOf = [](const char* id, std::optional<QString> parent) { return VaultFolder{QString::fromLatin1(id), QString(), std::move(parent)}; };
    // Every document gets the same id, so the totals below hold only if documents are counted one
    // by one and not by distinct id.
    const auto documentIn = [](std::optional<QString> folder) { return VaultDocument{QStringLiteral("d"), QString(), {}, std::move(folder)}; };
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    const QString x = QStringLiteral("x");
    const QString y = QStringLiteral("y");
    // b lies inside a, e has no documents, and x and y are each other's parent, so following
    // either of them upwards or downwards never reaches an end.
    const QList<VaultFolder> tree{folderOf("a", std::nullopt), folderOf("b", a), folderOf("e", std::nullopt), folderOf("x", y), folderOf("y", x)};
    const QList<VaultDocument> documents{documentIn(a), documentIn(a), documentIn(b), documentIn(b), documentIn(b),
                                         documentIn(std::nullopt), documentIn(QStringLiteral("unknown")), documentIn(x), documentIn(y)};
    // a has 2 of its own and 3 from b, which makes 5. In the cycle x counts its own document and
    // y's, which makes 2, while y keeps just its own. Documents without a folder or in an unknown
    // one add to no total and create no entry.
    EXPECT_EQ(vaultFolderPdfCounts(tree, documents),
              (QHash<QString, int>{{a, 5}, {b, 3}, {QStringLiteral("e"), 0}, {x, 2}, {y, 1}}));
}

} // namespace
} // namespace app
