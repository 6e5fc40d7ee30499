// The conversions of a reader tab: its PDF into page images and a workbook, previewed before
// they are saved where the user chooses; into a Word document handed to the word processor from a
// private preview folder; and pictures and office documents picked by the user into PDFs opened
// as new preview tabs. Each runs under the tab's `exporting` flag, one at a time, and removes its
// temporary folder however it ends.
#include "palvex_pdf/ui/reader/reader_document_page.h"

#include "palvex_pdf/conversion/image_pdf_converter.h"
#include "palvex_pdf/conversion/office_to_pdf.h"
#include "palvex_pdf/conversion/pdf_to_docx.h"
#include "palvex_pdf/conversion/pdf_to_docx_conversion_exception.h"
#include "palvex_pdf/conversion/pdf_to_xlsx.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/core/wall_clock.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_output_file.h"
#include "palvex_pdf/pdf/safe_pdf_filename.h"
#include "palvex_pdf/platform/app_temporary_directory.h"
#include "palvex_pdf/platform/staged_pdf_preview.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/file_panels.h"
#include "palvex_pdf/ui/kit/file_type_group.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/reader/reader_conversion_previews.h"
#include "palvex_pdf/ui/reader/reader_file_work.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>

namespace app {

namespace {

using namespace std::chrono_literals;

// Microseconds are the unit of the wall clock here. The repeat window is measured in them, and the
// sweep's cutoff is worked out in them before it is multiplied by 1000 into nanoseconds.
constexpr std::int64_t microsPerSecond = 1'000'000;
// A second request within this time of a hand-off to the word processor starts nothing.
constexpr std::int64_t wordRepeatMicros = 10 * microsPerSecond;
// As long as the repeat window above, so the notice that the document is already opening goes away
// at about the time a new request is accepted again.
constexpr auto wordStatusDuration = 10s;
// Preview folders older than this go at the next hand-off.
constexpr std::int64_t wordPreviewMaxAgeSeconds = 2'592'000;
// The hand-off to the word processor waits at most this long for a frame, as a window that paints
// nothing would otherwise hold it up.
constexpr auto frameWaitCap = 250ms;
// Shared by the code that makes the preview folders and the sweep that deletes them. If the two
// used different prefixes, old folders would never be matched and would pile up.
const QString wordPreviewPrefix = QStringLiteral("preview-");

void showConversionSnack(QWidget* page, QString text)
{
    SnackBarRequest request;
    request.text = std::move(text);
    SnackBarQueue::of(page).show(std::move(request));
}

// "TIFF" for the TIFF pair, else the first extension in capitals.
QString imageSourceLabel(const QStringList& extensions)
{
    // value(0) gives an empty string for an empty list instead of failing, so the label is then
    // simply empty.
    const QString first = extensions.value(0);
    return first == QLatin1String("tif") ? QStringLiteral("TIFF") : first.toUpper();
}

// The comparisons are exact and expect lower case without a dot: "docx" gives "Word", while an
// extension not listed, such as "odt", comes back as "ODT".
QString officeSourceLabel(const QString& extension)
{
    if (extension == QLatin1String("docx")) {
        return QStringLiteral("Word");
    }
    if (extension == QLatin1String("xlsx")) {
        return QStringLiteral("Excel");
    }
    if (extension == QLatin1String("pptx")) {
        return QStringLiteral("PowerPoint");
    }
    return extension.toUpper();
}

// The file name without its last extension.
QString nameWithoutExtension(const QString& path) { return QFileInfo(path).completeBaseName(); }

// Deletes the preview folders under `root` last changed before `cutoffNs`. Links are never
// followed: a link named like a folder is no folder, and links inside a folder are removed
// themselves. An entry that cannot be read or deleted is left for the next sweep.
void sweepWordPreviews(const QString& root, std::int64_t cutoffNs)
{
    // The listing stands outside the try below. A failure thrown here ends the whole sweep and
    // reaches the caller, while a failed status read skips just that one entry.
    for (const posix::FolderEntry& entry : posix::listFolder(root)) {
        if (entry.type != posix::FileType::directory || !entry.name.startsWith(wordPreviewPrefix)) {
            continue;
        }
        const QString folder = root + QLatin1Char('/') + entry.name;
        try {
            const posix::FileStatus status = posix::status(folder);
            // The status is read afresh, so an entry that is no longer a folder is passed over.
            // The comparison is strict: a folder changed exactly at the cutoff stays.
            if (status.isDirectory() && status.modifiedNs < cutoffNs) {
                QDir(folder).removeRecursively();
            }
        } catch (const FileSystemException&) {
        }
    }
}

// The file at `path` is a file of this user's that no one else may read.
bool isPrivateFile(const QString& path)
{
    struct stat status {};
    // lstat describes the path itself, not what a link there points to, so a link put in the
    // file's place is not judged by its target.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && isPrivate(status, S_IFREG);
}

// Waits for the window's next frame, but no longer than the cap.
QCoro::Task<> nextFrameWithin(QWidget* context, TimerSource& timers)
{
    // Whichever callback comes first ends the wait. Both own the completer, because the frame
    // callback can still be pending after the cap has ended the wait and this coroutine's own
    // variables are gone.
    auto done = std::make_shared<Completer<bool>>();
    afterNextFrame(context, [done] { done->complete(true); });
    // The handle is kept in a local so that it lives through the whole wait below.
    const std::unique_ptr<TimerHandle> cap = timers.start(frameWaitCap, [done] { done->complete(true); });
    (void)co_await *done;
}

// Stands in for a save when the page is gone: the Save callback must return a task in either case,
// and false means that nothing was written.
QCoro::Task<bool> nothingSaved() { co_return false; }

// Copies the converted file over the chosen path through a partial file beside it, so a copy
// that breaks off leaves a file the user had there whole.
void copyOver(const QString& source, const QString& target)
{
    // Opened before the target is touched, so a converted file that can't be read fails here and
    // leaves the user's file as it was.
    const UniqueFd from = posix::openRegularForReading(source);
    PdfOutputFile::replace(target, [&](int to, const QString& partial) { PdfOutputFile::copyDescriptor(from.get(), to, source, partial); });
}

} // namespace

// The name without ".pdf", in either case, for callers to add their own ending: a safe name of
// "Informe.PDF" gives "Informe". The 4 is the length of ".pdf", and a name without that ending is
// returned whole.
QString ReaderDocumentPage::conversionBaseName() const
{
    const QString safe = safePdfFilename(document().name());
    return safe.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? safe.chopped(4) : safe;
}

// --- Saving a converted file -----------------------------------------------------------------------

QCoro::Task<bool> ReaderDocumentPage::saveConvertedFile(QString extension, QString suggestedName, QString convertedPath, QString typeLabel)
{
    // Read before the first wait, because the tab may be gone once the panel closes. From there on
    // only locals and the by-value parameters are used, never the page.
    const QString refusal = app::trArgs(this, QStringLiteral("reader.excelNameExtension"), {{QStringLiteral("extension"), extension}});
    QCoro::Task<std::optional<QString>> choosing = context_.filePanels().saveFile(this, suggestedName, FileTypeGroup{typeLabel, {extension}});
    const std::optional<QString> chosen = co_await std::move(choosing);
    if (!chosen) {
        co_return false;
    }
    // Only the chosen path is lowered, so `extension` must come in lower case and without a dot.
    // For "zip", "fotos.ZIP" passes and "fotos.zip.txt" is refused. The exception is how the Save
    // callback reports a failure to the dialog, which stays open.
    if (!chosen->toLower().endsWith(QLatin1Char('.') + extension)) {
        throw FormatException(refusal);
    }
    QCoro::Task<> copying = runInBackground(copyOver, convertedPath, *chosen);
    co_await std::move(copying);
    co_return true;
}

// --- Page images -------------------------------------------------------------------------------

QCoro::Task<> ReaderDocumentPage::exportImages(QString format)
{
    if (flags_.exporting) {
        logReaderOperationSkipped("page images", "another output action of the tab runs");
        co_return;
    }
    // The page can be destroyed during any of the waits below, so it is checked through this
    // pointer after each one before a member is used.
    const QPointer<ReaderDocumentPage> self(this);
    const QString label = format.toUpper();
    // Declared outside the try, so it outlives the temporary folder: the folder is removed first,
    // the error is shown next, and the flag is released last.
    ReaderFileWork work(*this, &ReaderOperationFlags::exporting);
    work.setMessageText(app::trArgs(this, QStringLiteral("reader.convertingPdfFormat"), {{QStringLiteral("format"), label}}));
    try {
        // Lives until the try block ends and so spans the preview. The dialog decodes its images
        // from the ZIP in here and a save copies from it, so it can't go any earlier.
        const PrivateTempDir folder(QStringLiteral("corvilo-imagenes-"));
        const QString zip = folder.filePath(QStringLiteral("paginas.zip"));
        // Only "jpg" in lower case selects JPEG and every other value gives PNG, although the
        // label is put in capitals whatever the case.
        const PdfRasterFormat raster = format == QLatin1String("jpg") ? PdfRasterFormat::jpeg : PdfRasterFormat::png;
        QCoro::Task<QString> converting = ImagePdfConverter().pdfToImagesZip(sourcePath(), zip, raster);
        (void)co_await std::move(converting);
        if (!self) {
            co_return;
        }
        // The flag stays while the preview is open: no other output action starts meanwhile.
        work.clearMessage();
        // For the document "Informe.pdf" and the format "jpg" the suggested name is
        // "Informe-jpg.zip".
        QCoro::Task<bool> previewing = showImagePreview(zip, label, conversionBaseName() + QLatin1Char('-') + format.toLower() + QStringLiteral(".zip"));
        const bool saved = co_await std::move(previewing);
        if (saved && self) {
            showConversionSnack(this, app::trArgs(this, QStringLiteral("reader.pagesSavedZip"), {{QStringLiteral("format"), label}}));
        }
    } catch (const AwaitAbandoned&) {
        // Passed on ahead of the general handler below, which would otherwise swallow it and show
        // it to the user as a conversion error.
        throw;
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
}

QCoro::Task<bool> ReaderDocumentPage::showImagePreview(QString zipPath, QString formatLabel, QString suggestedName)
{
    const QPointer<ReaderDocumentPage> self(this);
    // An archive without files throws here, before there is a dialog, and the message is shown by
    // the handler in exportImages.
    const auto archive = std::make_shared<const ZipImageArchive>(zipPath);
    // Not a coroutine itself: the dialog may go while a save it started still runs.
    ConvertedFilePreview::Save save = [self, zipPath, suggestedName] {
        return self ? self->saveConvertedFile(QStringLiteral("zip"), suggestedName, zipPath, app::tr(self, QStringLiteral("reader.imagesZip")))
                    : nothingSaved();
    };
    // The dialog keeps a plain reference to the archive, which is why the shared pointer stays in
    // this coroutine's frame until showDialog has finished.
    auto* dialog = new ImagePreviewDialog(*this, *archive, formatLabel, window()->size(), std::move(save));
    // The archive stays open while the dialog shows it, and closes with this call.
    const std::optional<bool> saved = co_await showDialog<bool>(this, dialog);
    // A dialog closed without a result counts as not saved, so the caller shows no confirmation.
    co_return saved.value_or(false);
}

// --- Tables --------------------------------------------------------------------------------------

QCoro::Task<> ReaderDocumentPage::exportOffice()
{
    if (flags_.exporting) {
        logReaderOperationSkipped("tables", "another output action of the tab runs");
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    {
        // The work has a block of its own, so the flag is released and the folder removed before
        // the word status is cleared and the tab rebuilt below.
        ReaderFileWork work(*this, &ReaderOperationFlags::exporting, QStringLiteral("reader.convertingPdfExcel"));
        try {
            const PrivateTempDir folder(QStringLiteral("corvilo-convertir-"));
            const QString workbook = folder.filePath(QStringLiteral("convertido.xlsx"));
            // One conversion yields both the workbook file and its tables, so the preview is drawn
            // from memory and the file is needed only when the user saves it.
            QCoro::Task<PdfXlsxConversion> converting = PdfToXlsxConverter().convertWithPreview(sourcePath(), workbook);
            PdfXlsxConversion conversion = co_await std::move(converting);
            if (!self) {
                co_return;
            }
            work.clearMessage();
            QCoro::Task<bool> previewing = showExcelPreview(std::move(conversion.tables), conversionBaseName() + QStringLiteral(".xlsx"), workbook);
            const bool saved = co_await std::move(previewing);
            if (saved && self) {
                showConversionSnack(this, app::tr(this, QStringLiteral("reader.editableExcelSaved")));
            }
        } catch (const AwaitAbandoned&) {
            throw;
        } catch (...) {
            if (self) {
                showError(std::current_exception());
            }
        }
    }
    if (self) {
        // Reached after a save, a cancelled preview and a shown error alike. A notice left by an
        // earlier hand-off to the word processor does not come back once the flag is released.
        wordStatus.reset();
        rebuild();
    }
}

QCoro::Task<bool> ReaderDocumentPage::showExcelPreview(std::vector<PdfXlsxPageTable> tables, QString suggestedName, QString workbookPath)
{
    // Without tables there is nothing to choose from, so no dialog opens and the result is the
    // same as for a cancelled preview.
    if (tables.empty()) {
        co_return false;
    }
    const QPointer<ReaderDocumentPage> self(this);
    ConvertedFilePreview::Save save = [self, workbookPath, suggestedName] {
        return self ? self->saveConvertedFile(QStringLiteral("xlsx"), suggestedName, workbookPath, QStringLiteral("Excel")) : nothingSaved();
    };
    auto* dialog = new ExcelPreviewDialog(*this, std::move(tables), window()->size(), std::move(save));
    const std::optional<bool> saved = co_await showDialog<bool>(this, dialog);
    co_return saved.value_or(false);
}

// --- Word ----------------------------------------------------------------------------------------

QCoro::Task<> ReaderDocumentPage::openPdfInWord()
{
    if (flags_.exporting) {
        logReaderOperationSkipped("open in Word", "another output action of the tab runs");
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    const QString alreadyOpening = app::tr(this, QStringLiteral("reader.wordAlreadyOpening"));
    // With a hand-off recorded at second 100, a request at 109.9 gets the notice and one at 110
    // goes ahead. Before the first hand-off no time is recorded and nothing is held back.
    if (wordOpenedAt_ && context_.wallClock().microsecondsSinceEpoch() - *wordOpenedAt_ < wordRepeatMicros) {
        wordStatus = alreadyOpening;
        rebuild();
        co_return;
    }
    // Ends the timer of the previous hand-off. Left running, it could clear the notice of the new
    // one too early, since both carry the same text.
    wordStatusTimer_.reset();
    bool launched = false;
    {
        const ReaderFileWork work(*this, &ReaderOperationFlags::exporting);
        wordStatus = app::tr(this, QStringLiteral("reader.convertingPdfWord"));
        rebuild();
        const QString source = sourcePath();
        showWordReviewWarning = false;
        wordStatus = app::tr(this, QStringLiteral("reader.creatingWord"));
        rebuild();
        try {
            QCoro::Task<QString> preparing = prepareWordPreview(source);
            // When the preparation fails it has already deleted its folder, so there is nothing to
            // clean up here.
            const QString docx = co_await std::move(preparing);
            if (!self) {
                co_return;
            }
            wordStatus = app::tr(this, QStringLiteral("reader.openingWord"));
            rebuild();
            // Gives the window a chance to paint the "opening" status before the hand-off begins.
            QCoro::Task<> frame = nextFrameWithin(this, context_.timers());
            co_await std::move(frame);
            if (!self) {
                co_return;
            }
            QCoro::Task<> opening = PdfToDocxConverter(context_.messenger()).openDocxInWord(docx);
            co_await std::move(opening);
            if (!self) {
                co_return;
            }
            // Recorded only after the hand-off has succeeded, so a failed attempt can be repeated
            // at once without waiting out the repeat window.
            wordOpenedAt_ = context_.wallClock().microsecondsSinceEpoch();
            launched = true;
        } catch (...) {
            if (!self) {
                co_return;
            }
            // The recognition step may have raised this warning. Without an opened document there
            // is no recognised text to check.
            showWordReviewWarning = false;
            showError(std::current_exception());
        }
        // Set before the work ends: its end rebuilds the tab once with the flag and this status.
        wordStatus = launched ? std::optional<QString>(alreadyOpening) : std::nullopt;
    }
    if (launched) {
        wordStatusTimer_ = context_.timers().start(wordStatusDuration, [self, alreadyOpening] {
            // The text is compared so that a status set since then, by another conversion for
            // example, is not wiped by this older timer.
            if (self && self->wordStatus == alreadyOpening) {
                self->wordStatus.reset();
                self->rebuild();
            }
        });
    }
}

QCoro::Task<QString> ReaderDocumentPage::prepareWordPreview(QString sourcePath)
{
    const QPointer<ReaderDocumentPage> self(this);
    const QString failure = app::tr(this, QStringLiteral("reader.wordPrepareError"));
    QCoro::Task<QString> temporary = getAppTemporaryDirectory();
    // co_await binds tighter than +, so the suffix is added to the awaited path and not to the
    // task.
    const QString root = co_await std::move(temporary) + QStringLiteral("/word-previews");
    // The tab can close at every wait of this preparation; its page is gone then.
    const auto stopIfClosed = [&self] {
        // Ends the preparation by exception so that the folder cleanup below runs as for any
        // failure. The caller sees that the page is gone and shows nothing.
        if (!self) {
            throw PdfToDocxConversionException(QStringLiteral("cancelled"));
        }
    };
    stopIfClosed();
    // Private from creation, never opened to others and closed afterwards.
    try {
        ensurePrivateFolder(root);
    } catch (const FileSystemException&) {
        throw FileSystemException(failure, root);
    }
    // 2,592,000 seconds are 30 days. With the clock at second 1,700,000,000 the cutoff is second
    // 1,697,408,000, and the factor 1000 turns microseconds into the nanoseconds that file times
    // are compared in.
    const std::int64_t cutoffNs = (context_.wallClock().microsecondsSinceEpoch() - wordPreviewMaxAgeSeconds * microsPerSecond) * 1000;
    QCoro::Task<> sweeping = runInBackground(sweepWordPreviews, root, cutoffNs);
    co_await std::move(sweeping);
    stopIfClosed();
    QString folder;
    try {
        folder = makePrivateFolder(root, wordPreviewPrefix);
    } catch (const FileSystemException&) {
        throw FileSystemException(failure, root);
    }
    const QString docx = folder + QLatin1Char('/') + conversionBaseName() + QStringLiteral(".docx");
    const auto canContinue = [self] { return !self.isNull(); };
    try {
        const PdfToDocxConverter converter(context_.messenger());
        bool needsRecognition = false;
        // Only "no_editable_text" leads to recognition; other failures go on to the outer handler.
        // The case is carried out in a flag because C++ does not allow co_await inside a catch
        // handler.
        try {
            QCoro::Task<QString> converting = converter.convert(sourcePath, docx, canContinue);
            (void)co_await std::move(converting);
        } catch (const PdfToDocxConversionException& error) {
            if (error.code() != QLatin1String("no_editable_text")) {
                throw;
            }
            needsRecognition = true;
        }
        if (needsRecognition) {
            // Checked again because the page may have closed during the conversion, and the next
            // lines write to its members.
            stopIfClosed();
            showWordReviewWarning = true;
            wordStatus = app::tr(this, QStringLiteral("reader.recognizingWord"));
            rebuild();
            QCoro::Task<QString> recognizing = converter.convertWithOcr(sourcePath, docx, canContinue);
            (void)co_await std::move(recognizing);
        }
        // Nobody is left to open it: the copy goes with its folder.
        stopIfClosed();
        if (!isPrivateFile(docx)) {
            throw FileSystemException(failure, docx);
        }
    } catch (...) {
        // Covers failed conversions, a failed privacy check and a closed tab. The bare throw below
        // then passes on the same exception, so the caller still sees the first cause.
        QDir(folder).removeRecursively();
        throw;
    }
    // On success the folder stays, since the word processor is about to open the file inside it.
    // It goes in a sweep at a later hand-off, once it is old enough.
    co_return docx;
}

// --- Pictures and office documents into PDF ----------------------------------------------------------

QCoro::Task<> ReaderDocumentPage::openConvertedPdf(QString pdfPath)
{
    const QPointer<ReaderDocumentPage> self(this);
    QCoro::Task<StagedPdfPreview> staging = stagePdfPreview(pdfPath);
    StagedPdfPreview staged = co_await std::move(staging);
    if (!self) {
        // With the tab gone nobody will take over the staged copy, so it is disposed of here.
        co_await staged.dispose();
        co_return;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<> handing = params_.onOpenPreviews({staged}, std::nullopt);
        co_await std::move(handing);
    } catch (const AwaitAbandoned&) {
        throw;
    } catch (...) {
        // Kept for after the handler, because the staged copy must be disposed of with co_await,
        // which a catch handler can't contain. The caller's handler then shows the error.
        failure = std::current_exception();
    }
    if (failure) {
        co_await staged.dispose();
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> ReaderDocumentPage::convertImagesInput(QStringList extensions)
{
    if (flags_.exporting) {
        logReaderOperationSkipped("pictures into PDF", "another output action of the tab runs");
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    QString outputName = app::tr(this, QStringLiteral("reader.mergedImagesName"));
    // Set before the panel opens, so a second click meanwhile does nothing.
    ReaderFileWork work(*this, &ReaderOperationFlags::exporting);
    try {
        QCoro::Task<QStringList> choosing = context_.filePanels().openFiles(this, {FileTypeGroup{app::tr(this, QStringLiteral("reader.images")), extensions}});
        const QStringList images = co_await std::move(choosing);
        // An empty list is a cancelled panel. The work object ends with this return and frees the
        // flag for the next action.
        if (images.isEmpty() || !self) {
            co_return;
        }
        work.setMessageText(app::trArgs(this, QStringLiteral("reader.convertingToPdf"), {{QStringLiteral("source"), imageSourceLabel(extensions)}}));
        const PrivateTempDir folder(QStringLiteral("pdf-velmora-imagen-a-pdf-"));
        // One picture lends its name to the result, so "playa.tif" becomes "playa.pdf"; two or
        // more keep the general name read above.
        if (images.size() == 1) {
            outputName = nameWithoutExtension(images.first()) + QStringLiteral(".pdf");
        }
        const QString output = folder.filePath(safePdfFilename(outputName));
        QCoro::Task<QString> converting = ImagePdfConverter().imagesToPdf(images, output);
        (void)co_await std::move(converting);
        if (!self) {
            co_return;
        }
        // Awaited inside the try, so the temporary folder with the PDF is still there while the
        // preview is staged from it.
        QCoro::Task<> opening = openConvertedPdf(output);
        co_await std::move(opening);
    } catch (const AwaitAbandoned&) {
        throw;
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
}

QCoro::Task<> ReaderDocumentPage::convertOfficeInput(QString extension)
{
    if (flags_.exporting) {
        logReaderOperationSkipped("office document into PDF", "another output action of the tab runs");
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    ReaderFileWork work(*this, &ReaderOperationFlags::exporting);
    try {
        QCoro::Task<std::optional<QString>> choosing = context_.filePanels().openFile(this, {FileTypeGroup{extension.toUpper(), {extension}}});
        const std::optional<QString> picked = co_await std::move(choosing);
        if (!picked || !self) {
            co_return;
        }
        work.setMessageText(app::trArgs(this, QStringLiteral("reader.convertingToPdf"), {{QStringLiteral("source"), officeSourceLabel(extension)}}));
        const PrivateTempDir folder(QStringLiteral("pdf-velmora-office-a-pdf-"));
        // Only the last extension is dropped, so "acta.v2.docx" is named after "acta.v2".
        const QString output = folder.filePath(safePdfFilename(nameWithoutExtension(*picked)));
        QCoro::Task<QString> converting = OfficeToPdfConverter(context_.messenger()).convert(*picked, output);
        (void)co_await std::move(converting);
        if (!self) {
            co_return;
        }
        QCoro::Task<> opening = openConvertedPdf(output);
        co_await std::move(opening);
    } catch (const AwaitAbandoned&) {
        throw;
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
}

} // namespace app
