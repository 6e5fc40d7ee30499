// The vault's side of moves between vault and library: proofs that nothing changed since a move
// began, the removal of a document the library now holds, and the copy of a library folder.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"
#include "palvex_pdf/data/library_transfer.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcVaultTransfer, "velmora.vault.transfer")

using detail::VaultDocumentRecord;
using detail::VaultFolderRecord;
using detail::VaultKeyScheme;

[[noreturn]] void transferSessionChanged() { throw StateError(QStringLiteral("La Bóveda se bloqueó durante el traslado.")); }
[[noreturn]] void transferLibraryChanged() { throw LibraryFolderTransferChangedException(); }

// A library PDF read whole with its digest. One byte more than the file's size (or than the
// limit) is asked for, so a file that grew meanwhile reads longer and fails the caller's digest
// or size check; a buffer of the limit for every PDF of a folder would cost a zero-filled 30 MB each.
struct LibraryPdfRead {
    std::shared_ptr<SecureBytes> bytes;
    QString sha256;
};

// Opens the file first and takes the size from the open descriptor, so size and bytes belong to
// the same file even if the path is replaced meanwhile. A file of 1,000 bytes gets a buffer of
// 1,001: unchanged, it fills 1,000 of them; grown to 1,200, it fills all 1,001 and its digest no
// longer matches.
LibraryPdfRead readLibraryPdf(QString path)
{
    const UniqueFd file = posix::openRegularForReading(path);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        throwErrno(QStringLiteral("read"), path);
    }
    const qint64 expected = std::min<qint64>(status.st_size, VaultRepository::maxPdfBytes);
    auto bytes = std::make_shared<SecureBytes>(static_cast<std::size_t>(expected) + 1);
    const qsizetype filled = posix::readFully(file.get(), reinterpret_cast<char*>(bytes->data()), static_cast<qsizetype>(bytes->size()), path);
    // Cut to what was read before hashing, or the unused byte at the end would enter the digest
    // and an unchanged file would not match.
    bytes->resize(static_cast<std::size_t>(filled));
    return {bytes, Sha256::hexOf(bytes->view())};
}

// Removes what an uncommitted copy wrote; what cannot be removed is left for the next unlock.
void removeAbandonedCopyFiles(QStringList paths)
{
    for (const QString& path : paths) {
        // Caught per file, so one that cannot be removed does not keep the rest from being tried.
        try {
            posix::removeFile(path);
        } catch (const FileSystemException& e) {
            qCWarning(lcVaultTransfer) << "a file of an abandoned copy stays:" << e.what();
        }
    }
}

// An id used by no folder and no document of the maps.
QString unusedVaultId(const detail::VaultRandomSource& random, const detail::VaultFolderMap& folders, const detail::VaultDocumentMap& documents)
{
    QString id;
    // Folders and documents share one space of ids. Deleted records still in the maps count as
    // used, so a new record does not take over a tombstone's id.
    do {
        id = VaultKeyScheme::randomHex(random);
    } while (folders.contains(id) || documents.contains(id));
    return id;
}

} // namespace

VaultDocument VaultDocumentTransferSnapshot::document() const { return {record.id, record.name, record.createdAt, record.folderId}; }

// Fixes the state a move starts from; requireDocumentTransfer compares each part of it with the
// present later on. requireLocalChanges runs first, so no snapshot is handed out when it refuses.
VaultDocumentTransferSnapshot VaultRepository::captureDocumentTransfer(const QString& documentId) const
{
    requireLocalChanges();
    return {this, session_, vaultId_, documentStore_, activeDocument(documentId)};
}

void VaultRepository::requireDocumentTransfer(const VaultDocumentTransferSnapshot& snapshot) const
{
    // Repository, session, vault and store are settled before the record is looked up, so a record
    // with the same id in another session or store is not taken for the captured one.
    if (snapshot.repository != this || !isUnlocked() || session_ != snapshot.session || vaultId_ != snapshot.vaultId ||
        documentStore_ != snapshot.documentStore) {
        transferSessionChanged();
    }
    const VaultDocumentRecord* now = documents_.find(snapshot.record.id);
    // The JSON text stands for the whole record: a difference in any field written to it counts as
    // a change.
    if (now == nullptr || now->deleted || detail::recordJsonText(*now) != detail::recordJsonText(snapshot.record)) {
        throw StateError(QStringLiteral("El PDF cifrado cambió durante el traslado."));
    }
}

// Committing a tombstone decides the move: a failure before that leaves the document in the vault
// and reaches the caller. The encrypted file is deleted only afterwards, so a failed commit never
// costs the file of a document that is still listed. A file system error in that last step does
// not undo the removal; it only sets fileDeletionFailed.
QCoro::Task<VaultDocumentTransferRemovalResult> VaultRepository::removeTransferredDocument(VaultDocumentTransferSnapshot snapshot, TransferCheck check)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    // The caller's check may run long or touch the vault itself, so the snapshot is proven again
    // after it. commit receives the same function along with the new map.
    const std::function<void()> proven = [this, &snapshot, &check] {
        requireDocumentTransfer(snapshot);
        if (check) {
            check();
        }
        requireDocumentTransfer(snapshot);
    };
    proven();
    // Edited as a copy: a failure before the commit leaves documents_ showing the document as
    // present.
    detail::VaultDocumentMap documents = documents_;
    documents.put(snapshot.record.changed(random_, std::nullopt, std::nullopt, false, true));
    bool committed = false;
    try {
        co_await commit(folders_, std::move(documents), proven, [&committed] { committed = true; });
    } catch (...) {
        // Once the tombstone is on disk the document has left the vault, whatever came after.
        if (!committed) {
            throw;
        }
    }
    VaultDocumentTransferRemovalResult result;
    try {
        co_await files_.removeDocument(snapshot.documentStore, snapshot.record.id);
    } catch (const FileSystemException& e) {
        qCWarning(lcVaultTransfer) << "the file of a moved document stays until the next unlock:" << e.what();
        result.fileDeletionFailed = true;
    }
    co_return result;
}

// Copies the folder tree in three stages: new folder records in working maps, one encrypted file
// per PDF, then a single commit that brings in all records together. An exception before the
// commit removes the files written so far and is rethrown. After it the receipt is returned even
// if something failed later, and requireFolderTransferSession can check that receipt against the
// vault.
QCoro::Task<VaultLibraryFolderImport> VaultRepository::importLibraryFolder(LibraryFolderTransferSnapshot library, TransferCheck check,
                                                                           std::optional<QString> targetFolderId, LibraryPdfPath pdfPath)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireLocalChanges();
    requireFolder(targetFolderId);

    // Taken once for the whole copy, so every file goes to the same store; checkSession compares
    // them with the members after each wait.
    const quint64 session = session_;
    const QString vaultId = vaultId_;
    const QString store = documentStore_;
    // Compared, not used: sealing takes the vault's own key after each check.
    const SecureBytes key = masterKey_->clone();
    detail::VaultFolderMap folders = folders_;
    detail::VaultDocumentMap documents = documents_;
    // Library folder id to the id of its new vault folder; both the folder and the document loop
    // resolve parents through it.
    QHash<QString, QString> vaultFolderOf;
    QStringList written;
    bool committed = false;

    const auto checkSession = [this, session, &vaultId, &store, &key] {
        // isUnlocked comes first so that masterKey_ is read only while the vault is unlocked.
        if (!isUnlocked() || session_ != session || vaultId_ != vaultId || documentStore_ != store || masterKey_->view() != key.view()) {
            transferSessionChanged();
        }
    };
    const std::function<void()> proven = [&checkSession, &check] {
        checkSession();
        if (check) {
            check();
        }
        checkSession();
    };

    // Both outlive the try block: the receipt is needed after a late failure, and the clean-up has
    // to wait outside the handler because C++ does not allow co_await inside a catch block.
    std::optional<VaultLibraryFolderImport> receipt;
    std::exception_ptr failure;
    try {
        proven();
        // Parents come before their children in the snapshot, so each parent's new id is known.
        for (const LibraryFolder& folder : library.folders) {
            if (vaultFolderOf.contains(folder.id())) {
                transferLibraryChanged();
            }
            // The top folder goes under the target, whatever its parent in the library, or has no
            // parent when no target is given. With A as top, B in A and C in B, C gets B's new id
            // as parent; if C came before B, the copy would stop here as a changed library.
            std::optional<QString> parent = targetFolderId;
            if (folder.id() != library.folderId) {
                if (!folder.parentId() || !vaultFolderOf.contains(*folder.parentId())) {
                    transferLibraryChanged();
                }
                parent = vaultFolderOf.value(*folder.parentId());
            }
            VaultFolderRecord record;
            // Checked against the working maps, so ids given out earlier in this same copy are
            // avoided too.
            record.id = unusedVaultId(random_, folders, documents);
            record.name = detail::vaultSafeName(folder.name());
            record.parentId = std::move(parent);
            record.revision = VaultKeyScheme::randomHex(random_);
            vaultFolderOf.insert(folder.id(), record.id);
            folders.put(std::move(record));
        }
        // Stops an empty folder list, for which the loop above never runs.
        if (!vaultFolderOf.contains(library.folderId)) {
            transferLibraryChanged();
        }
        co_await files_.createStore(store);
        // The vault may have been locked or the library changed during the wait, so proven()
        // follows each co_await before its result is used.
        proven();

        for (const LibraryDocument& source : library.documents) {
            // Declared outside the inner try so that the handler can still reach the decrypted
            // bytes and wipe them.
            std::shared_ptr<SecureBytes> plaintext;
            try {
                proven();
                if (!source.folderId() || !vaultFolderOf.contains(*source.folderId())) {
                    transferLibraryChanged();
                }
                const QString path = pdfPath(source);
                const posix::FileStatus status = co_await files_.step(detail::VaultFileStep::readDocument, posix::status, path);
                proven();
                // Turns away directories and files of unfit size before anything is read into
                // memory: 4 bytes fail here, 5 go on to the read.
                if (!status.isRegular() || status.size < 5 || status.size > maxPdfBytes) {
                    throw FormatException(QStringLiteral("El PDF no es válido o es demasiado grande."));
                }
                LibraryPdfRead read = co_await files_.step(detail::VaultFileStep::readDocument, readLibraryPdf, path);
                plaintext = std::move(read.bytes);
                proven();
                // The size is tested again because the file may have grown since the status call.
                // The digest must equal the one the library holds, so a PDF replaced by another
                // valid PDF is refused as well.
                if (static_cast<qsizetype>(plaintext->size()) > maxPdfBytes || !detail::startsAsPdf(*plaintext) || read.sha256 != source.contentHash()) {
                    throw FormatException(QStringLiteral("El PDF original cambió o no es válido."));
                }
                VaultDocumentRecord record;
                record.id = unusedVaultId(random_, folders, documents);
                record.name = detail::vaultDocumentName(source.name());
                record.folderId = vaultFolderOf.value(*source.folderId());
                record.createdAt = source.importedAt().toUtc();
                record.revision = VaultKeyScheme::randomHex(random_);
                // Noted before the write starts, so that a partly written file is also removed if
                // the copy fails.
                written.append(files_.documentFileInStore(store, record.id));
                co_await writeDocumentFile(store, record.id, *plaintext);
                proven();
                // Listed only once its file is written and the session proven, so the working map
                // names no document without a file.
                documents.put(std::move(record));
            } catch (...) {
                if (plaintext) {
                    wipeSecret(*plaintext);
                }
                throw;
            }
        }
        proven();

        // Built before the commit, which takes the working maps by move. Only records inside the
        // new folders go in; the ids of those folders are fresh, so documents already in the
        // target folder stay out.
        VaultLibraryFolderImport made;
        made.topFolderId_ = vaultFolderOf.value(library.folderId);
        made.repository_ = this;
        made.session_ = session;
        made.vaultId_ = vaultId;
        made.documentStore_ = store;
        const QSet<QString> newFolders(vaultFolderOf.cbegin(), vaultFolderOf.cend());
        for (const VaultFolderRecord& record : folders) {
            if (newFolders.contains(record.id)) {
                made.folders_.put(record);
            }
        }
        for (const VaultDocumentRecord& record : documents) {
            if (record.folderId && newFolders.contains(*record.folderId)) {
                made.documents_.put(record);
            }
        }
        receipt = std::move(made);
        co_await commit(std::move(folders), std::move(documents), proven, [&committed] { committed = true; });
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure after the commit is dropped here, since the files now belong to committed records
    // and must stay.
    if (failure && !committed) {
        try {
            written.prepend(files_.nextManifest());
            // A failed clean-up is only logged, so the caller gets the error that stopped the copy
            // and not this one.
            co_await files_.step(detail::VaultFileStep::removeDocument, removeAbandonedCopyFiles, written);
        } catch (const std::exception& e) {
            qCWarning(lcVaultTransfer) << "the files of an abandoned copy stay until the next unlock:" << e.what();
        }
        std::rethrow_exception(failure);
    }
    co_return std::move(*receipt);
}

// Proves that the copy is still exactly what the import made: same session, each record of the
// receipt unchanged, and nothing added. Each of the three has its own error.
void VaultRepository::requireFolderTransferSession(const VaultLibraryFolderImport& receipt) const
{
    if (receipt.repository() != this || !isUnlocked() || session_ != receipt.session() || vaultId_ != receipt.vaultId() ||
        documentStore_ != receipt.documentStore()) {
        transferSessionChanged();
    }
    const VaultFolderRecord* top = folders_.find(receipt.topFolderId());
    bool foldersSame = top != nullptr && !top->deleted;
    for (const VaultFolderRecord& record : receipt.folders()) {
        const VaultFolderRecord* now = folders_.find(record.id);
        // Once foldersSame is false the && skips the rest, so a missing record is not
        // dereferenced.
        foldersSame = foldersSame && now != nullptr && detail::recordJsonText(*now) == detail::recordJsonText(record);
    }
    if (!foldersSame) {
        throw StateError(QStringLiteral("La carpeta cifrada cambió durante el traslado."));
    }
    for (const VaultDocumentRecord& record : receipt.documents()) {
        const VaultDocumentRecord* now = documents_.find(record.id);
        if (now == nullptr || detail::recordJsonText(*now) != detail::recordJsonText(record)) {
            throw StateError(QStringLiteral("Un PDF cifrado cambió durante el traslado."));
        }
    }
    const auto inReceipt = [&receipt](const std::optional<QString>& folderId) { return folderId && receipt.folders().contains(*folderId); };
    // Foreign means live, absent from the receipt and placed directly in a copied folder. Looking
    // one level down is enough: a PDF inside an added subfolder is not matched itself, but the
    // subfolder is.
    const auto foreignFolder = [&](const VaultFolderRecord& f) { return !f.deleted && !receipt.folders().contains(f.id) && inReceipt(f.parentId); };
    const auto foreignDocument = [&](const VaultDocumentRecord& d) { return !d.deleted && !receipt.documents().contains(d.id) && inReceipt(d.folderId); };
    if (std::any_of(folders_.begin(), folders_.end(), foreignFolder) || std::any_of(documents_.begin(), documents_.end(), foreignDocument)) {
        throw StateError(QStringLiteral("El contenido de la carpeta cifrada cambió durante el traslado."));
    }
}

} // namespace app
