#pragma once

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/serial_queue.h"
#include "palvex_pdf/vault/device_record.h"
#include "palvex_pdf/vault/manifest_records.h"
#include "palvex_pdf/vault/vault_encrypted_sync_capture.h"
#include "palvex_pdf/vault/vault_files.h"
#include "palvex_pdf/vault/vault_document_transfer_snapshot.h"
#include "palvex_pdf/vault/vault_key_scheme.h"
#include "palvex_pdf/vault/vault_library_folder_import.h"
#include "palvex_pdf/vault/vault_pin_format.h"
#include "palvex_pdf/vault/vault_secret_store.h"
#include "palvex_pdf/vault/vault_unlock_result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace app {

class LibraryDocument;
class VaultRepository;
class VelmoraVaultBinding;
struct LibraryFolderTransferSnapshot;

// A PIN change prepared in the keyring's pending slot but not yet made the device record. It is
// bound to the repository and the session that prepared or loaded it: after a lock, load it again.
struct VaultPreparedPinChange {
    const VaultRepository* repository = nullptr;
    quint64 session = 0;
    detail::DeviceRecord oldRecord;
    detail::DeviceRecord newRecord;
    // The pending slot's text exactly as written or read.
    detail::CopyableSecureBytes pendingJson;

    // The portable PIN record of the record before the change.
    [[nodiscard]] QString previousPortableRecord() const;
    // The portable PIN record of the record the change makes.
    [[nodiscard]] QString newPortableRecord() const;
};

namespace detail {
// FormatException unless the PIN has one of the three forms.
void validatePin(const SecureBytes& pin);
// PDF content as the vault takes it: at least 5 bytes beginning with "%PDF-".
bool startsAsPdf(const SecureBytes& bytes);
// The stored name of a document: the safe form, ending in ".pdf" in any letter case; throws
// FormatException("Nombre no válido.") when even that is no valid name.
QString vaultDocumentName(const QString& name);
} // namespace detail

// A live document as the screens see it.
struct VaultDocument {
    QString id;
    QString name;
    DateTime createdAt;
    std::optional<QString> folderId; // none: the vault root

    friend bool operator==(const VaultDocument&, const VaultDocument&) = default;
};

// A live folder as the screens see it.
struct VaultFolder {
    QString id;
    QString name;
    std::optional<QString> parentId; // none: the vault root

    friend bool operator==(const VaultFolder&, const VaultFolder&) = default;
};

// The encrypted vault of this device, in one folder ("<library root>/vault"): PIN creation, PIN
// and key unlock with the lock-out rule, locking, and the work on folders and documents. It
// notifies `changed` on every committed change and on lock.
//
// Operations that change the keyring, the manifest or document files run one at a time in call
// order; a failure reaches only its own caller. `lock` is immediate and may land between any two
// steps of a running operation: each operation notes the lock session it started in and does not
// publish into a vault that was locked meanwhile.
class VaultRepository : public QObject {
    Q_OBJECT

public:
    // "Now" as wall time.
    using Clock = std::function<DateTime()>;
    // Test hooks: sees a key buffer right after it was wiped, before it is released.
    using WipeObserver = std::function<void(std::span<const std::uint8_t>)>;

    struct Dependencies {
        std::shared_ptr<VaultSecretStore> secrets;
        Clock clock;
        detail::VaultRandomSource random;
    };

    // Over the application's keyring, the system clock and the secure random source.
    explicit VaultRepository(QString vaultRoot, QObject* parent = nullptr);
    VaultRepository(QString vaultRoot, Dependencies dependencies, QObject* parent = nullptr);
    ~VaultRepository() override;

    [[nodiscard]] const QString& vaultRoot() const { return files_.root(); }

    // Configuration, from the device record: false / nothing without one; VaultCorruptException
    // for a damaged one; VaultStorageException when the keyring fails.
    QCoro::Task<bool> isConfigured();
    QCoro::Task<std::optional<QString>> configuredVaultId();
    QCoro::Task<std::optional<VaultPinFormat>> configuredPinFormat();

    // Values of the unlocked vault; each fails with "La Bóveda está bloqueada." while locked.
    [[nodiscard]] bool isUnlocked() const { return masterKey_.has_value(); }
    [[nodiscard]] QString vaultId() const;
    [[nodiscard]] bool needsRestore() const;
    [[nodiscard]] bool joinedFromPairing() const;
    [[nodiscard]] std::optional<QString> pairedUserId() const;
    [[nodiscard]] std::optional<QString> pairedInstanceUrl() const;

    // Creates a new vault and leaves it unlocked. A PIN arrives as its UTF-8 bytes in a buffer
    // that wipes itself, and is wiped on every path once the key derivation has it.
    QCoro::Task<> createPin(SecureBytes pin);
    QCoro::Task<VaultUnlockResult> unlock(SecureBytes pin);
    // Unlocks with the master key itself (32 bytes); the bytes are wiped on every path.
    QCoro::Task<> unlockWithBiometricKey(SecureBytes key);
    void lock();
    // A copy of the master key for enrolling the key store that unlocks without the PIN; the
    // caller wipes it.
    QCoro::Task<SecureBytes> exportMasterKeyForBiometricEnrollment();

    static bool isValidNewPin(QByteArrayView pin);

    // A vault bound to no cloud account has no cloud copy to restore from: after a crash or a
    // damaged manifest it may go on with what it holds locally.
    [[nodiscard]] bool canContinueWithLocalCopy() const;
    QCoro::Task<> continueWithLocalCopy();

    // Folders and documents of the unlocked vault. Every change is queued, needs the vault
    // unlocked and not waiting for a restore, and commits a new manifest.
    static constexpr qsizetype maxPdfBytes = 31'457'280;

    // Live folders by name (code-unit order); live documents newest first.
    [[nodiscard]] QList<VaultFolder> folders() const;
    [[nodiscard]] QList<VaultDocument> documents() const;

    // Imports a regular file of 5 bytes to 30 MiB; its bytes are read whole and wiped.
    QCoro::Task<VaultDocument> importPdf(QString path, std::optional<QString> folderId, QString name);
    // Imports PDF bytes; they are wiped on every path.
    QCoro::Task<VaultDocument> importPdfBytes(SecureBytes bytes, std::optional<QString> folderId, QString name);
    // The decrypted PDF, owned (and wiped) by the caller. Not queued.
    QCoro::Task<SecureBytes> readPdf(QString documentId);
    // Saves new bytes as a new document (new id, first in the list) and tombstones the old one;
    // the bytes are wiped on every path.
    QCoro::Task<VaultDocument> replacePdfBytes(QString documentId, SecureBytes bytes);
    QCoro::Task<> renameDocument(QString documentId, QString name);
    QCoro::Task<> moveDocument(QString documentId, std::optional<QString> folderId);
    QCoro::Task<> deleteDocument(QString documentId);
    QCoro::Task<VaultFolder> createFolder(QString name, std::optional<QString> parentId = std::nullopt);
    QCoro::Task<> renameFolder(QString folderId, QString name);
    // Tombstones the folder; its direct sub-folders and documents move to its parent.
    QCoro::Task<> deleteFolder(QString folderId);

    // Moves between vault and library, copy first and source last (the movers are
    // VaultDocumentLibraryTransfer and LibraryFolderVaultTransfer). A check throws to stop a move;
    // proofs are not queued, so they can run inside the library's commit checks.
    using TransferCheck = std::function<void()>;
    // Where a library document's PDF lies.
    using LibraryPdfPath = std::function<QString(const LibraryDocument&)>;
    // The live document as it is now; needs the vault unlocked and not waiting for a restore.
    [[nodiscard]] VaultDocumentTransferSnapshot captureDocumentTransfer(const QString& documentId) const;
    // StateError unless the same unlock still holds the same record of the document.
    void requireDocumentTransfer(const VaultDocumentTransferSnapshot& snapshot) const;
    // Tombstones the moved document under the proof, then deletes its file. Queued.
    QCoro::Task<VaultDocumentTransferRemovalResult> removeTransferredDocument(VaultDocumentTransferSnapshot snapshot, TransferCheck check);
    // Copies a captured library folder, its sub-folders and PDFs into the vault under new ids,
    // in the target folder (none: the root); `check` runs between every two steps. Nothing of
    // the copy stays unless it commits. Queued.
    QCoro::Task<VaultLibraryFolderImport> importLibraryFolder(LibraryFolderTransferSnapshot library, TransferCheck check,
                                                              std::optional<QString> targetFolderId, LibraryPdfPath pdfPath);
    // StateError unless the same unlock still holds exactly what the receipt committed.
    void requireFolderTransferSession(const VaultLibraryFolderImport& receipt) const;

    // Keeping devices of one vault in step. Synchronisation only ever handles sealed objects:
    // it captures this device's state, and hands the objects another device captured to the
    // merge. All need the vault unlocked.

    // Merges another device's capture: every object is authenticated first, records are
    // reconciled by revision lineage, concurrent changes resolve alike on every device (a
    // document's losing side kept as a conflict copy), folders that live items still name come
    // back, and the result is committed. Nothing is written when nothing would change. On any
    // doubt (VaultCorruptException, VaultConflictException) the vault stays as it was. Queued.
    QCoro::Task<VaultMergeResult> mergeEncryptedObjectsWithReport(VaultObjectMap objects);
    QCoro::Task<> mergeEncryptedObjects(VaultObjectMap objects);

    // The sealed manifest and live documents as they lie on disk, with the fingerprint of the
    // records; refused while a restore is needed. Queued.
    QCoro::Task<VaultEncryptedSyncCapture> captureEncryptedSyncState();
    QCoro::Task<VaultObjectMap> exportEncryptedObjects();
    // Fingerprints of records (tombstones included), equal on devices whose records are equal
    // whatever their sealed bytes. Queued.
    QCoro::Task<QString> currentSyncStateFingerprint();
    QCoro::Task<QString> encryptedManifestFingerprint(QByteArray sealedManifest);
    // Whether merging a manifest could change nothing: every record it holds is here, the same or
    // older, and the local file of every such live document exists. Queued.
    QCoro::Task<bool> containsEncryptedManifest(QByteArray sealedManifest);
    // Binds the vault to one cloud account, once: the same account again changes nothing,
    // another is VaultAccountMismatchException. Queued.
    QCoro::Task<> bindCloudAccount(QString instanceUrl, QString userId);
    // Whether the account may sync this vault: any account while unbound, else the bound one.
    [[nodiscard]] bool matchesCloudAccount(const QString& instanceUrl, const QString& userId) const;

    // The account's copy of the PIN record. The portable record is the part of the device record
    // that lets any device with the PIN unwrap the master key; it travels only inside the
    // account's sealed envelopes. `StillActive` tells an operation whether its caller still wants
    // it (screen open, account signed in); it is asked after every keychain step.
    using StillActive = std::function<bool()>;

    // VaultCorruptException for a malformed record, VaultAccountMismatchException for another vault's.
    static void validatePortablePinRecord(const QString& recordJson, const QString& vaultId);
    // The unlocked vault's portable record; VaultStorageException unless the device record is
    // there and holds the unlocked vault's key. Queued.
    QCoro::Task<QString> exportPortablePinRecord();
    // A device record for the account's vault on a device without any vault; it stays locked
    // until the account's PIN unlocks it, and then waits for a restore. Queued.
    QCoro::Task<> provisionFromAccountRecord(QString vaultId, QString ownerUserId, QString recordJson, QString projectOrigin);
    // Makes the account's PIN this vault's PIN (same vault and key). The device record as it was
    // before the first such change is kept once in a backup slot. Queued.
    QCoro::Task<> adoptAccountPinRecord(QString recordJson);
    // The same while the vault is locked, for an account record changed on another device; stops
    // with "The locked Vault session changed." as soon as the vault unlocks, locks or the caller
    // gives up, leaving the old record or the whole new one. Queued.
    QCoro::Task<> refreshAccountPinRecordWhileLocked(VelmoraVaultBinding binding, StillActive isStillActive, QString ownerUserId,
                                                     QString recordJson, QString projectOrigin);

    // Changing the PIN in two steps, so that the account's envelopes and the device record never
    // disagree for good: prepare (checks the current PIN, counted like an unlock; stores old and
    // new record in the pending slot), then commit or cancel. A change left pending by a crash is
    // found with `loadPendingPinChange`. All queued and need the vault unlocked.
    QCoro::Task<VaultPreparedPinChange> preparePinChange(SecureBytes currentPin, StillActive isStillActive, SecureBytes newPin);
    // A repeated commit after a half-finished one succeeds.
    QCoro::Task<> commitPinChange(VaultPreparedPinChange prepared, StillActive isStillActive = {});
    QCoro::Task<> cancelPreparedPinChange(VaultPreparedPinChange prepared);
    QCoro::Task<std::optional<VaultPreparedPinChange>> loadPendingPinChange();

    // Joining this device's vault to the account's vault, which another device made (another id
    // and master key). Every live document is re-sealed for the account's vault into a new store,
    // the same records are sealed as its manifest, a new device record binds the vault to the
    // account, and then the account's PIN record is adopted. What was local stays for recovery: the
    // old store, the sealed manifest as ".source-" + the old id, the old device record in the merge
    // backup slot. `localPin`, when given, is checked against the local record and wraps the new
    // one until the adoption. Key derivation, switch-over and adoption are three queue entries.
    QCoro::Task<> migrateLocalVaultFromAccountRecord(std::optional<SecureBytes> localPin, QString accountVaultId, SecureBytes accountPin,
                                                     QString ownerUserId, QString recordJson, QString projectOrigin);
    // The same for a vault unlocked without its PIN (through the key store).
    QCoro::Task<> migrateUnlockedLocalVaultFromAccountRecord(QString accountVaultId, SecureBytes accountPin, QString ownerUserId, QString recordJson,
                                                             QString projectOrigin);

    // Tests: interrupt or observe the file steps, observe wiped keys.
    void setFileStepHook(detail::VaultFiles::StepHook hook) { files_.setStepHook(std::move(hook)); }
    void setWipeObserver(WipeObserver observer) { wipeObserver_ = std::move(observer); }
    // Tests: runs between the steps of operations that change the keyring.
    void setKeyringStepHook(std::function<void(const char*)> hook) { keyringHook_ = std::move(hook); }

signals:
    void changed();

private:
    // The single writer of folder and document changes: checks, writes the manifest and, unless
    // the vault was locked meanwhile, publishes the new maps.
    QCoro::Task<> commit(detail::VaultFolderMap folders, detail::VaultDocumentMap documents, std::function<void()> beforePersist = {},
                         std::function<void()> onPersisted = {}, bool fromCloudRestore = false);
    void requireUnlocked() const;

private:
    QCoro::Task<std::optional<detail::DeviceRecord>> readDeviceRecord();
    QCoro::Task<> writeDeviceRecord(const detail::DeviceRecord& record);
    // Unlock steps after the master key is known: load, reset the counter, publish.
    QCoro::Task<> finishUnlock(quint64 session, detail::DeviceRecord record, SecureBytes key);
    void activate(QString vaultId, SecureBytes key, detail::VaultFolderMap folders, detail::VaultDocumentMap documents, bool joinedFromPairing,
                  bool needsRestore, std::optional<QString> instanceUrl, std::optional<QString> userId, QString documentStore);
    // Whether the record names the unlocked vault and its digest is the unlocked key's.
    [[nodiscard]] bool recordMatchesUnlockedKey(const detail::DeviceRecord& record) const;
    // Writes the pre-account PIN backup unless one exists; with `guardOtherVault` a backup of
    // another vault must be accounted for by the merge backup.
    QCoro::Task<> keepAccountPinBackup(const SecureBytes& deviceText, bool guardOtherVault);
    // Writes `next` (verified) and runs `check`; on any failure writes `previousText` back, and
    // when even that fails and `lockWhenRestoreFails`, locks the vault. Rethrows the first failure.
    QCoro::Task<> replaceDeviceRecord(SecureBytes previousText, detail::DeviceRecord next, std::function<void()> check, bool lockWhenRestoreFails);
    // Deletes a pending PIN change that the adopted account record settles.
    QCoro::Task<> clearConfirmedPendingPinChange(QString recordJson);
    QCoro::Task<> clearConfirmedPendingPinChangeForVault(QString recordJson, QString vaultId);
    QCoro::Task<> deletePendingPinChangeVerified();
    // VaultStorageException unless the pending slot holds exactly the prepared text.
    QCoro::Task<> requirePendingPinChange(const VaultPreparedPinChange& prepared);
    static bool sameRecoveryIdentity(const detail::DeviceRecord& a, const detail::DeviceRecord& b);
    // "The Vault session changed." unless the change belongs to this repository's current
    // unlocked session and the caller, when it asks, still wants it.
    void checkPinChange(const VaultPreparedPinChange& prepared, const StillActive& isStillActive) const;
    // Wipes a key or plaintext buffer (the wipe observer sees it zeroed).
    void wipeSecret(SecureBytes& key) const;
    QCoro::Task<VaultDocument> importPdfBytesQueued(SecureBytes& bytes, std::optional<QString> folderId, QString name);
    // Seals document bytes under the vault's key into the store's file for the id, off the UI
    // thread. The content is taken from `plaintext` (left empty) and wiped once written or failed.
    QCoro::Task<> writeDocumentFile(QString store, QString documentId, SecureBytes& plaintext);
    const detail::VaultDocumentRecord& activeDocument(const QString& id) const;
    const detail::VaultFolderRecord& activeFolder(const QString& id) const;
    void requireFolder(const std::optional<QString>& folderId) const;
    void requireLocalChanges() const;
    void keyringStep(const char* name) const;
    QCoro::Task<QByteArray> sealManifest(QString vaultId, const detail::VaultFolderMap& folders, const detail::VaultDocumentMap& documents);
    QCoro::Task<QByteArray> sealManifestUnder(const SecureBytes& key, QString vaultId, const detail::VaultFolderMap& folders,
                                              const detail::VaultDocumentMap& documents);
    // The account migration's pairing code: the account's master key opened with its PIN and
    // sealed under a one-time key. Queued.
    QCoro::Task<SecureBytes> accountPairingCode(bool checkLocalPin, const SecureBytes& localPin, const SecureBytes& accountPin, QString accountVaultId,
                                                QString ownerUserId, QString recordJson, QString projectOrigin);
    // The re-sealing into a new store and the switch-over to the target vault, one queued
    // operation with a full rollback; activates the target vault unless it was locked meanwhile.
    QCoro::Task<> migrateLocalVaultFromPairing(bool verifyLocalPin, QString instanceUrl, SecureBytes pin, SecureBytes pairingCode, QString userId,
                                               QString targetVaultId);
    // A received sealed manifest of this vault, opened and parsed off the UI thread.
    QCoro::Task<detail::VaultManifest> openReceivedManifest(QByteArray sealed);
    // The vault's key for work that may outlive a lock: a lock wipes the vault's own copy.
    [[nodiscard]] std::shared_ptr<SecureBytes> keyCopy() const { return std::make_shared<SecureBytes>(masterKey_->clone()); }

    detail::VaultFiles files_;
    std::shared_ptr<VaultSecretStore> secrets_;
    Clock clock_;
    detail::VaultRandomSource random_;
    SerialQueue queue_;
    quint64 session_ = 0;

    detail::VaultFolderMap folders_;
    detail::VaultDocumentMap documents_;
    std::optional<SecureBytes> masterKey_;
    QString vaultId_;
    bool joinedFromPairing_ = false;
    bool needsRestore_ = false;
    QString documentStore_ = QStringLiteral("documents");
    std::optional<QString> pairedInstanceUrl_;
    std::optional<QString> pairedUserId_;
    WipeObserver wipeObserver_;
    std::function<void(const char*)> keyringHook_;
};

} // namespace app
