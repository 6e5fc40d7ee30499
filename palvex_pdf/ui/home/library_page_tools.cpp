// The library home's tools: the tools hub, PDFs chosen for a reader tool, office documents and
// pictures made into view-only PDFs, and paper scanned through the host into a view-only PDF,
// the vault or the library.
#include "palvex_pdf/ui/home/library_page.h"

#include "palvex_pdf/conversion/image_pdf_converter.h"
#include "palvex_pdf/conversion/office_to_pdf.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/wall_clock.h"
#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/pdf/safe_pdf_filename.h"
#include "palvex_pdf/platform/desktop_document_scanner.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/home/conversion_error_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/file_panels.h"
#include "palvex_pdf/ui/kit/file_type_group.h"
#include "palvex_pdf/ui/kit/folder_picker_dialog.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/vault/vault_page.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QSet>

#include <algorithm>

namespace app {
namespace {

// Where the scan destination dialog sends the scan.
enum class DesktopScanChoice { viewOnly, saveLibrary, saveVault };

// The office converter's outputs stay in a folder of the application's data folder (the one the
// library lives in), which remains.
QString officeConversionFolder(const DocumentRepository& repository)
{
    return ensurePrivateFolder(repository.rootDirectory() + QStringLiteral("/office-conversion"));
}

// Removes a file the operation made; the file system refusing is not the user's concern.
void removeQuietly(const QString& path)
{
    // Catches the file system's own exception type and lets others through. The office conversion
    // calls this as its last step, so a file that was never written or cannot be deleted does not
    // turn a finished conversion into a failure.
    try {
        posix::removeFile(path);
    } catch (const FileSystemException&) {
    }
}

// The local date of `clock` as day-month-year without leading zeros: 1-1-2027.
QString scanDate(const WallClock& clock)
{
    // The clock counts microseconds and Qt takes milliseconds, hence the division by 1000. The day
    // is that of the local zone: 23:30 UTC on 31 December 2026 gives 1-1-2027 where local time is
    // one hour ahead.
    const QDate date = QDateTime::fromMSecsSinceEpoch(clock.microsecondsSinceEpoch() / 1000).toLocalTime().date();
    return QStringLiteral("%1-%2-%3").arg(date.day()).arg(date.month()).arg(date.year());
}

// One hook shared by the whole process, created on the first call. The setter writes through the
// returned reference and wipeScanBuffer reads through it, so a hook stays in force until another
// is set.
LibraryPage::ScanWipeHook& scanWipeHook()
{
    static LibraryPage::ScanWipeHook hook;
    return hook;
}

// Zeroes the scan's one buffer where it lies.
void wipeScanBuffer(SecureBytes& bytes)
{
    // The order matters: the bytes are zeroed first, then the hook sees the same memory while the
    // buffer still holds it, and wipe comes last. A hook called after wipe would have no guarantee
    // that the span still points at anything.
    const std::span<std::uint8_t> content = bytes.span();
    std::fill(content.begin(), content.end(), std::uint8_t{0});
    if (scanWipeHook()) {
        scanWipeHook()(content);
    }
    bytes.wipe();
}

} // namespace

// An empty hook switches the call off again, since wipeScanBuffer tests it before calling.
void LibraryPage::setScanWipeHookForTesting(ScanWipeHook hook) { scanWipeHook() = std::move(hook); }

// --- The tools hub ---------------------------------------------------------------------------

ToolsHubActions LibraryPage::toolsHubActions()
{
    // The actions are handed to another page and can be triggered after this one is destroyed.
    // Each holds a QPointer, which then reads as null, and does nothing in that case; capturing a
    // plain pointer would leave it dangling.
    const QPointer<LibraryPage> self(this);
    const auto pdfTool = [self](ReaderTool tool) {
        return [self, tool] {
            if (self) {
                self->choosePdfForTool(tool);
            }
        };
    };
    // The extension list is copied into the action and becomes the file panel's filter, so one
    // conversion routine serves several hub entries: Word passes docx alone, while the hub's JPG
    // entry passes both jpg and jpeg.
    const auto office = [self](QStringList extensions) {
        return [self, extensions] {
            if (self) {
                self->convertOfficeAsPdf(extensions);
            }
        };
    };
    const auto images = [self](QStringList extensions) {
        return [self, extensions] {
            if (self) {
                self->importImagesAsPdf(extensions);
            }
        };
    };
    ToolsHubActions actions;
    actions.pdfToWord = pdfTool(ReaderTool::pdfToWord);
    actions.pdfToExcel = pdfTool(ReaderTool::pdfToExcel);
    actions.wordToPdf = office({QStringLiteral("docx")});
    actions.pdfToJpg = pdfTool(ReaderTool::pdfToJpg);
    actions.jpgToPdf = images({QStringLiteral("jpg"), QStringLiteral("jpeg")});
    actions.pdfToPng = pdfTool(ReaderTool::pdfToPng);
    actions.pngToPdf = images({QStringLiteral("png")});
    actions.tiffToPdf = images({QStringLiteral("tif"), QStringLiteral("tiff")});
    actions.powerPointToPdf = office({QStringLiteral("pptx")});
    actions.excelToPdf = office({QStringLiteral("xlsx")});
    actions.splitPdf = pdfTool(ReaderTool::split);
    actions.mergePdf = [self] {
        if (self) {
            self->mergeFromFiles();
        }
    };
    actions.compressPdf = pdfTool(ReaderTool::compress);
    actions.editPdf = pdfTool(ReaderTool::edit);
    actions.watermarkPdf = pdfTool(ReaderTool::watermark);
    actions.rotatePdf = pdfTool(ReaderTool::rotate);
    actions.signPdf = pdfTool(ReaderTool::sign);
    return actions;
}

QCoro::Task<> LibraryPage::openTools()
{
    // No busy guard of its own: the controls that open the hub are off while the home is busy.
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->pushWithoutResult(new ToolsHub(context_, toolsHubActions()));
    }
    co_return;
}

QCoro::Task<> LibraryPage::choosePdfForTool(ReaderTool tool)
{
    const QPointer<LibraryPage> self(this);
    // The lambda is not a coroutine itself. It returns the task of choosePdfForToolNow, whose
    // frame has its own copy of the tool, so that task does not depend on the lambda's captures
    // staying alive. If the page is gone by the time it is called, an empty task takes its place.
    return withBusy([self, tool]() -> QCoro::Task<> { return self ? self->choosePdfForToolNow(tool) : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::choosePdfForToolNow(ReaderTool tool)
{
    // Both guards are taken before the first suspension, because the page may be destroyed or
    // closed while the file panel is open. After the await they are tested before any member is
    // used; the pointer comes first, and the flag is a local copy. The other coroutines here
    // follow the same pattern.
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    QCoro::Task<std::optional<QString>> choose = context_.filePanels().openFile(this, {FileTypeGroup::pdf()});
    const std::optional<QString> path = co_await std::move(choose);
    if (!path || !self || !*alive) {
        co_return;
    }
    QCoro::Task<> opening = stageAndOpen(*path, std::nullopt, tool);
    co_await std::move(opening);
}

// --- Office documents and pictures -------------------------------------------------------------

QCoro::Task<> LibraryPage::importOfficeAsPdf()
{
    // The same path as the hub's single-format entries, with the three formats offered in one
    // filter.
    return convertOfficeAsPdf({QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx")});
}

QCoro::Task<> LibraryPage::convertOfficeAsPdf(QStringList extensions)
{
    const QPointer<LibraryPage> self(this);
    return withBusy(
        [self, extensions]() -> QCoro::Task<> { return self ? self->convertOfficeAsPdfNow(extensions) : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::convertOfficeAsPdfNow(QStringList extensions)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    const FileTypeGroup type{app::tr(this, QStringLiteral("home.officeDocument")), extensions};
    QCoro::Task<std::optional<QString>> choose = context_.filePanels().openFile(this, {type});
    const std::optional<QString> source = co_await std::move(choose);
    if (!source || !self || !*alive) {
        co_return;
    }
    // Before the conversion: a failure here is the snack bar's, not the conversion dialog's.
    const QString output = officeConversionFolder(context_.repository()) + QStringLiteral("/convertido-")
        + QString::number(context_.wallClock().microsecondsSinceEpoch()) + QStringLiteral(".pdf");
    // C++ does not allow co_await inside a catch handler, so the exception is stored here and the
    // dialog is awaited after the try block has ended.
    std::exception_ptr failure;
    try {
        const OfficeToPdfConverter converter(context_.messenger());
        QCoro::Task<QString> converting = converter.convert(*source, output);
        (void)co_await std::move(converting);
        // Opening is inside the try block as well, so its failure reaches the same dialog as a
        // failed conversion. The title drops just the last extension: informe.v2.docx is opened as
        // informe.v2.
        if (self && *alive) {
            QCoro::Task<> opening = stageAndOpen(output, QFileInfo(*source).completeBaseName());
            co_await std::move(opening);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // With the page gone there is no parent for a dialog, and the failure is dropped without a
    // message.
    if (failure && self && *alive) {
        QCoro::Task<> reporting = showConversionError(failure);
        co_await std::move(reporting);
    }
    // Comes after the opening has been awaited, since stageAndOpen is given this path and the file
    // has to exist until it is done. A failed conversion gets here too, which clears away a partly
    // written output.
    removeQuietly(output);
}

QCoro::Task<> LibraryPage::showConversionError(std::exception_ptr error)
{
    // Reads the flag through the page itself, so the caller has to make sure that the page still
    // exists, as convertOfficeAsPdfNow does just before the call.
    if (*alive_) {
        QCoro::Task<> showing = showConversionErrorDialog(this, std::move(error));
        co_await std::move(showing);
    }
}

QCoro::Task<> LibraryPage::importImagesAsPdf(QStringList extensions)
{
    const QPointer<LibraryPage> self(this);
    return withBusy(
        [self, extensions]() -> QCoro::Task<> { return self ? self->importImagesAsPdfNow(extensions) : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::importImagesAsPdfNow(QStringList extensions)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    // Translated before the panel opens, because the name is put together further down without
    // checking that the page still exists.
    const QString mergedName = app::tr(this, QStringLiteral("home.mergedImagesFilename"));
    const FileTypeGroup type{app::tr(this, QStringLiteral("home.images")), extensions};
    QCoro::Task<QStringList> choose = context_.filePanels().openFiles(this, {type});
    const QStringList images = co_await std::move(choose);
    if (images.isEmpty() || !self || !*alive) {
        co_return;
    }
    // Removed with its content however this ends.
    const PrivateTempDir work(QStringLiteral("corvilo-imagen-a-pdf-"));
    const QString output = work.filePath(QStringLiteral("imagenes.pdf"));
    QCoro::Task<QString> converting = ImagePdfConverter().imagesToPdf(images, output);
    (void)co_await std::move(converting);
    // A single picture lends its name to the PDF, so foto.jpg becomes foto.pdf. With two or more,
    // no one name fits and the translated merged name is used.
    const QString name = images.size() == 1 ? QFileInfo(images.first()).completeBaseName() + QStringLiteral(".pdf") : mergedName;
    if (self && *alive) {
        QCoro::Task<> opening = stageAndOpen(output, name);
        co_await std::move(opening);
    }
}

// --- Scanning ----------------------------------------------------------------------------------

QCoro::Task<> LibraryPage::scanPdf()
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self]() -> QCoro::Task<> { return self ? self->scanPdfNow() : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::scanPdfNow()
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    const DesktopDocumentScanner scanner(context_.messenger());
    QCoro::Task<std::optional<SecureBytes>> scanning = scanner.scanToPdfBytes(context_.language().languageCode());
    std::optional<SecureBytes> scanned = co_await std::move(scanning);
    // No scan means no buffer to wipe. The page is deliberately not part of this test: returning
    // here because the page had gone would skip the wipe of a scan that did arrive.
    if (!scanned) {
        co_return;
    }
    // The one buffer of the scan: lent to the import or the vault screen, never copied, and
    // zeroed in place before this ends, whichever way it ends.
    std::exception_ptr failure;
    // If the page has gone, placing is skipped and control falls through to the wipe.
    if (self && *alive) {
        try {
            QCoro::Task<> placing = placeScan(*scanned);
            co_await std::move(placing);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The awaited placing has ended by now, so nobody it lent the buffer to should still be
    // reading it. A stored exception is rethrown afterwards, which keeps the wipe ahead of any
    // error handling by the caller.
    wipeScanBuffer(*scanned);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Borrows the buffer: the reference must stay valid until this task has finished. scanPdfNow meets
// that by holding the scan in its own frame while it awaits. The choice made in the dialog decides
// which borrower gets the bytes next.
QCoro::Task<> LibraryPage::placeScan(SecureBytes& bytes)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    const QString name = app::trArgs(this, QStringLiteral("home.scanName"), {{QStringLiteral("date"), scanDate(context_.wallClock())}});
    // Read once to enable the two saving buttons. Access can change while the dialog is open, so
    // both saving paths ask the repository again before they use it.
    const bool accessible = context_.repository().isAccessible();
    auto* dialog = new AppDialog;
    dialog->setObjectName(QStringLiteral("home-scan-destination"));
    dialog->titleLabel()->setText(name);
    auto* prompt = new QLabel(app::tr(this, QStringLiteral("home.scanDestinationPrompt")));
    prompt->setObjectName(QStringLiteral("home-scan-destination-prompt"));
    prompt->setWordWrap(true);
    dialog->setContent(prompt, 400);
    // Builds one handler per button; finishing the dialog with a choice is what resumes the await
    // on showDialog below.
    const auto answer = [dialog](DesktopScanChoice choice) { return [dialog, choice] { dialog->finish(choice); }; };
    dialog->addAction(AppButton::Variant::text, app::tr(this, QStringLiteral("home.viewOnly")), answer(DesktopScanChoice::viewOnly))
        ->setObjectName(QStringLiteral("home-scan-view-only"));
    AppButton* vault =
        dialog->addAction(AppButton::Variant::text, app::tr(this, QStringLiteral("home.saveVault")), answer(DesktopScanChoice::saveVault));
    vault->setObjectName(QStringLiteral("home-scan-save-vault"));
    vault->setEnabled(accessible);
    AppButton* library = dialog->addAction(AppButton::Variant::filled, app::tr(this, QStringLiteral("home.saveLibrary")),
                                           answer(DesktopScanChoice::saveLibrary));
    library->setObjectName(QStringLiteral("home-scan-save-library"));
    library->setEnabled(accessible);
    const std::optional<DesktopScanChoice> choice = co_await showDialog<DesktopScanChoice>(this, dialog);
    // An empty choice means the dialog ended without one of the buttons. The scan is then placed
    // nowhere, and scanPdfNow wipes it.
    if (!choice || !self || !*alive) {
        co_return;
    }
    switch (*choice) {
    case DesktopScanChoice::viewOnly: {
        QCoro::Task<> viewing = viewScanOnly(bytes, name);
        co_await std::move(viewing);
        break;
    }
    case DesktopScanChoice::saveVault: {
        Navigator* navigator = Navigator::of(this);
        if (!context_.repository().isAccessible() || navigator == nullptr) {
            co_return;
        }
        VaultPageRequest request;
        // The vault page receives a pointer, not the bytes. Awaiting the push below keeps this
        // frame and the buffer's owner suspended meanwhile; without that await the buffer would be
        // zeroed while the page was still using it.
        request.scanBytes = &bytes;
        request.scanName = name;
        QCoro::Task<std::optional<QString>> shown = navigator->push<QString>(context_.makeVaultPage(request));
        (void)co_await std::move(shown);
        break;
    }
    case DesktopScanChoice::saveLibrary: {
        QCoro::Task<> saving = saveScanToLibrary(bytes, name);
        co_await std::move(saving);
        break;
    }
    }
}

QCoro::Task<> LibraryPage::viewScanOnly(const SecureBytes& bytes, QString name)
{
    // The scan is written to a folder that lasts as long as this coroutine, so the opening is
    // awaited before returning. The file on disk gets a name adapted by safePdfFilename, while the
    // reader is given the name unchanged.
    const PrivateTempDir work(QStringLiteral("pdfvelmora-scan-"));
    const QString path = work.filePath(safePdfFilename(name));
    DurableFile::createExclusive(path, bytes.view());
    QCoro::Task<> opening = stageAndOpen(path, name);
    co_await std::move(opening);
}

QCoro::Task<> LibraryPage::saveScanToLibrary(const SecureBytes& bytes, QString name)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    // Held as a reference because the folder assignment after the import runs even if the page has
    // closed meanwhile. This relies on the repository outliving the page.
    DocumentRepository& repository = context_.repository();
    if (!repository.isAccessible()) {
        co_return;
    }
    FolderPickerDialog::Options options;
    const QList<LibraryFolder> folders = repository.folders();
    options.folders.assign(folders.begin(), folders.end());
    QCoro::Task<std::optional<FolderDestination>> picking = chooseFolderDestination(this, std::move(options));
    const std::optional<FolderDestination> destination = co_await std::move(picking);
    // Leaving the picker without a destination ends the save before anything has been imported.
    if (!destination || !self || !*alive) {
        co_return;
    }
    // The ids are collected after the picker closes and before the import starts. The import
    // returns a document in either case, and this set tells whether it is new. With a and b known,
    // a returned b counts as already saved, while c is new.
    QSet<QString> known;
    for (const LibraryDocument& document : repository.documents()) {
        known.insert(document.id());
    }
    // The chunk refers to the scan's own buffer: the import reads it without a copy of its own.
    const auto size = static_cast<qsizetype>(bytes.size());
    // fromRawData wraps the memory without owning it, so the bytes must stay in place and
    // unchanged until the import has been awaited.
    QCoro::Task<LibraryDocument> importing = repository.importStream(
        singleChunk(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), size)), name, LibraryImportOptions{});
    LibraryDocument document = co_await std::move(importing);
    // A document that was already there keeps its present folder, and the destination just picked
    // is not applied to it. The message needs a live page, so it is skipped without one.
    if (known.contains(document.id())) {
        if (self && *alive) {
            SnackBarRequest request;
            request.text = app::tr(this, QStringLiteral("home.alreadySaved"));
            SnackBarQueue::of(this).show(std::move(request));
        }
    } else {
        QCoro::Task<> assigning = repository.assignDocumentFolder(document.id(), destination->folderId);
        co_await std::move(assigning);
    }
    if (!self || !*alive) {
        co_return;
    }
    // Both outcomes open the document, whether new or already saved. The move comes last because
    // the id is still needed above.
    QCoro::Task<> opening = open(std::move(document));
    co_await std::move(opening);
}

} // namespace app
