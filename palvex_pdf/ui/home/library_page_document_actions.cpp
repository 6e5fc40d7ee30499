// The home's actions on one library document or folder: moves to the vault, removal, printing,
// sharing, e-mail and WhatsApp.
#include "palvex_pdf/ui/home/library_page.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_exporter.h"
#include "palvex_pdf/pdf/pdf_printer.h"
#include "palvex_pdf/pdf/pdf_whatsapp_guide.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/pdf_print_layout_dialog.h"
#include "palvex_pdf/ui/kit/whatsapp_copy_dialogs.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/vault/vault_page.h"

#include <QLabel>

namespace app {

// Does nothing when the library cannot be read or no navigator holds the home. The request names
// neither a document nor a folder. Unlike the moves below, this goes around the busy guard, and
// the page's answer is dropped.
QCoro::Task<> LibraryPage::openVault()
{
    const QPointer<LibraryPage> self(this);
    if (!context_.repository().isAccessible()) {
        co_return;
    }
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        co_return;
    }
    QCoro::Task<std::optional<QString>> shown = navigator->push<QString>(context_.makeVaultPage(VaultPageRequest{}));
    (void)co_await std::move(shown);
}

// Starts the move under the busy guard. The lambda is no coroutine itself: it only passes on the
// task of moveToVaultNow, which takes the document by value into its own frame, so nothing depends
// on the lambda's captures once that call has started.
QCoro::Task<> LibraryPage::moveToVault(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, document]() -> QCoro::Task<> { return self ? self->moveToVaultNow(document) : homeNothingToDo(); });
}

// Leaves the move itself to the vault page and waits for its answer. The stored tabs change only
// if the page answers with this very document's id.
QCoro::Task<> LibraryPage::moveToVaultNow(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    Navigator* navigator = Navigator::of(this);
    if (!context_.repository().isAccessible() || navigator == nullptr) {
        co_return;
    }
    VaultPageRequest request;
    request.documentId = document.id();
    QCoro::Task<std::optional<QString>> shown = navigator->push<QString>(context_.makeVaultPage(request));
    const std::optional<QString> moved = co_await std::move(shown);
    // An empty answer compares unequal to any id, so a page closed without a result leaves the
    // workspace as it was. The home is checked first because it may have gone while the page was
    // open.
    if (self && *alive && moved == document.id()) {
        dropFromWorkspace({document.id()});
    }
}

QCoro::Task<> LibraryPage::moveFolderToVault(LibraryFolder folder)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, folder]() -> QCoro::Task<> { return self ? self->moveFolderToVaultNow(folder) : homeNothingToDo(); });
}

// Works as moveToVaultNow does, but the answer is compared with the folder's id while the tabs to
// drop are found by the ids of the documents in it.
QCoro::Task<> LibraryPage::moveFolderToVaultNow(LibraryFolder folder)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    Navigator* navigator = Navigator::of(this);
    if (!context_.repository().isAccessible() || navigator == nullptr) {
        co_return;
    }
    // Taken before the vault screen opens: the documents of the folder and its subfolders as they
    // are now, which the move will have removed from the library by the time it answers.
    QSet<QString> documentIds;
    for (const LibraryDocument& document : context_.repository().captureFolderTransfer(folder.id()).documents) {
        documentIds.insert(document.id());
    }
    VaultPageRequest request;
    request.folderId = folder.id();
    QCoro::Task<std::optional<QString>> shown = navigator->push<QString>(context_.makeVaultPage(request));
    const std::optional<QString> moved = co_await std::move(shown);
    if (self && *alive && moved == folder.id()) {
        dropFromWorkspace(documentIds);
    }
}

// Forgets the given documents as reader tabs. It changes only the stored list and the active id:
// with tabs A, B, C and B active, dropping B leaves A, C and makes C active, while dropping A
// leaves B active. Ids that are not listed are ignored.
void LibraryPage::dropFromWorkspace(const QSet<QString>& ids)
{
    workspaceDocuments_.removeIf([&ids](const LibraryDocument& document) { return ids.contains(document.id()); });
    // Runs after the removal, so the last entry picked here is one that stays. With no tabs left
    // there is no active id either.
    if (activeDocumentId_ && ids.contains(*activeDocumentId_)) {
        activeDocumentId_ = workspaceDocuments_.isEmpty() ? std::nullopt : std::optional<QString>(workspaceDocuments_.last().id());
    }
}

// Asks with a two-button dialog, where each button finishes it with its own answer. The document
// is held by reference, which works because remove keeps it in its own frame while it awaits this.
QCoro::Task<bool> LibraryPage::confirmRemoval(const LibraryDocument& document)
{
    auto* dialog = new AppDialog;
    dialog->setObjectName(QStringLiteral("home-remove-dialog"));
    dialog->titleLabel()->setText(app::tr(this, QStringLiteral("home.removeTitle")));
    auto* prompt = new QLabel(app::trArgs(this, QStringLiteral("home.removePromptMac"), {{QStringLiteral("name"), document.name()}}));
    prompt->setObjectName(QStringLiteral("home-remove-prompt"));
    prompt->setWordWrap(true);
    dialog->setContent(prompt, 380);
    dialog->addAction(AppButton::Variant::text, app::tr(this, QStringLiteral("common.cancel")), [dialog] { dialog->finish(false); })
        ->setObjectName(QStringLiteral("home-remove-cancel"));
    dialog->addAction(AppButton::Variant::filled, app::tr(this, QStringLiteral("home.remove")), [dialog] { dialog->finish(true); })
        ->setObjectName(QStringLiteral("home-remove-confirm"));
    const std::optional<bool> confirmed = co_await showDialog<bool>(this, dialog);
    // A dialog that ends without an answer counts as a refusal, so nothing is removed unless the
    // confirm button was pressed.
    co_return confirmed.value_or(false);
}

// Runs outside withBusy, which is why it tests the flag and shows its own failure. The order is
// question, repository, then tabs.
QCoro::Task<> LibraryPage::remove(LibraryDocument document)
{
    if (busy_) {
        co_return;
    }
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    QCoro::Task<bool> asking = confirmRemoval(document);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self || !*alive) {
        co_return;
    }
    // Set only once the repository has finished, so a failed removal keeps the document's tab.
    bool removed = false;
    try {
        QString id = document.id();
        QCoro::Task<> removal = context_.repository().remove(std::move(id));
        co_await std::move(removal);
        removed = true;
    } catch (...) {
        if (self && *alive) {
            self->showError(std::current_exception());
        }
    }
    if (removed && self && *alive) {
        dropFromWorkspace({document.id()});
    }
}

QCoro::Task<> LibraryPage::printDocument(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, document]() -> QCoro::Task<> { return self ? self->printNow(document) : homeNothingToDo(); });
}

// Asks for the layout first, so that the file is not read for a print that is called off.
// Exceptions from reading or printing pass up to withBusy, which shows them.
QCoro::Task<> LibraryPage::printNow(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    const QString path = context_.repository().documentPath(document);
    // No page count: the two-faces card layout is never offered from the library.
    QCoro::Task<std::optional<PdfPrintOptions>> choice = choosePdfPrintLayout(this, 0);
    const std::optional<PdfPrintOptions> options = co_await std::move(choice);
    // No options means the layout question ended without a choice, and the print ends silently.
    if (!options || !self || !*alive) {
        co_return;
    }
    const PdfPrinter printer(context_.messenger());
    // The content stays in a buffer that wipes itself however the print ends.
    QCoro::Task<std::shared_ptr<SecureBytes>> read =
        runInBackground([](const QString& file) { return std::make_shared<SecureBytes>(posix::readWholeSecure(file)); }, path);
    // This frame holds the buffer until the end of the method. The printer gets only a view of it,
    // so it must not be released before the print has been awaited.
    const std::shared_ptr<SecureBytes> bytes = co_await std::move(read);
    if (!self || !*alive) {
        co_return;
    }
    QCoro::Task<bool> printing = printer.print(bytes->view(), options->landscape, document.name());
    (void)co_await std::move(printing);
}

QCoro::Task<> LibraryPage::shareDocument(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, document]() -> QCoro::Task<> { return self ? self->shareNow(document) : homeNothingToDo(); });
}

// The anchor is a rectangle of one by one at half the window's width and height: a window of 1200
// by 800 gives the point 600, 400. Nothing of the home is used after the wait, so no check for its
// end is needed.
QCoro::Task<> LibraryPage::shareNow(LibraryDocument document)
{
    const QString path = context_.repository().documentPath(document);
    const PdfExporter exporter(context_.messenger(), context_.filePanels(), window());
    // The share menu opens at the middle of the window.
    const QRectF anchor(window()->width() / 2.0, window()->height() / 2.0, 1, 1);
    QCoro::Task<PdfExportResult> sharing = exporter.sharePdf(anchor, path, document.name());
    (void)co_await std::move(sharing);
}

QCoro::Task<> LibraryPage::emailDocument(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, document]() -> QCoro::Task<> { return self ? self->emailNow(document) : homeNothingToDo(); });
}

// The exporter is a local of this coroutine and so lives until the awaited call is done. The
// result is dropped; only an exception reaches the user, through withBusy.
QCoro::Task<> LibraryPage::emailNow(LibraryDocument document)
{
    const QString path = context_.repository().documentPath(document);
    const PdfExporter exporter(context_.messenger(), context_.filePanels(), window());
    QCoro::Task<PdfExportResult> mailing = exporter.emailPdf(path, document.name());
    (void)co_await std::move(mailing);
}

QCoro::Task<> LibraryPage::whatsAppDocument(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, document]() -> QCoro::Task<> { return self ? self->whatsAppNow(document) : homeNothingToDo(); });
}

// Hands the work to sendPdfCopyToWhatsApp. The guide and the exporter stay in this frame while it
// runs, so the await must remain in this method.
QCoro::Task<> LibraryPage::whatsAppNow(LibraryDocument document)
{
    const QString path = context_.repository().documentPath(document);
    const PdfExporter exporter(context_.messenger(), context_.filePanels(), window());
    const PdfWhatsAppGuide guide(context_.messenger());
    QCoro::Task<> handing = sendPdfCopyToWhatsApp(guide, exporter, this, path, document.name());
    co_await std::move(handing);
}

} // namespace app
