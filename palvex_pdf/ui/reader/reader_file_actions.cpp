// The file actions of a reader tab: open another PDF, rename, move, save, export, share, e-mail,
// WhatsApp and print. Each sets one operation flag of the tab and its progress message while it
// runs and clears both on every way out; after every wait it stops when the tab has gone.
#include "palvex_pdf/ui/reader/reader_document_page.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/id_card_print_sheet.h"
#include "palvex_pdf/pdf/pdf_exporter.h"
#include "palvex_pdf/pdf/pdf_printer.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/pdf/pdf_whatsapp_guide.h"
#include "palvex_pdf/platform/staged_pdf_preview.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/file_panels.h"
#include "palvex_pdf/ui/kit/folder_picker_dialog.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/pdf_print_layout_dialog.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/kit/whatsapp_copy_dialogs.h"
#include "palvex_pdf/ui/reader/reader_document_chrome.h"
#include "palvex_pdf/ui/reader/reader_file_dialogs.h"
#include "palvex_pdf/ui/reader/reader_file_work.h"
#include "palvex_pdf/ui/reader/reader_toolbar.h"
#include "palvex_pdf/ui/shell/navigator.h"

namespace app {

namespace {

void showReaderSnack(QWidget* page, const QString& key)
{
    SnackBarRequest request;
    request.text = app::tr(page, key);
    SnackBarQueue::of(page).show(std::move(request));
}

// Cuts at the last dot, whatever follows it: "Report.v2.pdf" gives "Report.v2". A name without a
// dot, or whose last dot is its first character, such as ".pdf", comes back unchanged.
QString withoutLastExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// The test ignores case, so "Scan.PDF" stays as it is while "Scan" becomes "Scan.pdf".
QString withPdfExtension(const QString& name)
{
    return name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".pdf");
}

// The options keep a reference to the repository for creating folders, so the repository must
// outlive the picker. The folder list is a snapshot taken at this call.
FolderPickerDialog::Options readerFolderPicker(DocumentRepository& repository, std::optional<QString> selectedFolderId)
{
    FolderPickerDialog::Options options;
    const QList<LibraryFolder> folders = repository.folders();
    options.folders.assign(folders.begin(), folders.end());
    options.selectedFolderId = std::move(selectedFolderId);
    // A folder made here is a top-level one, and the picker answers it as the destination.
    options.onCreateFolder = [&repository](QString name) { return repository.createFolder(std::move(name)); };
    // The vault is a separate answer of chooseReaderMoveDestination and does not belong in a list
    // of library folders.
    options.showVault = false;
    return options;
}

// The path is taken by value so that the coroutine frame owns it while the background read runs.
// The shared pointer lets the bytes come back without copying the buffer.
QCoro::Task<std::shared_ptr<SecureBytes>> readForPrinting(QString path)
{
    QCoro::Task<std::shared_ptr<SecureBytes>> read =
        runInBackground([](const QString& file) { return std::make_shared<SecureBytes>(posix::readWholeSecure(file)); }, path);
    co_return co_await std::move(read);
}

} // namespace

PdfExporter ReaderDocumentPage::fileExporter() const
{
    PdfExporter exporter(context_.messenger(), context_.filePanels(), window());
    exporter.protectFolder(context_.repository().documentDirectory());
    return exporter;
}

// Gives the overflow button's rectangle in window coordinates, for a panel to point at. A 40 by 40
// button placed at (900, 12) in the window gives the rectangle (900, 12, 40, 40). Without chrome,
// or with the button hidden, there is no anchor and callers pass on the empty optional.
std::optional<QRectF> ReaderDocumentPage::overflowAnchor() const
{
    const QWidget* button = chrome_ != nullptr ? chrome_->toolbar()->overflowButton() : nullptr;
    if (button == nullptr || !button->isVisible()) {
        return std::nullopt;
    }
    return QRectF(QRect(button->mapTo(window(), QPoint(0, 0)), button->size()));
}

// The page is in front when it is visible, no dialog lies over its window and the navigator's
// current page is this page or one that contains it. Without a navigator the first two conditions
// decide; a navigator with no current page means not in front.
bool ReaderDocumentPage::isFrontRoute() const
{
    if (!isVisible() || !DialogOverlay::openOver(window()).empty()) {
        return false;
    }
    const Navigator* navigator = Navigator::of(this);
    const QWidget* current = navigator != nullptr ? navigator->currentPage() : nullptr;
    return navigator == nullptr || (current != nullptr && (current == this || current->isAncestorOf(this)));
}

// A move notes the account generation when it starts and asks here again after its waits. A
// different number, a locked repository or a hidden page ends the move before it touches another
// session's documents.
bool ReaderDocumentPage::moveSessionIsCurrent(std::int64_t generation) const
{
    const DocumentRepository& repository = context_.repository();
    return isVisible() && repository.isAccessible() && repository.accountGeneration() == generation;
}

QCoro::Task<> ReaderDocumentPage::importPdf()
{
    if (flags_.editing || flags_.fileOperationRunning || flags_.exporting || flags_.printing || markToMove || !isFrontRoute()) {
        co_return;
    }
    // The QPointer turns null when the page is destroyed during a wait. Members may be used after
    // a co_await only once it has been tested.
    const QPointer<ReaderDocumentPage> self(this);
    // Holds the staged copy for as long as this function is responsible for disposing of it. It
    // lives outside the try block so that the code after the catch can still reach it.
    std::optional<StagedPdfPreview> staged;
    try {
        QCoro::Task<std::optional<QString>> open = context_.filePanels().openFile(this, {FileTypeGroup::pdf()});
        const std::optional<QString> chosen = co_await std::move(open);
        if (!chosen || !self) {
            co_return;
        }
        // Created after the file panel has answered, so the progress message does not show while
        // the user is still choosing, and a cancelled panel never sets the flag.
        const ReaderFileWork work(*this, &ReaderOperationFlags::fileOperationRunning, QStringLiteral("reader.openingPdf"));
        QCoro::Task<StagedPdfPreview> staging = stagePdfPreview(*chosen);
        staged = co_await std::move(staging);
        if (!self) {
            co_await staged->dispose();
            co_return;
        }
        std::vector<StagedPdfPreview> previews{*staged};
        QCoro::Task<> handing = params_.onOpenPreviews(std::move(previews), std::nullopt);
        // From here the receiver of the previews is responsible for the staged copy. Without the
        // reset, the disposal at the end would remove a file that another tab is showing. If the
        // call above throws, the reset is not reached and the copy is still disposed of.
        staged.reset();
        co_await std::move(handing);
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
    // C++ does not allow co_await inside a catch handler, so a copy left over from a failure is
    // disposed of here.
    if (staged) {
        co_await staged->dispose();
    }
}

// Renaming has three outcomes: a draft just remembers the name, a preview without a draft is saved
// to the library under it, and a library document is renamed in the repository.
QCoro::Task<> ReaderDocumentPage::renamePdf()
{
    if (fileBusy()) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    // Decided before the dialog opens because it also selects the dialog's wording. The draft is
    // tested again after the answer, so one that appeared meanwhile takes the first branch below.
    const bool savesPreview = params_.preview.has_value() && !stagedFile_;
    // A draft renamed earlier offers that pending name again, not the name in the library record.
    const QString current = pendingName_ ? *pendingName_ : document().name();
    QCoro::Task<std::optional<QString>> asking = askReaderRename(this, withoutLastExtension(current), savesPreview);
    const std::optional<QString> chosen = co_await std::move(asking);
    if (!chosen || !self) {
        co_return;
    }
    if (stagedFile_) {
        // The draft takes the name when it is saved; the library record stays as it is.
        pendingName_ = withPdfExtension(*chosen);
        if (params_.onChanged) {
            params_.onChanged();
        }
        rebuild();
        co_return;
    }
    if (savesPreview) {
        // With false, the folder picker opens only if the library already has folders; otherwise
        // the preview is saved with no folder id.
        QCoro::Task<> saving = savePreviewToLibrary(false, *chosen);
        co_await std::move(saving);
        co_return;
    }
    try {
        // The work object lives inside the try block, so its flag and message are cleared before
        // the catch handler shows an error.
        const ReaderFileWork work(*this, &ReaderOperationFlags::fileOperationRunning, QStringLiteral("reader.renamingPdf"));
        QCoro::Task<> renaming = context_.repository().renameDocument(document().id(), *chosen);
        co_await std::move(renaming);
        if (self) {
            showReaderSnack(this, QStringLiteral("reader.nameUpdated"));
        }
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
}

// Saves the tab's preview, with its draft if there is one, and does nothing for a library
// document. Cancelling the folder picker abandons the whole save, and an empty name leaves the
// naming to the code that saves.
QCoro::Task<> ReaderDocumentPage::savePreviewToLibrary(bool chooseFolder, std::optional<QString> name)
{
    if (!params_.preview || fileBusy()) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    DocumentRepository& repository = context_.repository();
    try {
        std::optional<QString> folderId;
        if (chooseFolder || !repository.folders().isEmpty()) {
            QCoro::Task<std::optional<FolderDestination>> picking =
                chooseFolderDestination(this, readerFolderPicker(repository, std::nullopt));
            const std::optional<FolderDestination> destination = co_await std::move(picking);
            if (!destination || !self) {
                co_return;
            }
            folderId = destination->folderId;
        }
        // Tested after the picker has closed, so it sees the draft as it is now. destinationChosen
        // tells savePendingEdits that the folder question has been answered, even when the folder
        // id is empty.
        if (stagedFile_) {
            SaveOptions options{.name = name, .folderId = folderId, .destinationChosen = true};
            QCoro::Task<bool> saving = savePendingEdits(std::move(options));
            (void)co_await std::move(saving);
            co_return;
        }
        const ReaderFileWork work(*this, &ReaderOperationFlags::fileOperationRunning, QStringLiteral("reader.savingLibrary"));
        // A copy in the coroutine frame stays valid during the save even if the tab, and params_
        // with it, goes away.
        const StagedPdfPreview preview = *params_.preview;
        QCoro::Task<> saving = params_.onSavePreview(preview, folderId, name, std::nullopt);
        co_await std::move(saving);
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
}

QCoro::Task<> ReaderDocumentPage::saveCurrentPdf()
{
    if (saveBlocked()) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    // An open text edit is finished first, and a false answer stops the save. The draft is tested
    // after this wait so that the choice below rests on the state the edit has left behind.
    const bool finished = co_await finishInlineTextEditing();
    if (!finished || !self) {
        co_return;
    }
    if (stagedFile_) {
        (void)co_await savePendingEdits();
    } else if (!params_.preview) {
        showReaderSnack(this, QStringLiteral("reader.alreadyInLibrary"));
    } else {
        QCoro::Task<> saving = savePreviewToLibrary(true);
        co_await std::move(saving);
    }
}

QCoro::Task<> ReaderDocumentPage::chooseMoveDestination()
{
    if (!canMoveDocument()) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    // Taken before the first wait, since a number read later could already belong to another
    // account session.
    const std::int64_t generation = context_.repository().accountGeneration();
    // Held for the whole move, dialogs included. moveToLibraryFolder tests fileBusy() while this
    // flag is set, so fileBusy() must not count it, or every library move would stop there.
    const ReaderFileWork moving(*this, &ReaderOperationFlags::moving);
    if (stagedFile_) {
        const std::optional<QString> decision = co_await askPendingDecision();
        if (!self || !moveSessionIsCurrent(generation)) {
            co_return;
        }
        if (decision == QStringLiteral("save")) {
            // The saved copy opens in a tab of its own; the move ends here.
            (void)co_await savePendingEdits();
            co_return;
        }
        // A dismissed question gives an empty optional, which equals neither word, so it ends the
        // move here and keeps the draft.
        if (decision != QStringLiteral("discard")) {
            co_return;
        }
        co_await discardPendingEdits();
        // Discarding is a wait of its own, in which the tab or the session can change, so both are
        // tested again before the next dialog opens.
        if (!self || !moveSessionIsCurrent(generation)) {
            co_return;
        }
    }
    const std::optional<ReaderMoveDestination> destination = co_await chooseReaderMoveDestination(this);
    if (!destination || !self || !moveSessionIsCurrent(generation)) {
        co_return;
    }
    if (*destination == ReaderMoveDestination::library) {
        co_await moveToLibraryFolder(generation);
    } else {
        // The record and the preview are copied into the frame so that they outlive the tab while
        // the vault move is awaited.
        const LibraryDocument record = document();
        const std::optional<StagedPdfPreview> preview = params_.preview;
        QCoro::Task<> toVault = params_.onMoveToVault(record, preview);
        co_await std::move(toVault);
    }
}

// For a library document this changes its folder. A preview has no library record to refile, so
// after a confirmation its move becomes a save with the folder picker.
QCoro::Task<> ReaderDocumentPage::moveToLibraryFolder(std::int64_t generation)
{
    if (fileBusy() || !moveSessionIsCurrent(generation)) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    if (params_.preview) {
        const bool confirmed = co_await confirmPreviewMove(this);
        if (confirmed && self && moveSessionIsCurrent(generation)) {
            QCoro::Task<> saving = savePreviewToLibrary(true);
            co_await std::move(saving);
        }
        co_return;
    }
    DocumentRepository& repository = context_.repository();
    // The copy fixes which document is being moved: its id is used after the picker closes,
    // whatever the page shows by then.
    const LibraryDocument record = document();
    try {
        QCoro::Task<std::optional<FolderDestination>> picking = chooseFolderDestination(this, readerFolderPicker(repository, record.folderId()));
        const std::optional<FolderDestination> destination = co_await std::move(picking);
        if (!destination || !self || !moveSessionIsCurrent(generation)) {
            co_return;
        }
        // Compared with the live document and not with the copy, because the folder may have
        // changed while the picker was open. Choosing the same folder ends with a message and no
        // write.
        if (destination->folderId == document().folderId()) {
            showReaderSnack(this, QStringLiteral("reader.alreadyInFolder"));
            co_return;
        }
        const ReaderFileWork work(*this, &ReaderOperationFlags::fileOperationRunning, QStringLiteral("reader.movingLibrary"));
        QCoro::Task<> filing = repository.assignDocumentFolder(record.id(), destination->folderId);
        co_await std::move(filing);
        // The folder change stands even if the tab closed during it; only the message is left out.
        if (self) {
            showReaderSnack(this, QStringLiteral("reader.movedLibrary"));
        }
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
}

QCoro::Task<> ReaderDocumentPage::exportPdf()
{
    if (flags_.exporting || saveBlocked()) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    const bool finished = co_await finishInlineTextEditing();
    if (finished && self) {
        co_await exportSteps();
    }
}

// Exports the current file. When a draft was exported and the saved path is known, the function
// goes on to stage that saved file, drop the draft and open the copy in a new tab, in that order,
// so the draft is not dropped before a copy of its edits exists.
QCoro::Task<> ReaderDocumentPage::exportSteps()
{
    const QPointer<ReaderDocumentPage> self(this);
    std::optional<StagedPdfPreview> copy;
    try {
        {
            // The inner block ends the exporting flag and its message before the draft is
            // discarded and the new tab opens.
            const ReaderFileWork work(*this, &ReaderOperationFlags::exporting, QStringLiteral("reader.savingPdfCopy"));
            const PdfExporter exporter = fileExporter();
            QCoro::Task<PdfExportResult> exporting = exporter.exportPdf(overflowAnchor(), sourcePath(), document().name());
            const PdfExportResult result = co_await std::move(exporting);
            // Any status other than saved, such as a cancelled panel, ends quietly here with the
            // draft untouched.
            if (!self || result.status != PdfExportStatus::saved) {
                co_return;
            }
            if (stagedFile_ && result.savedPath) {
                QCoro::Task<StagedPdfPreview> staging = stagePdfPreview(*result.savedPath);
                copy = co_await std::move(staging);
                if (!self) {
                    co_await copy->dispose();
                    co_return;
                }
            }
            showReaderSnack(this, params_.preview ? QStringLiteral("reader.savedMacNoSync") : QStringLiteral("reader.pdfCopyExported"));
        }
        // No copy means there was no draft or the exporter gave no path. The export is then
        // complete and the tab stays as it is.
        if (!copy) {
            co_return;
        }
        // The edits now live in the exported copy, which opens in its own tab: the draft goes
        // without a question and this tab shows its original again.
        co_await discardPendingEdits();
        if (!self) {
            co_await copy->dispose();
            co_return;
        }
        std::vector<StagedPdfPreview> previews{*copy};
        QCoro::Task<> handing = params_.onOpenPreviews(std::move(previews), std::nullopt);
        // Responsibility for the copy passes to the receiver, as in importPdf. Until this line
        // every way out has to dispose of it.
        copy.reset();
        co_await std::move(handing);
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
    if (copy) {
        co_await copy->dispose();
    }
}

QCoro::Task<> ReaderDocumentPage::sharePdf() { return sendCurrentPdf(false); }

QCoro::Task<> ReaderDocumentPage::emailPdf() { return sendCurrentPdf(true); }

// Sharing and e-mail differ in the exporter call and the message; only sharing needs an anchor for
// its panel. The result is dropped, so a failure is reported only when it arrives as an exception.
QCoro::Task<> ReaderDocumentPage::sendCurrentPdf(bool byEmail)
{
    if (fileBusy()) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    try {
        const ReaderFileWork work(*this, &ReaderOperationFlags::exporting,
                                  byEmail ? QStringLiteral("reader.preparingMail") : QStringLiteral("reader.preparingShare"));
        const PdfExporter exporter = fileExporter();
        QCoro::Task<PdfExportResult> sending = byEmail ? exporter.emailPdf(sourcePath(), document().name())
                                                       : exporter.sharePdf(overflowAnchor(), sourcePath(), document().name());
        (void)co_await std::move(sending);
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
}

QCoro::Task<> ReaderDocumentPage::whatsAppPdf()
{
    if (fileBusy()) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    const PdfExporter exporter = fileExporter();
    const PdfWhatsAppGuide guide(context_.messenger());
    // Empty while the hand-off still talks to the user and filled by beforeCopy, so the exporting
    // flag is not set during that talk. It is cleared when this coroutine ends.
    std::optional<ReaderFileWork> work;
    WhatsAppHandOffOptions options;
    options.unavailableKey = QStringLiteral("reader.whatsappUnavailable");
    // Runs in the middle of the hand-off, so it checks again that the tab exists and no other file
    // action has started; false refuses the copy. It refers to a local of this coroutine and must
    // not be called after the hand-off has finished.
    options.beforeCopy = [self, &work] {
        if (!self || self->fileBusy()) {
            return false;
        }
        work.emplace(*self, &ReaderOperationFlags::exporting, QStringLiteral("reader.preparingWhatsApp"));
        return true;
    };
    try {
        // The file is read once the user has agreed: a draft saved meanwhile is what is sent.
        QCoro::Task<> handing = sendPdfCopyToWhatsApp(guide, exporter, QPointer<QWidget>(this), sourcePath(), document().name(), std::move(options));
        co_await std::move(handing);
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
}

// Catches for printSteps. By the time the error is shown, the locals of that coroutine are gone
// and the printing flag is cleared.
QCoro::Task<> ReaderDocumentPage::print()
{
    if (flags_.printing) {
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    try {
        co_await printSteps();
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
}

QCoro::Task<> ReaderDocumentPage::printSteps()
{
    const QPointer<ReaderDocumentPage> self(this);
    // Starts without a message because the layout dialog is open first; the message is set once a
    // layout has been chosen. The flag is already set, so a second print request returns at once.
    ReaderFileWork work(*this, &ReaderOperationFlags::printing);
    // The card layout needs the page count; while the viewer does not know it, it is not offered.
    const int pages = reader_ ? static_cast<int>(reader_->pageCount().value_or(0)) : 0;
    QCoro::Task<std::optional<PdfPrintOptions>> choosing = choosePdfPrintLayout(this, pages);
    const std::optional<PdfPrintOptions> options = co_await std::move(choosing);
    if (!options || !self) {
        co_return;
    }
    work.setMessage(QStringLiteral("reader.preparingPrint"));
    const QString name = document().name();
    QCoro::Task<std::shared_ptr<SecureBytes>> reading = readForPrinting(sourcePath());
    // This pointer keeps the file's bytes alive in the frame. The sheet builder and the printer
    // receive views into them, so it must stay in scope until both have been awaited.
    const std::shared_ptr<SecureBytes> bytes = co_await std::move(reading);
    if (!self) {
        co_return;
    }
    const PdfPrinter printer(context_.messenger());
    if (options->layout == PdfPrintLayout::idCardA4) {
        QCoro::Task<SecureBytes> building = IdCardPrintSheet::build(bytes->view(), options->landscape);
        // The printer gets a view of this sheet, so the sheet too has to live until printing has
        // been awaited.
        const SecureBytes sheet = co_await std::move(building);
        if (!self) {
            co_return;
        }
        QCoro::Task<bool> printing = printer.print(sheet.view(), options->landscape, name, true);
        (void)co_await std::move(printing);
    } else {
        QCoro::Task<bool> printing = printer.print(bytes->view(), options->landscape, name);
        (void)co_await std::move(printing);
    }
}

} // namespace app
