#include "palvex_pdf/vault/vault_document_library_transfer.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QLoggingCategory>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcDocumentTransfer, "velmora.vault.transfer.document")

} // namespace

QCoro::Task<VaultDocumentLibraryTransferResult> VaultDocumentLibraryTransfer::transfer(StillActive stillActive, std::optional<QString> targetFolderId,
                                                                                       QString vaultDocumentId, DocumentRepository& library,
                                                                                       VaultRepository& vault) const
{
    const VaultDocumentTransferSnapshot snapshot = vault.captureDocumentTransfer(vaultDocumentId);
    const LibraryDocumentTransferAccess access = library.captureDocumentTransferAccess();
    const std::function<void()> check = [&] {
        vault.requireDocumentTransfer(snapshot);
        library.requireDocumentTransferAccess(access, targetFolderId);
        if (stillActive) {
            stillActive();
        }
        vault.requireDocumentTransfer(snapshot);
        library.requireDocumentTransferAccess(access, targetFolderId);
    };
    check();

    SecureBytes plaintext = co_await vault.readPdf(vaultDocumentId);
    std::optional<LibraryDocument> imported;
    try {
        check();
        LibraryImportOptions options;
        options.folderId = targetFolderId;
        // The library keeps what it receives even when it already holds the same content: the
        // vault's copy goes, so this one must be the mover's own.
        options.createIndependentCopy = true;
        options.beforeCommit = check;
        const auto size = static_cast<qsizetype>(plaintext.size());
        imported = co_await library.importStream(singleChunk(QByteArray::fromRawData(reinterpret_cast<const char*>(plaintext.data()), size)),
                                                 snapshot.record.name, std::move(options));
    } catch (...) {
        plaintext.wipe();
        throw;
    }
    plaintext.wipe();

    // From here the library holds the document: nothing may throw, a failure only keeps the
    // vault's copy as well.
    bool removed = false;
    try {
        check();
        const LibrarySavedDocumentTransfer saved = co_await library.verifySavedDocumentTransfer(imported->id(), access, targetFolderId);
        check();
        // Whether the sealed file itself went is the vault's business: the move is done once
        // the tombstone is committed.
        (void)co_await vault.removeTransferredDocument(snapshot, [&check, &library, &saved] {
            check();
            library.requireSavedDocumentTransfer(saved);
        });
        removed = true;
    } catch (const std::exception& e) {
        qCWarning(lcDocumentTransfer) << "the vault keeps its copy of a document the library now holds:" << e.what();
    }
    co_return VaultDocumentLibraryTransferResult{removed};
}

} // namespace app
