/*
 * Moves a folder in two separate commits, the vault's copy first and the library's removal second,
 * so a failure between them leaves the folder in both places rather than in neither. The snapshot
 * ties the copy to the library's state, and the receipt ties the removal to the vault session.
 */
#include "palvex_pdf/vault/library_folder_vault_transfer.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QLoggingCategory>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcFolderTransfer, "velmora.vault.transfer.folder")

} // namespace

QCoro::Task<LibraryFolderVaultTransferResult> LibraryFolderVaultTransfer::transfer(StillActive stillActive, std::optional<QString> targetVaultFolderId,
                                                                                   DocumentRepository& library, QString libraryFolderId,
                                                                                   VaultRepository& vault) const
{
    const LibraryFolderTransferSnapshot snapshot = library.captureFolderTransfer(libraryFolderId);
    const auto runStillActive = [&stillActive] {
        if (stillActive) {
            stillActive();
        }
    };
    const std::function<void()> beforeEncryptedCommit = [&] {
        library.validateFolderTransfer(snapshot);
        runStillActive();
        // Checked again because the caller's code has just run and the library may have changed
        // meanwhile.
        library.validateFolderTransfer(snapshot);
    };
    const VaultRepository::LibraryPdfPath pdfPath = [&library](const LibraryDocument& document) { return library.documentPath(document); };
    const VaultLibraryFolderImport receipt = co_await vault.importLibraryFolder(snapshot, beforeEncryptedCommit, std::move(targetVaultFolderId), pdfPath);

    LibraryFolderVaultTransferResult result;
    // The vault already holds its copy, so failures from here on, including one thrown by
    // stillActive, are logged and returned as `moved` false; thrown, they would look like a failed
    // copy.
    try {
        const LibraryFolderTransferRemovalResult removal = co_await library.removeTransferredFolder(snapshot, [&] {
            vault.requireFolderTransferSession(receipt);
            runStillActive();
            vault.requireFolderTransferSession(receipt);
        });
        result = {true, removal.cleanupIncomplete, removal.journalFailed};
    } catch (const std::exception& e) {
        qCWarning(lcFolderTransfer) << "the library keeps a folder the vault now holds:" << e.what();
    }
    co_return result;
}

} // namespace app
