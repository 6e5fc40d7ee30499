#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QLoggingCategory>
#include <QSet>

#include <memory>
#include <vector>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcVaultMerge, "velmora.vault.merge")

using detail::VaultDocumentMap;
using detail::VaultDocumentRecord;
using detail::VaultFiles;
using detail::VaultFolderMap;
using detail::VaultFolderRecord;
using detail::startsAsPdf;
using detail::VaultKeyScheme;

// Local document files are ours, so a size beyond any sealed PDF means damage.
constexpr qsizetype maxSealedDocumentBytes = VaultRepository::maxPdfBytes + static_cast<qsizetype>(VaultKeyScheme::overheadBytes);

SecureBytes openDocument(QByteArrayView sealed, const SecureBytes& key, const QString& vaultId, const QString& documentId)
{
    return VaultKeyScheme::open(sealed, key, VaultKeyScheme::documentAad(vaultId, documentId));
}

// Steps 1 to 3 of a merge, off the UI thread: the received manifest of this vault, every live
// document it lists present, authentic and a PDF, and no other object. Every plaintext is wiped
// when its SecureBytes goes.
detail::VaultManifest authenticateReceived(VaultObjectMap objects, std::shared_ptr<SecureBytes> key, QString vaultId)
{
    const VaultSealedObject* sealedManifest = objects.find(vault_objects::manifestPath);
    if (sealedManifest == nullptr) {
        throwVaultCorrupt();
    }
    SecureBytes plaintext = VaultKeyScheme::open(sealedManifest->bytes, *key, VaultKeyScheme::manifestAad(vaultId));
    detail::VaultManifest received = detail::parseManifest(plaintext, vaultId);
    std::size_t expected = 1;
    for (const VaultDocumentRecord& document : received.documents) {
        if (document.deleted) {
            continue;
        }
        const VaultSealedObject* object = objects.find(vault_objects::documentPath(document.id));
        if (object == nullptr || !startsAsPdf(openDocument(object->bytes, *key, vaultId, document.id))) {
            throwVaultCorrupt();
        }
        ++expected;
    }
    // Every live document's path is there and paths are unique: any further object is a path
    // the merge has no place for.
    if (objects.size() != expected) {
        throwVaultCorrupt();
    }
    return received;
}

// The ids of both maps: the local ones in their order, then the received ones not seen yet.
template <typename Record> QStringList unionOfIds(const detail::RecordMap<Record>& local, const detail::RecordMap<Record>& received)
{
    QStringList ids;
    ids.reserve(static_cast<qsizetype>(local.size() + received.size()));
    for (const Record& record : local) {
        ids.append(record.id);
    }
    for (const Record& record : received) {
        if (!local.contains(record.id)) {
            ids.append(record.id);
        }
    }
    return ids;
}

// Folders carry no content, so concurrent changes resolve without a copy: a live side beats a
// deleted one, else the smaller revision is the base.
VaultFolderMap mergeFolders(const VaultFolderMap& local, const VaultFolderMap& received)
{
    VaultFolderMap merged;
    for (const QString& id : unionOfIds(local, received)) {
        const VaultFolderRecord* mine = local.find(id);
        const VaultFolderRecord* theirs = received.find(id);
        if (const VaultFolderRecord* kept = detail::resolveRecord(mine, theirs)) {
            merged.put(*kept);
            continue;
        }
        const bool mineIsBase = mine->deleted != theirs->deleted ? !mine->deleted : mine->revision < theirs->revision;
        merged.put(mineIsBase ? mine->resolvedWith(*theirs) : theirs->resolvedWith(*mine));
    }
    return merged;
}

// The sealed conflict copy, off the UI thread. With both sides live their plaintexts must be
// the same PDF (a document's content never changes under its id); the copy holds the losing
// side's content sealed for the copy's own id.
QByteArray sealConflictCopy(std::optional<QByteArray> localSealed, std::optional<QByteArray> receivedSealed, bool loserIsLocal,
                            std::shared_ptr<SecureBytes> key, QString vaultId, QString id, QString copyId, std::shared_ptr<SecureBytes> nonce)
{
    SecureBytes content;
    if (localSealed && receivedSealed) {
        SecureBytes local = openDocument(*localSealed, *key, vaultId, id);
        SecureBytes received = openDocument(*receivedSealed, *key, vaultId, id);
        if (local != received) {
            throw VaultConflictException();
        }
        content = std::move(loserIsLocal ? local : received);
    } else {
        content = openDocument(loserIsLocal ? *localSealed : *receivedSealed, *key, vaultId, id);
    }
    if (!startsAsPdf(content)) {
        throwVaultCorrupt();
    }
    return VaultKeyScheme::seal(content.view(), *key, VaultKeyScheme::documentAad(vaultId, copyId), nonce->span());
}

std::optional<QByteArray> readLocalDocument(VaultFiles files, QString store, QString id)
{
    const QString path = files.documentFileInStore(store, id);
    if (!detail::pathExists(path)) {
        return std::nullopt;
    }
    return posix::readWhole(path, maxSealedDocumentBytes);
}

// What step 8 knows of one live merged document whose file is not written anyway.
struct StoredFileCheck {
    QString id;
    std::optional<QByteArray> received;
    // The local record is live with the merged revision: a differing local file must hold the
    // same plaintext.
    bool compareContent = false;
    // No local record: the file is left from an import that never reached the manifest.
    bool orphanFile = false;
};

// Step 8 off the UI thread: the ids whose received object becomes their file.
QStringList checkStoredFiles(VaultFiles files, QString store, std::shared_ptr<SecureBytes> key, QString vaultId, std::vector<StoredFileCheck> checks)
{
    QStringList fromReceived;
    for (const StoredFileCheck& check : checks) {
        const QString path = files.documentFileInStore(store, check.id);
        if (!detail::pathExists(path)) {
            if (!check.received) {
                throwVaultCorrupt();
            }
            fromReceived.append(check.id);
            continue;
        }
        if (!check.received) {
            continue;
        }
        if (check.orphanFile) {
            // Its bytes were never authenticated as this document, the received ones were.
            fromReceived.append(check.id);
            continue;
        }
        if (!check.compareContent) {
            continue;
        }
        const QByteArray stored = posix::readWhole(path, maxSealedDocumentBytes);
        if (stored != *check.received && openDocument(stored, *key, vaultId, check.id) != openDocument(*check.received, *key, vaultId, check.id)) {
            throw VaultConflictException();
        }
    }
    return fromReceived;
}

// A sealed document file a merge writes before its commit.
struct FileToWrite {
    QString id;
    QByteArray sealed;
};

// Live folders and live documents keep their folder chain: a deleted folder they still name
// comes back, and so does every deleted folder above it. VaultConflictException when a named
// folder is unknown.
void preserveFoldersReferencedByLiveItems(VaultFolderMap& folders, const VaultDocumentMap& documents)
{
    QStringList pending;
    for (const VaultFolderRecord& folder : folders) {
        if (!folder.deleted && folder.parentId) {
            pending.append(*folder.parentId);
        }
    }
    for (const VaultDocumentRecord& document : documents) {
        if (!document.deleted && document.folderId) {
            pending.append(*document.folderId);
        }
    }
    QSet<QString> visited;
    while (!pending.isEmpty()) {
        const QString id = pending.takeLast();
        if (visited.contains(id)) {
            continue;
        }
        visited.insert(id);
        const VaultFolderRecord* folder = folders.find(id);
        if (folder == nullptr) {
            throw VaultConflictException();
        }
        const std::optional<QString> parent = folder->parentId;
        if (folder->deleted) {
            folders.put(folder->resurrectedForReferences());
        }
        if (parent) {
            pending.append(*parent);
        }
    }
}

} // namespace

QCoro::Task<> VaultRepository::mergeEncryptedObjects(VaultObjectMap objects) { (void)co_await mergeEncryptedObjectsWithReport(std::move(objects)); }

QCoro::Task<VaultMergeResult> VaultRepository::mergeEncryptedObjectsWithReport(VaultObjectMap objects)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    // The merge works on what it saw when it began; a lock meanwhile wipes the vault's key and
    // maps, and the commit then refuses.
    const std::shared_ptr<SecureBytes> key = keyCopy();
    const QString vaultId = vaultId_;
    const QString store = documentStore_;
    const bool restorePending = needsRestore_;
    const VaultFolderMap localFolders = folders_;
    const VaultDocumentMap localDocuments = documents_;

    const detail::VaultManifest received = co_await runInBackground(authenticateReceived, objects, key, vaultId);
    const auto receivedObject = [&objects](const QString& id) -> std::optional<QByteArray> {
        const VaultSealedObject* object = objects.find(vault_objects::documentPath(id));
        return object != nullptr ? std::optional<QByteArray>(object->bytes) : std::nullopt;
    };

    VaultFolderMap folders = mergeFolders(localFolders, received.folders);

    detail::RecordMap<FileToWrite> filesToWrite;
    VaultDocumentMap documents;
    for (const QString& id : unionOfIds(localDocuments, received.documents)) {
        const VaultDocumentRecord* mine = localDocuments.find(id);
        const VaultDocumentRecord* theirs = received.documents.find(id);
        if (const VaultDocumentRecord* kept = detail::resolveRecord(mine, theirs)) {
            documents.put(*kept);
            continue;
        }
        // A deletion wins; between equals the smaller revision does.
        const bool mineWins = mine->deleted != theirs->deleted ? mine->deleted : mine->revision < theirs->revision;
        const VaultDocumentRecord& winner = mineWins ? *mine : *theirs;
        const VaultDocumentRecord& loser = mineWins ? *theirs : *mine;
        documents.put(winner.resolvedWith(loser));
        if (winner.deleted && loser.deleted) {
            continue;
        }
        const bool bothLive = !winner.deleted;
        std::optional<QByteArray> localSealed;
        if (bothLive || !mineWins) {
            localSealed = co_await files_.step(detail::VaultFileStep::readDocument, readLocalDocument, files_, store, id);
            if (!localSealed) {
                throwVaultCorrupt();
            }
        }
        std::optional<QByteArray> receivedSealed;
        if (bothLive || mineWins) {
            receivedSealed = receivedObject(id);
            if (!receivedSealed) {
                throwVaultCorrupt();
            }
        }
        const QString lineage = id + QLatin1Char(':') + std::min(mine->revision, theirs->revision) + QLatin1Char(':') + std::max(mine->revision, theirs->revision);
        VaultDocumentRecord copy;
        copy.id = detail::vaultDeterministicId(QStringLiteral("copy-id:") + lineage);
        copy.name = detail::vaultConflictName(loser.name, loser.revision);
        copy.folderId = loser.folderId;
        copy.createdAt = loser.createdAt;
        copy.revision = detail::vaultDeterministicId(QStringLiteral("copy-revision:") + lineage);
        auto nonce = std::make_shared<SecureBytes>(VaultKeyScheme::randomBytes(random_, VaultKeyScheme::nonceBytes));
        QByteArray sealedCopy = co_await runInBackground(sealConflictCopy, localSealed, receivedSealed, !mineWins, key, vaultId, id, copy.id, nonce);
        filesToWrite.put({copy.id, std::move(sealedCopy)});
        documents.put(std::move(copy));
    }

    preserveFoldersReferencedByLiveItems(folders, documents);
    detail::validateReferences(folders, documents);

    std::vector<StoredFileCheck> checks;
    for (const VaultDocumentRecord& document : documents) {
        if (document.deleted || filesToWrite.contains(document.id)) {
            continue;
        }
        const VaultDocumentRecord* mine = localDocuments.find(document.id);
        checks.push_back({document.id, receivedObject(document.id), mine != nullptr && !mine->deleted && mine->revision == document.revision, mine == nullptr});
    }
    const QStringList fromReceived = co_await files_.step(detail::VaultFileStep::readDocument, checkStoredFiles, files_, store, key, vaultId, std::move(checks));
    for (const QString& id : fromReceived) {
        filesToWrite.put({id, *receivedObject(id)});
    }

    // A file to restore is a change too, even when every record is already here: otherwise a
    // lost file would stay lost while its authentic copy is at hand.
    if (!restorePending && filesToWrite.empty() && recordsEqual(localFolders, folders) && recordsEqual(localDocuments, documents)) {
        co_return VaultMergeResult::unchanged;
    }

    co_await files_.createStore(store);
    for (const FileToWrite& file : filesToWrite) {
        co_await files_.writeDocument(store, file.id, file.sealed);
    }
    co_await commit(folders, documents, {}, {}, true);

    // Only now does no manifest list these as live.
    for (const VaultDocumentRecord& document : documents) {
        if (document.deleted && files_.documentExists(store, document.id)) {
            try {
                co_await files_.removeDocument(store, document.id);
            } catch (const std::exception& cleanup) {
                qCWarning(lcVaultMerge) << "could not remove the file of a deleted document:" << cleanup.what();
            }
        }
    }
    co_return VaultMergeResult::merged;
}

} // namespace app
