/*
 * Supplies cloud synchronisation with the vault's sealed files and with answers about its state. A
 * capture pairs the manifest and the live documents, as they lie on disk, with a fingerprint of
 * the records. Received manifests are opened in the background and then fingerprinted or compared
 * record by record with the local ones. Binding ties the vault to one instance and user, first in
 * the device record and then in memory. The coroutines here that read or change vault state hold a
 * queue turn across their awaits.
 */
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <algorithm>
#include <vector>

namespace app {
namespace {

using detail::VaultDocumentMap;
using detail::VaultDocumentRecord;
using detail::VaultFolderMap;
using detail::VaultFolderRecord;
using detail::VaultKeyScheme;

// Runs in the background, so it works on its own arguments and touches no repository state.
detail::VaultManifest openManifestJob(QByteArray sealed, std::shared_ptr<SecureBytes> key, QString vaultId)
{
    SecureBytes plaintext = VaultKeyScheme::open(sealed, *key, VaultKeyScheme::manifestAad(vaultId));
    return detail::parseManifest(plaintext, vaultId);
}

// Every record, tombstones included, by ascending id, each as its manifest entry.
template <typename Record> OrderedJson sortedRecords(const detail::RecordMap<Record>& records)
{
    // Pointers are sorted instead of records, which spares copies; they are valid only while
    // `records` stays unchanged.
    std::vector<const Record*> sorted;
    sorted.reserve(records.size());
    for (const Record& record : records) {
        sorted.push_back(&record);
    }
    std::sort(sorted.begin(), sorted.end(), [](const Record* a, const Record* b) { return a->id < b->id; });
    OrderedJson list = OrderedJson::array();
    for (const Record* record : sorted) {
        list.push_back(record->toJson());
    }
    return list;
}

// The SHA-256 of the records' JSON: equal on devices whose records are equal, whatever nonces
// their sealed files got and in whatever order their maps grew.
QString syncFingerprint(const VaultFolderMap& folders, const VaultDocumentMap& documents)
{
    // The key names and their order are part of the hashed text. Changing either gives equal
    // records a different fingerprint.
    OrderedJson json = OrderedJson::object();
    json["folders"] = sortedRecords(folders);
    json["documents"] = sortedRecords(documents);
    return Sha256::hexOf(toJsonText(json));
}

// The received record is already here: the same record, or one the local record descends from.
template <typename Record> bool holdsRecord(const detail::RecordMap<Record>& local, const Record& received)
{
    const Record* mine = local.find(received.id);
    if (mine == nullptr) {
        return false;
    }
    try {
        // The winner is compared by address: getting `mine` back means the received record adds
        // nothing. A newer received record or a conflict gives false.
        return detail::resolveRecord(mine, &received) == mine;
    } catch (const VaultConflictException&) {
        return false;
    }
}

} // namespace

QCoro::Task<detail::VaultManifest> VaultRepository::openReceivedManifest(QByteArray sealed)
{
    // This is no coroutine itself, so the key copy and vault id are taken at the moment of the
    // call. Callers must have checked that the vault is unlocked.
    return runInBackground(openManifestJob, std::move(sealed), keyCopy(), vaultId_);
}

QCoro::Task<VaultEncryptedSyncCapture> VaultRepository::captureEncryptedSyncState()
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    if (needsRestore_) {
        // What this device holds came from a fallback or from nothing: uploading it could
        // overwrite the cloud's better state.
        throw VaultRestoreRequiredException();
    }
    const quint64 session = session_;
    const QString store = documentStore_;
    const auto requireSameSession = [this, session] {
        if (session_ != session || !isUnlocked()) {
            throw StateError(QStringLiteral("La Bóveda se bloqueó durante la exportación."));
        }
    };
    // The ids are collected before the first file read, so the loop over the files does not walk
    // `documents_` across awaits, where a lock could change it.
    QStringList live;
    for (const VaultDocumentRecord& document : documents_) {
        if (!document.deleted) {
            live.append(document.id);
        }
    }

    VaultEncryptedSyncCapture capture;
    QByteArray manifest = co_await files_.readManifest();
    requireSameSession();
    capture.objects.put({vault_objects::manifestPath, std::move(manifest)});
    for (const QString& id : live) {
        const bool present = files_.documentExists(store, id);
        requireSameSession();
        // One missing file fails the whole capture, so no export leaves out a document its
        // manifest lists as live.
        if (!present) {
            throwVaultCorrupt();
        }
        QByteArray sealed = co_await files_.readDocument(store, id);
        requireSameSession();
        capture.objects.put({vault_objects::documentPath(id), std::move(sealed)});
    }
    requireSameSession();
    // There is no await between the last session check and this line, so the fingerprint is not
    // taken from a vault locked in the meantime.
    capture.fingerprint = syncFingerprint(folders_, documents_);
    co_return capture;
}

QCoro::Task<VaultObjectMap> VaultRepository::exportEncryptedObjects() { co_return (co_await captureEncryptedSyncState()).objects; }

QCoro::Task<QString> VaultRepository::currentSyncStateFingerprint()
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    co_return syncFingerprint(folders_, documents_);
}

QCoro::Task<QString> VaultRepository::encryptedManifestFingerprint(QByteArray sealedManifest)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    const detail::VaultManifest received = co_await openReceivedManifest(std::move(sealedManifest));
    co_return syncFingerprint(received.folders, received.documents);
}

QCoro::Task<bool> VaultRepository::containsEncryptedManifest(QByteArray sealedManifest)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    // A vault waiting for a restore claims to contain nothing, whatever its records say.
    if (needsRestore_) {
        co_return false;
    }
    const detail::VaultManifest received = co_await openReceivedManifest(std::move(sealedManifest));
    for (const VaultFolderRecord& folder : received.folders) {
        if (!holdsRecord(folders_, folder)) {
            co_return false;
        }
    }
    for (const VaultDocumentRecord& document : received.documents) {
        if (!holdsRecord(documents_, document)) {
            co_return false;
        }
        // A live record counts only with its sealed file present. If the received record is live
        // but a local tombstone descends from it, no file is needed. The lookup cannot be null, as
        // `holdsRecord` has just found the id.
        if (!documents_.find(document.id)->deleted && !files_.documentExists(documentStore_, document.id)) {
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<> VaultRepository::bindCloudAccount(QString instanceUrl, QString userId)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    const QString url = detail::checkedVaultInstanceUrl(instanceUrl);
    const QString user = detail::checkedVaultUserId(userId);
    // Binding again to the same account does nothing; a different instance or user is refused, not
    // swapped in.
    if (pairedInstanceUrl_) {
        if (*pairedInstanceUrl_ != url || pairedUserId_ != user) {
            throw VaultAccountMismatchException();
        }
        co_return;
    }
    const QString vaultId = vaultId_;
    const std::optional<detail::DeviceRecord> record = co_await readDeviceRecord();
    if (!record || record->vaultId != vaultId) {
        throw VaultStorageException();
    }
    co_await writeDeviceRecord(record->withCloudBinding(url, user));
    // The stored record is written first. If the vault was locked or changed meanwhile, the fields
    // in memory are left alone.
    if (isUnlocked() && vaultId_ == vaultId) {
        pairedInstanceUrl_ = url;
        pairedUserId_ = user;
        emit changed();
    }
}

bool VaultRepository::matchesCloudAccount(const QString& instanceUrl, const QString& userId) const
{
    requireUnlocked();
    const QString url = detail::checkedVaultInstanceUrl(instanceUrl);
    const QString user = detail::checkedVaultUserId(userId);
    // A vault not yet bound matches any account that passes the two checks above.
    return !pairedInstanceUrl_ || (*pairedInstanceUrl_ == url && pairedUserId_ == user);
}

} // namespace app
