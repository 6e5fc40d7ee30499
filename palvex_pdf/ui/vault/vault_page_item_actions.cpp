// The browser's folder and document actions: new folder, rename, delete, and moving a document
// to another vault folder or out to the library.
#include "palvex_pdf/ui/vault/vault_page.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/home/document_move_destination_dialog.h"
#include "palvex_pdf/ui/kit/confirm_dialog.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/vault/vault_document_library_transfer.h"

namespace app {
namespace {

// The two strings are easy to swap: key selects the translated text, while name becomes the key of
// the request itself.
void showSnack(QWidget* page, const QString& key, const QString& name)
{
    SnackBarRequest request;
    request.text = app::tr(page, key);
    request.key = name;
    SnackBarQueue::of(page).show(std::move(request));
}

// The question before a deletion or a move out of the vault, about the item named `itemName`.
QCoro::Task<bool> confirmFor(QWidget* page, const QString& dialogName, const QString& titleKey, const QString& bodyKey,
                             const QString& itemName, const QString& confirmKey)
{
    // Only the body text receives the item's name, through its name argument; the title and the
    // confirm label are plain translations.
    return askConfirmation(page, {
                                     .name = dialogName,
                                     .title = app::tr(page, titleKey),
                                     .body = app::trArgs(page, bodyKey, {{QStringLiteral("name"), itemName}}),
                                     .cancel = app::tr(page, QStringLiteral("common.cancel")),
                                     .confirm = app::tr(page, confirmKey),
                                 });
}

// One change of the vault under the guard, marked for synchronisation once it is made.
QCoro::Task<> runChange(VaultPage* page, VaultAction action, std::function<QCoro::Task<>(VaultRepository&)> change)
{
    const QPointer<VaultPage> self(page);
    // The shared pointer keeps the repository alive until the change ends, even if the page is
    // destroyed meanwhile.
    const std::shared_ptr<VaultRepository> vault = page->state().vault;
    QCoro::Task<> running = page->run(
        [self, vault, change = std::move(change)]() -> QCoro::Task<> {
            QCoro::Task<> changing = change(*vault);
            co_await std::move(changing);
            // Reached only when the change ended without an exception, so a failed change is not
            // marked. The page may have gone during the wait, hence the test.
            if (self) {
                self->markLocalChange();
            }
        },
        vaultRunOptionsFor(action));
    co_await std::move(running);
}

} // namespace

// Asks for a name, creates the folder inside the current one and then opens it by making its id
// the current folder. A dismissed dialog or a page gone in the meantime ends it without a change.
QCoro::Task<> VaultPage::newFolder()
{
    const QPointer<VaultPage> self(this);
    QCoro::Task<std::optional<QString>> asking = askName(QStringLiteral("vault.newFolder"));
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || !self || self->disposed_) {
        co_return;
    }
    const std::shared_ptr<VaultRepository> vault = state_.vault;
    // The parent is captured after the dialog closes, so the folder is created in whichever one is
    // current then. An empty parent means the top level.
    QCoro::Task<> running = run(
        [self, vault, name = *name, parent = state_.currentFolderId]() -> QCoro::Task<> {
            QCoro::Task<VaultFolder> creating = vault->createFolder(name, parent);
            const VaultFolder folder = co_await std::move(creating);
            if (!self || self->disposed_) {
                co_return;
            }
            // The vault can lock while the folder is being created. The new folder is then not
            // opened, but the change is still marked, because it has been made.
            if (vault->isUnlocked()) {
                self->state_.currentFolderId = folder.id;
            }
            self->markLocalChange();
        },
        vaultRunOptionsFor(VaultAction::newFolder));
    co_await std::move(running);
}

// The folder is taken by value, so its id and name stay in the coroutine frame while the dialog is
// open, even if the browser that passed it is replaced.
QCoro::Task<> VaultPage::renameFolder(VaultFolder folder)
{
    const QPointer<VaultPage> self(this);
    QCoro::Task<std::optional<QString>> asking = askName(QStringLiteral("vault.renameFolder"), folder.name);
    const std::optional<QString> name = co_await std::move(asking);
    // The order counts: self is tested before any member is touched, as the page may be gone once
    // the dialog closes. The lock is tested again because the vault can lock during the wait.
    if (!name || !self || self->disposed_ || !state_.vault->isUnlocked()) {
        co_return;
    }
    QCoro::Task<> running = runChange(this, VaultAction::renameFolder,
                                      [id = folder.id, name = *name](VaultRepository& vault) { return vault.renameFolder(id, name); });
    co_await std::move(running);
}

// Deletes only after a confirmation that names the folder. The change captures just the id, so it
// acts on what the vault holds under that id when it runs.
QCoro::Task<> VaultPage::deleteFolder(VaultFolder folder)
{
    const QPointer<VaultPage> self(this);
    QCoro::Task<bool> asking = confirmFor(this, QStringLiteral("vault-delete-folder-dialog"), QStringLiteral("vault.deleteFolder"),
                                            QStringLiteral("vault.deleteFolderBody"), folder.name, QStringLiteral("vault.deleteFolder"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self || self->disposed_ || !state_.vault->isUnlocked()) {
        co_return;
    }
    QCoro::Task<> running =
        runChange(this, VaultAction::deleteFolder, [id = folder.id](VaultRepository& vault) { return vault.deleteFolder(id); });
    co_await std::move(running);
}

// Does not go through runChange like the folder rename, because an open document keeps its own
// copy of the record in state_, and that copy must follow the new name.
QCoro::Task<> VaultPage::renameDocument(VaultDocument document)
{
    const QPointer<VaultPage> self(this);
    QCoro::Task<std::optional<QString>> asking = askName(QStringLiteral("vault.renamePdf"), document.name);
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || !self || self->disposed_ || !state_.vault->isUnlocked()) {
        co_return;
    }
    const std::shared_ptr<VaultRepository> vault = state_.vault;
    QCoro::Task<> running = run(
        [self, vault, id = document.id, name = *name]() -> QCoro::Task<> {
            QCoro::Task<> renaming = vault->renameDocument(id, name);
            co_await std::move(renaming);
            if (!self) {
                co_return;
            }
            // The reader shows the new name; should the record be gone, it keeps the old one.
            std::optional<VaultDocument>& open = self->state_.openDocument;
            // Only the document that was renamed is refreshed, and only while the vault is
            // unlocked, since its list is read here. The whole record is replaced, not just the
            // name.
            if (open && open->id == id && vault->isUnlocked()) {
                for (const VaultDocument& live : vault->documents()) {
                    if (live.id == id) {
                        open = live;
                        break;
                    }
                }
            }
            // Runs whether or not the document is open, because the rename itself has already been
            // made.
            self->markLocalChange();
        },
        vaultRunOptionsFor(VaultAction::renameDocument));
    co_await std::move(running);
}

// Follows the same path as deleteFolder: confirm, check the page and the lock again, then delete
// by id through runChange.
QCoro::Task<> VaultPage::deleteDocument(VaultDocument document)
{
    const QPointer<VaultPage> self(this);
    QCoro::Task<bool> asking = confirmFor(this, QStringLiteral("vault-delete-pdf-dialog"), QStringLiteral("vault.deleteFromVault"),
                                            QStringLiteral("vault.deletePdfBody"), document.name, QStringLiteral("vault.delete"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self || self->disposed_ || !state_.vault->isUnlocked()) {
        co_return;
    }
    QCoro::Task<> running =
        runChange(this, VaultAction::deleteDocument, [id = document.id](VaultRepository& vault) { return vault.deleteDocument(id); });
    co_await std::move(running);
}

// Returns true only if the move was made and the page, session, lock and library account are still
// those it began with. Cancelling either dialog, or a change of session on the way, gives false.
QCoro::Task<bool> VaultPage::moveDocument(VaultDocument document)
{
    if (disposed_ || !writeGateOpen() || !state_.vault->isUnlocked()) {
        co_return false;
    }
    const QPointer<VaultPage> self(this);
    const std::shared_ptr<VaultRepository> vault = state_.vault;
    DocumentRepository* library = &context_.repository();
    // These two numbers identify the start of the move. If the session is 4 here and
    // holdForRouteReturn raises it to 5 during a dialog, current() turns false, even if the vault
    // is unlocked again later.
    const int session = state_.session;
    const std::int64_t generation = library->accountGeneration();
    // Repeated after each wait below. It tests self first, since the members behind it exist only
    // while the page does.
    const auto current = [self, vault, library, session, generation] {
        return self && !self->disposed_ && vault->isUnlocked() && self->state_.session == session && library->isAccessible() &&
               library->accountGeneration() == generation;
    };
    // The choices are copied before the dialog opens, so it works on lists that do not change
    // while it is shown.
    const QList<LibraryFolder> libraryFolders = library->folders();
    const QList<VaultFolder> vaultFolders = vault->folders();
    QCoro::Task<std::optional<DocumentMoveDestination>> choosing =
        chooseDocumentMoveDestination(this, std::vector<LibraryFolder>(libraryFolders.begin(), libraryFolders.end()),
                                      std::vector<VaultFolder>(vaultFolders.begin(), vaultFolders.end()), document.folderId);
    const std::optional<DocumentMoveDestination> destination = co_await std::move(choosing);
    if (!destination || !current()) {
        co_return false;
    }
    // The lambdas below write this through a reference into the coroutine frame. That holds
    // because run is awaited before the frame ends; a task left running past that point would
    // write to freed memory.
    bool done = false;
    // A move within the vault needs no confirmation; only leaving the vault asks a second
    // question.
    if (destination->isVault) {
        QCoro::Task<> running = run(
            [self, vault, current, &done, id = document.id, folder = destination->folderId]() -> QCoro::Task<> {
                if (!current()) {
                    co_return;
                }
                QCoro::Task<> moving = vault->moveDocument(id, folder);
                co_await std::move(moving);
                // If the session changed while the move ran, the move is neither marked nor
                // reported as done.
                if (current()) {
                    self->markLocalChange();
                    done = true;
                }
            },
            vaultRunOptionsFor(VaultAction::moveDocument));
        co_await std::move(running);
        co_return done && current();
    }
    QCoro::Task<bool> asking = confirmFor(this, QStringLiteral("vault-move-to-library-dialog"), QStringLiteral("vault.moveToLibrary"),
                                            QStringLiteral("vault.moveToLibraryBody"), document.name, QStringLiteral("vault.move"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !current()) {
        co_return false;
    }
    QCoro::Task<> running = run(
        [self, vault, library, current, &done, id = document.id, folder = destination->folderId]() -> QCoro::Task<> {
            // Turns the yes-or-no check into an exception, so that the transfer stops at the point
            // where it calls this and the lines after the await do not run.
            const auto stillCurrent = [current] {
                if (!current()) {
                    throw StateError(QStringLiteral("Document move session changed."));
                }
            };
            const VaultDocumentLibraryTransfer transfer;
            QCoro::Task<VaultDocumentLibraryTransferResult> moving = transfer.transfer(stillCurrent, folder, id, *library, *vault);
            const VaultDocumentLibraryTransferResult result = co_await std::move(moving);
            if (!current()) {
                co_return;
            }
            // The library has its copy but the vault still holds the document. The user is told
            // so, done stays false, and an open document stays open.
            if (!result.moved) {
                showSnack(self, QStringLiteral("vault.libraryCopyVaultRemains"), QStringLiteral("vault-library-copy-vault-remains"));
                co_return;
            }
            // The document is no longer in the vault, so its open copy is cleared before the move
            // is reported. Another open document is left alone.
            if (self->state_.openDocument && self->state_.openDocument->id == id) {
                self->clearOpenDocument();
            }
            self->markLocalChange();
            done = true;
            showSnack(self, QStringLiteral("vault.movedToLibrary"), QStringLiteral("vault-moved-to-library"));
        },
        vaultRunOptionsFor(VaultAction::moveDocument));
    co_await std::move(running);
    co_return done && current();
}

} // namespace app
