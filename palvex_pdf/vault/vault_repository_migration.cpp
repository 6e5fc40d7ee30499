/*
 * Moves the unlocked local vault to the id and master key of an account's vault. The account's PIN
 * unwraps that key, which travels inside a pairing code to the migration proper. There the live
 * documents are re-sealed one by one into a new store, and then the device record and the manifest
 * are swapped. The stage reached decides what a failure undoes. Making the code and migrating take
 * separate turns on the queue, so each checks anew that the vault is unlocked. Adopting the
 * account's PIN record comes last.
 */
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_pairing_code.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QLoggingCategory>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcVaultMigration, "velmora.vault.migration")

using detail::DeviceRecord;
using detail::PortablePinRecord;
using detail::VaultFileStep;
using detail::VaultKeyScheme;

// No manifest comes near this; the cap only keeps a stray huge file from being read whole.
constexpr qsizetype migrationManifestCap = qsizetype{1} << 30;

[[noreturn]] void migrationInterrupted() { throw StateError(QStringLiteral("La Bóveda se bloqueó durante la vinculación.")); }
[[noreturn]] void migrationRefused() { throw StateError(QStringLiteral("Esta Bóveda ya está vinculada o necesita recuperarse.")); }

// The records of a sealed manifest of `vaultId` under `key`; VaultCorruptException (or
// VaultConflictException) for anything else.
detail::VaultManifest openMigrationManifest(QByteArray sealed, std::shared_ptr<SecureBytes> key, QString vaultId)
{
    // The associated data is built from the vault id, so opening needs the matching id as well as
    // the matching key.
    SecureBytes plaintext = VaultKeyScheme::open(sealed, *key, VaultKeyScheme::manifestAad(vaultId));
    return detail::parseManifest(plaintext, vaultId);
}

// The outcome steers the migration: `local` stops it, while `target` lets the leftover file be
// deleted.
enum class LeftoverNext { local, target };

// Whose a ".next" beside the manifest is: a local change waiting for its recovery, or what an
// earlier attempt of this migration left. Anything else throws what refused it.
LeftoverNext classifyLeftoverNext(QString path, std::shared_ptr<SecureBytes> localKey, QString localId, std::shared_ptr<SecureBytes> targetKey,
                                  QString targetId)
{
    const QByteArray sealed = posix::readWhole(path, migrationManifestCap);
    std::optional<SecureBytes> plaintext;
    try {
        // Failing to open under the local key is no error yet. It leaves `plaintext` empty, and
        // the target key is tried next.
        plaintext.emplace(VaultKeyScheme::open(sealed, *localKey, VaultKeyScheme::manifestAad(localId)));
    } catch (const VaultCorruptException&) {
    }
    // The parse stands outside the try block, so a file that opens under the local key but does
    // not parse throws instead of being tried as the target's.
    if (plaintext) {
        (void)detail::parseManifest(*plaintext, localId);
        return LeftoverNext::local;
    }
    (void)openMigrationManifest(sealed, std::move(targetKey), std::move(targetId));
    return LeftoverNext::target;
}

// Whether the file at `path` holds exactly `bytes`; anything but a regular file does not.
bool holdsExactly(QString path, QByteArray bytes)
{
    // The type is tested first, so nothing but a regular file gets read.
    return posix::status(path).isRegular() && posix::readWhole(path, migrationManifestCap) == bytes;
}

// Fixes the replace mode, so that `files_.step` can run this with just a path and the bytes.
void publishReplacing(QString path, QByteArray bytes) { DurableFile::publishNew(path, bytes, DurableFile::Existing::replace); }

// The local vault's sealed manifest, as kept in its source copy, put back over the manifest and
// proven to open as the local vault's.
void restoreSourceManifest(QString source, QString manifest, std::shared_ptr<SecureBytes> localKey, QString localId)
{
    // The manifest is read again from disk after the write, so a copy that does not open counts as
    // a failed restore, and the caller then locks the vault.
    DurableFile::putBack(manifest, posix::readWhole(source, migrationManifestCap));
    (void)openMigrationManifest(posix::readWhole(manifest, migrationManifestCap), std::move(localKey), std::move(localId));
}

} // namespace

// Without a local PIN the unlocked session is the only proof asked for, and the account's PIN also
// wraps the new device record.
QCoro::Task<> VaultRepository::migrateUnlockedLocalVaultFromAccountRecord(QString accountVaultId, SecureBytes accountPin, QString ownerUserId,
                                                                          QString recordJson, QString projectOrigin)
{
    co_await migrateLocalVaultFromAccountRecord(std::nullopt, std::move(accountVaultId), std::move(accountPin), std::move(ownerUserId),
                                                std::move(recordJson), std::move(projectOrigin));
}

// The exception is held back until both PINs have been wiped, so success and failure leave through
// the same cleanup.
QCoro::Task<> VaultRepository::migrateLocalVaultFromAccountRecord(std::optional<SecureBytes> localPin, QString accountVaultId, SecureBytes accountPin,
                                                                  QString ownerUserId, QString recordJson, QString projectOrigin)
{
    const bool verifyLocalPin = localPin.has_value();
    // Gives the reference parameter something to bind to; `accountPairingCode` does not read it
    // when the local PIN check is off.
    SecureBytes noPin;
    std::exception_ptr failure;
    try {
        SecureBytes code = co_await accountPairingCode(verifyLocalPin, verifyLocalPin ? *localPin : noPin, accountPin, accountVaultId, ownerUserId,
                                                       recordJson, projectOrigin);
        // The new device record is wrapped under the PIN the user just gave; the adoption then
        // puts the account's PIN in its place.
        SecureBytes pin = verifyLocalPin ? std::move(*localPin) : std::move(accountPin);
        co_await migrateLocalVaultFromPairing(verifyLocalPin, projectOrigin, std::move(pin), std::move(code), ownerUserId, accountVaultId);
        // This runs after the switch-over has finished. If it throws, the caller gets the error,
        // but the migration is not taken back here.
        co_await adoptAccountPinRecord(recordJson);
    } catch (...) {
        failure = std::current_exception();
    }
    // An optional stays engaged after its value is moved out, so this branch also runs when the
    // PIN has already gone into `pin`.
    if (localPin) {
        wipeSecret(*localPin);
    }
    wipeSecret(accountPin);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Proves the account PIN by unwrapping the account's master key with it, then encodes that key
// with a fresh one-time key and nonce. The result is the secret that
// `migrateLocalVaultFromPairing` decodes again.
QCoro::Task<SecureBytes> VaultRepository::accountPairingCode(bool checkLocalPin, const SecureBytes& localPin, const SecureBytes& accountPin,
                                                             QString accountVaultId, QString ownerUserId, QString recordJson, QString projectOrigin)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    // This is a check of the PIN itself, not against the local record;
    // `migrateLocalVaultFromPairing` does that by unwrapping the local key.
    if (checkLocalPin) {
        detail::validatePin(localPin);
    }
    detail::validatePin(accountPin);
    const PortablePinRecord portable = PortablePinRecord::fromJson(recordJson);
    if (portable.vaultId != accountVaultId) {
        throw VaultAccountMismatchException();
    }
    // The portable record becomes a device record because `openWrappedKey` and `requireMasterKey`
    // work on that form.
    const DeviceRecord account = portable.toDeviceRecord(detail::checkedVaultInstanceUrl(projectOrigin), detail::checkedVaultUserId(ownerUserId));
    std::optional<SecureBytes> accountKey;
    // A key that does not unwrap is reported as a wrong PIN; other exceptions pass through
    // unchanged.
    try {
        accountKey.emplace(co_await VaultKeyScheme::openWrappedKey(accountPin.clone(), account));
    } catch (const VaultCorruptException&) {
    }
    if (!accountKey) {
        throw VaultWrongPinException();
    }
    SecureBytes oneTimeKey;
    SecureBytes code;
    std::exception_ptr failure;
    try {
        // Done inside the try block, so that a refusal still passes the wipes of both keys below.
        VaultKeyScheme::requireMasterKey(*accountKey, account);
        oneTimeKey = VaultKeyScheme::randomBytes(random_, VaultKeyScheme::keyBytes);
        const SecureBytes nonce = VaultKeyScheme::randomBytes(random_, VaultKeyScheme::nonceBytes);
        code = detail::encodePairingCode(oneTimeKey, *accountKey, accountVaultId, nonce.span());
    } catch (...) {
        failure = std::current_exception();
    }
    wipeSecret(oneTimeKey);
    wipeSecret(*accountKey);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return code;
}

// Holds one queue turn from the first check to the cleanup. The checks come first and create
// nothing, then the documents are copied into a new store, and the live device record and manifest
// are replaced last. A failure while those two are being replaced puts both old ones back.
QCoro::Task<> VaultRepository::migrateLocalVaultFromPairing(bool verifyLocalPin, QString instanceUrl, SecureBytes pin, SecureBytes pairingCode,
                                                            QString userId, QString targetVaultId)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    // How far the switch-over got, which decides what a failure takes back.
    enum class Stage { checking, storeMade, nextWritten, committing, committed };
    // Each stage is set before the action it names, so an action that fails halfway is covered by
    // the undo as well.
    Stage stage = Stage::checking;
    // The operation's own copies of both keys: a lock wipes the vault's copy, not these.
    std::shared_ptr<SecureBytes> localKey;
    std::shared_ptr<SecureBytes> targetKey;
    QString localId;
    QString newStore;
    // The local device record exactly as read. It serves as the merge backup and is written back
    // verbatim if the switch-over fails.
    SecureBytes deviceText;
    bool activated = false;
    // C++ does not allow `co_await` in a catch handler, so the exception is kept here and the undo
    // steps run after the try block.
    std::exception_ptr failure;
    try {
        requireUnlocked();
        const quint64 session = session_;
        localId = vaultId_;
        const QString localStore = documentStore_;
        localKey = std::make_shared<SecureBytes>(masterKey_->clone());
        detail::validatePin(pin);
        // The id must be 32 lower-case hex digits; 31 digits or an upper-case "A" are refused
        // before any file is touched.
        if (!library_names::isLowerHex(targetVaultId, 32)) {
            throw FormatException(QStringLiteral("Código de emparejamiento no válido."));
        }
        const QString url = detail::checkedVaultInstanceUrl(instanceUrl);
        const QString user = detail::checkedVaultUserId(userId);
        // Refused are a vault that needs restoring, a target that is already this vault, and a
        // vault with no manifest to carry over.
        if (needsRestore_ || targetVaultId == localId || !files_.manifestExists()) {
            migrationRefused();
        }
        // Called after awaits, during which a lock can come in. The session number is compared
        // too, so being unlocked with the same vault id is not enough to go on.
        const auto stillMigrating = [this, session, localId] {
            if (session_ != session || !isUnlocked() || vaultId_ != localId) {
                migrationInterrupted();
            }
        };

        std::optional<SecureBytes> storedText = co_await secrets_->read();
        if (!storedText) {
            throw VaultStorageException();
        }
        deviceText = std::move(*storedText);
        const DeviceRecord device = DeviceRecord::fromJson(deviceText.view());
        // The stored record must name the same vault, store and key as the session, because it is
        // what a rollback writes back.
        if (device.vaultId != localId || device.documentStore != localStore || !VaultKeyScheme::matchesMasterKeyDigest(localKey->span(), device.masterKeyDigest)) {
            throw VaultStorageException();
        }

        if (verifyLocalPin) {
            std::optional<SecureBytes> opened;
            try {
                opened.emplace(co_await VaultKeyScheme::openWrappedKey(pin.clone(), device));
            } catch (const VaultCorruptException&) {
            }
            if (!opened) {
                throw VaultWrongPinException();
            }
            // The PIN must unwrap the very key this session holds, not just some key. The copy is
            // wiped before the verdict is acted on.
            const bool sameKey = opened->size() == VaultKeyScheme::keyBytes &&
                                 VaultKeyScheme::matchesMasterKeyDigest(opened->span(), device.masterKeyDigest) && *opened == *localKey;
            wipeSecret(*opened);
            if (!sameKey) {
                throwVaultCorrupt();
            }
        }

        // What is re-sealed is what lies on disk, and it must be what the vault shows.
        const QByteArray sealedManifest = co_await files_.readManifest();
        const detail::VaultManifest manifest = co_await runInBackground(openMigrationManifest, sealedManifest, localKey, localId);
        stillMigrating();
        if (!detail::recordsEqual(manifest.folders, folders_) || !detail::recordsEqual(manifest.documents, documents_)) {
            throw VaultStorageException();
        }
        detail::validateReferences(manifest.folders, manifest.documents);

        const std::optional<SecureBytes> mergeBackup = co_await secrets_->readAccountMergeBackup();
        // A backup left by an earlier attempt on this vault passes, even if its failure count
        // differs. One of another vault stops the migration rather than being overwritten.
        if (mergeBackup && !sameRecoveryIdentity(DeviceRecord::fromJson(mergeBackup->view()), device)) {
            throw StateError(QStringLiteral("Ya hay una copia de recuperación de otra Bóveda."));
        }

        targetKey = std::make_shared<SecureBytes>(detail::decodePairingSecret(pairingCode, targetVaultId, [this](SecureBytes& key) { wipeSecret(key); }));
        // The code carries the target key, so it goes as soon as it is decoded. The wipe at the
        // end covers the exits before this point.
        wipeSecret(pairingCode);

        // The migration writes its own ".next" to this same path later, so whatever lies there
        // must be settled first. A file that neither key opens makes the classification throw and
        // stays where it is.
        if (detail::pathExists(files_.nextManifest())) {
            const LeftoverNext leftover =
                co_await files_.step(VaultFileStep::readManifest, classifyLeftoverNext, files_.nextManifest(), localKey, localId, targetKey, targetVaultId);
            if (leftover == LeftoverNext::local) {
                throw StateError(QStringLiteral("Hay un cambio local pendiente de recuperar."));
            }
            co_await files_.step(VaultFileStep::removeManifest, posix::removeFile, files_.nextManifest());
        }

        // A fresh store every time: files of an abandoned attempt are never mixed in.
        do {
            newStore = QStringLiteral("documents-v2-") + VaultKeyScheme::randomHex(random_);
        } while (detail::pathExists(files_.documentsDirectoryFor(newStore)));
        if (!detail::isVaultDocumentStoreName(newStore)) {
            throw StateError(QStringLiteral("invalid vault store name"));
        }
        // Set before the store is created, so a partly made folder is removed too.
        stage = Stage::storeMade;
        co_await files_.createStore(newStore);

        for (const detail::VaultDocumentRecord& document : manifest.documents) {
            // Tombstones have no file to copy, but they stay in the new manifest, which is sealed
            // from all of the records.
            if (document.deleted) {
                continue;
            }
            stillMigrating();
            // Links are not followed: the file itself must be a sealed document of this vault.
            const posix::FileStatus status =
                co_await files_.step(VaultFileStep::readDocument, posix::status, files_.documentFileInStore(localStore, document.id));
            // A sealed file may exceed the PDF limit by exactly the sealing overhead:
            // `maxPdfBytes` plus `overheadBytes` passes, one byte more does not.
            if (!status.isRegular() || status.size > maxPdfBytes + static_cast<std::int64_t>(VaultKeyScheme::overheadBytes)) {
                throwVaultCorrupt();
            }
            std::shared_ptr<SecureBytes> plaintext;
            try {
                plaintext = co_await files_.openDocument(localStore, document.id, std::make_shared<SecureBytes>(localKey->clone()),
                                                         VaultKeyScheme::documentAad(localId, document.id));
            } catch (const FileSystemException&) {
                throwVaultCorrupt();
            }
            // At most this one plaintext is held; it is wiped as soon as it is sealed again.
            std::exception_ptr copyFailure;
            try {
                // The size and the PDF start are checked again on the opened bytes, before
                // anything is sealed into the new store.
                if (static_cast<qsizetype>(plaintext->size()) > maxPdfBytes || !detail::startsAsPdf(*plaintext)) {
                    throwVaultCorrupt();
                }
                auto nonce = std::make_shared<const SecureBytes>(VaultKeyScheme::randomBytes(random_, VaultKeyScheme::nonceBytes));
                // Copying the sealed bytes would not do: both the key and the vault id in the
                // associated data change. The document id stays, so the manifest's records still
                // find their files.
                co_await files_.sealDocument(newStore, document.id, plaintext, std::make_shared<SecureBytes>(targetKey->clone()),
                                             VaultKeyScheme::documentAad(targetVaultId, document.id), nonce);
            } catch (...) {
                copyFailure = std::current_exception();
            }
            wipeSecret(*plaintext);
            if (copyFailure) {
                std::rethrow_exception(copyFailure);
            }
        }

        // The record ties the target id, its key and the new store together. The `true` takes the
        // place of `joinedFromPairing`, as the same call in `preparePinChange` shows.
        const DeviceRecord newRecord = co_await VaultKeyScheme::newDeviceRecord(random_, std::move(pin), targetVaultId, *targetKey, true, url, user, newStore);
        const QByteArray newManifest = co_await sealManifestUnder(*targetKey, targetVaultId, manifest.folders, manifest.documents);
        stillMigrating();

        const QString source = files_.sourceManifest(localId);
        // The rollback reads this copy, so it must be complete before the manifest is replaced. It
        // is written beside its final name, renamed and the folder synced; an identical copy from
        // an earlier attempt is kept as it is.
        if (!co_await files_.step(VaultFileStep::readManifest, holdsExactly, source, sealedManifest)) {
            const QString sourceNext = DurableFile::nextPath(source);
            co_await files_.step(VaultFileStep::writeNext, publishReplacing, sourceNext, sealedManifest);
            co_await files_.step(VaultFileStep::commitRename, posix::rename, sourceNext, source);
            co_await files_.step(VaultFileStep::syncFolder, DurableFile::syncFolder, files_.root());
        }

        const std::optional<SecureBytes> keptBackup = co_await secrets_->readAccountMergeBackup();
        // The backup is rewritten when it differs at all, so a changed failure count is enough to
        // refresh it.
        if (!keptBackup || *keptBackup != deviceText) {
            keyringStep("write account merge backup");
            co_await secrets_->writeAccountMergeBackup(deviceText.clone());
        }

        stage = Stage::nextWritten;
        co_await files_.step(VaultFileStep::writeNext, publishReplacing, files_.nextManifest(), newManifest);
        // The last check before the live device record changes. A lock noticed here still costs
        // only the ".next" file and the new store.
        stillMigrating();

        // The device record goes first: a crash before the rename leaves a record of the target
        // vault whose manifest is the ".next" the load falls back to.
        stage = Stage::committing;
        co_await writeDeviceRecord(newRecord);
        co_await files_.step(VaultFileStep::commitRename, posix::rename, files_.nextManifest(), files_.manifestFile());
        stage = Stage::committed;
        // Record and manifest are both the target's by now, so a failed flush is logged instead of
        // starting a rollback.
        try {
            co_await files_.step(VaultFileStep::syncFolder, DurableFile::syncFolder, files_.root());
        } catch (const std::exception& flush) {
            qCWarning(lcVaultMigration) << "could not flush the vault folder after the switch-over:" << flush.what();
        }

        // If a lock came in during the last writes, the files stay switched but the vault is not
        // activated, and the target key is wiped below.
        if (session_ == session && isUnlocked() && vaultId_ == localId) {
            SecureBytes key = std::move(*targetKey);
            activate(targetVaultId, std::move(key), manifest.folders, manifest.documents, true, false, url, user, newStore);
            activated = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // The failure may have struck before or after the record was written, so both old pieces are
    // put back either way. Each step has its own try block, so one failing does not keep the
    // others from running.
    if (failure && stage == Stage::committing) {
        bool recordRestored = false;
        try {
            keyringStep("restore device record");
            co_await secrets_->write(std::move(deviceText));
            recordRestored = true;
        } catch (const std::exception& undo) {
            qCWarning(lcVaultMigration) << "could not restore the local device record:" << undo.what();
        }
        bool manifestRestored = false;
        try {
            co_await files_.step(VaultFileStep::commitRename, restoreSourceManifest, files_.sourceManifest(localId), files_.manifestFile(), localKey, localId);
            manifestRestored = true;
        } catch (const std::exception& undo) {
            qCWarning(lcVaultMigration) << "could not restore the local manifest:" << undo.what();
        }
        try {
            // A warning is enough here: a later attempt with the same target id and key recognises
            // the file and removes it.
            co_await files_.step(VaultFileStep::removeManifest, posix::removeFile, files_.nextManifest());
        } catch (const std::exception& undo) {
            qCWarning(lcVaultMigration) << "a migration's .next manifest stays:" << undo.what();
        }
        if (!recordRestored || !manifestRestored) {
            // Which key and PIN open this vault is no longer known: every session ends.
            lock();
        }
    } else if (failure && stage != Stage::checking) {
        // Of the stages handled here, this is the first in which this run may have put down a
        // ".next" of its own.
        if (stage == Stage::nextWritten) {
            try {
                co_await files_.step(VaultFileStep::removeManifest, posix::removeFile, files_.nextManifest());
            } catch (const std::exception& undo) {
                qCWarning(lcVaultMigration) << "a migration's .next manifest stays:" << undo.what();
            }
        }
        try {
            co_await files_.step(VaultFileStep::removeDocument, removeTree, files_.documentsDirectoryFor(newStore));
        } catch (const std::exception& undo) {
            qCWarning(lcVaultMigration) << "an abandoned migration store stays:" << undo.what();
        }
    }

    wipeSecret(pin);
    wipeSecret(pairingCode);
    if (localKey) {
        wipeSecret(*localKey);
    }
    // After activation the key has been moved into the vault; otherwise this copy is still ours to
    // wipe.
    if (targetKey && !activated) {
        wipeSecret(*targetKey);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace app
