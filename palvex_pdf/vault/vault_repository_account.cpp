/*
 * Moves the portable PIN record between an account and this device's keyring: checks it, exports
 * it, provisions an empty device with it, or lets it replace the PIN of an existing device record.
 * The public coroutines take a queue turn first and hold it to the end; the private helpers take
 * none and rely on their caller's turn. An adoption keeps a backup of the old device text,
 * replaces the record with rollback on failure, then clears a pending PIN change it settles.
 * Locking does not wait for the queue, so state is tested again after suspensions.
 */
#include "palvex_pdf/vault/vault_repository.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"

#include <QLoggingCategory>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcVaultAccount, "velmora.vault.account")

using detail::DeviceRecord;
using detail::PortablePinRecord;

[[noreturn]] void throwStorage() { throw VaultStorageException(); }
[[noreturn]] void throwMismatch() { throw VaultAccountMismatchException(); }

} // namespace

void VaultRepository::validatePortablePinRecord(const QString& recordJson, const QString& vaultId)
{
    if (PortablePinRecord::fromJson(recordJson).vaultId != vaultId) {
        throwMismatch();
    }
}

QCoro::Task<QString> VaultRepository::exportPortablePinRecord()
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    const std::optional<DeviceRecord> record = co_await readDeviceRecord();
    // The read suspends, so the vault may have been locked since the first test. isUnlocked() has
    // to stay ahead of the key comparison, which dereferences the master key.
    if (!record || !isUnlocked() || !recordMatchesUnlockedKey(*record)) {
        throwStorage();
    }
    co_return PortablePinRecord::fromDeviceRecord(*record).toJson();
}

// Precondition: the vault is unlocked, tested after the caller's last suspension, because
// masterKey_ is dereferenced without a check.
bool VaultRepository::recordMatchesUnlockedKey(const DeviceRecord& record) const
{
    return record.vaultId == vaultId_ && detail::VaultKeyScheme::matchesMasterKeyDigest(masterKey_->span(), record.masterKeyDigest);
}

QCoro::Task<> VaultRepository::provisionFromAccountRecord(QString vaultId, QString ownerUserId, QString recordJson, QString projectOrigin)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    if (!library_names::isLowerHex(vaultId, 32)) {
        throw FormatException(QStringLiteral("Identificador de Bóveda inválido."));
    }
    const PortablePinRecord portable = PortablePinRecord::fromJson(recordJson);
    if (portable.vaultId != vaultId) {
        throwMismatch();
    }
    // Origin and owner are checked before the keyring is touched, so a rejected value leaves the
    // device as it was.
    const QString instanceUrl = detail::checkedVaultInstanceUrl(projectOrigin);
    const QString userId = detail::checkedVaultUserId(ownerUserId);
    // Every trace of a vault counts, a manifest left half-replaced by a crash included: the
    // account's record must never be laid over files sealed under another key.
    const std::optional<DeviceRecord> existing = co_await readDeviceRecord();
    const bool localFiles = co_await files_.hasLocalFiles();
    if (existing || localFiles || files_.manifestExists() ||
        detail::pathExists(files_.nextManifest()) || detail::pathExists(files_.backupManifest())) {
        throw StateError(QStringLiteral("Ya existe una Bóveda en este dispositivo."));
    }
    // co_await is not allowed inside a catch handler, so the failure is stored here and the undo
    // runs after the handler has ended.
    std::exception_ptr failure;
    try {
        keyringStep("write device record");
        co_await secrets_->write(portable.toDeviceRecord(instanceUrl, userId).toJson());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The checks above found no earlier device record, so undoing means deleting the slot, not
        // restoring a text. A failed delete is only logged; the caller still gets the first
        // failure.
        try {
            co_await secrets_->remove();
        } catch (const std::exception& undo) {
            qCWarning(lcVaultAccount) << "could not delete the provisioned device record:" << undo.what();
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> VaultRepository::adoptAccountPinRecord(QString recordJson)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    const PortablePinRecord portable = PortablePinRecord::fromJson(recordJson);
    std::optional<SecureBytes> deviceText = co_await secrets_->read();
    if (!deviceText) {
        throwStorage();
    }
    // A lock may have landed during the read, and the comparison below needs the master key.
    requireUnlocked();
    const DeviceRecord device = DeviceRecord::fromJson(deviceText->view());
    // Account record, device record and unlocked key must all agree on vault and key digest.
    // Adoption can therefore change how the key is wrapped, but not which key the device record
    // stands for.
    if (portable.vaultId != vaultId_ || portable.masterKeyDigest != device.masterKeyDigest || !recordMatchesUnlockedKey(device)) {
        throwMismatch();
    }
    // The JSON texts are compared exactly. When they are equal, backup and write are skipped but
    // the pending change is still cleared, so repeating an adoption that stopped after the write
    // finishes it.
    if (PortablePinRecord::fromDeviceRecord(device).toJson() != recordJson) {
        co_await keepAccountPinBackup(*deviceText, true);
        co_await replaceDeviceRecord(std::move(*deviceText), portable.withPinOf(device), {}, false);
    }
    co_await clearConfirmedPendingPinChange(recordJson);
}

QCoro::Task<> VaultRepository::keepAccountPinBackup(const SecureBytes& deviceText, bool guardOtherVault)
{
    // The slot is filled once and never overwritten here: a second adoption finds the text saved
    // by the first and leaves it.
    const std::optional<SecureBytes> backup = co_await secrets_->readAccountPinBackup();
    if (!backup) {
        keyringStep("write account PIN backup");
        // A clone is stored because the caller still needs its own text to roll back the
        // replacement.
        co_await secrets_->writeAccountPinBackup(deviceText.clone());
        co_return;
    }
    if (!guardOtherVault) {
        co_return;
    }
    // A backup of another vault is the local vault an account merge set aside; it is kept only
    // while the merge backup still accounts for it.
    const DeviceRecord kept = DeviceRecord::fromJson(backup->view());
    if (kept.vaultId == DeviceRecord::fromJson(deviceText.view()).vaultId) {
        co_return;
    }
    const std::optional<SecureBytes> merge = co_await secrets_->readAccountMergeBackup();
    std::optional<DeviceRecord> merged;
    if (merge) {
        try {
            merged = DeviceRecord::fromJson(merge->view());
        } catch (const VaultCorruptException&) {
        }
    }
    // An unreadable merge backup leaves merged empty and is refused just like a missing one. For
    // example, with a backup of vault A and a device record of vault B, the adoption goes on only
    // if the merge backup also names A with the same key digest.
    if (!merged || merged->vaultId != kept.vaultId || merged->masterKeyDigest != kept.masterKeyDigest) {
        throw StateError(QStringLiteral("Ya existe otra Bóveda local preservada."));
    }
}

// The check runs after the write, so a caller's late refusal is rolled back just like a failed
// write. previousText is consumed by the rollback.
QCoro::Task<> VaultRepository::replaceDeviceRecord(SecureBytes previousText, DeviceRecord next, std::function<void()> check, bool lockWhenRestoreFails)
{
    std::exception_ptr failure;
    try {
        co_await writeDeviceRecord(next);
        keyringStep("device record written");
        if (check) {
            check();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    bool restored = false;
    try {
        keyringStep("restore device record");
        co_await secrets_->write(std::move(previousText));
        restored = true;
    } catch (const std::exception& undo) {
        qCWarning(lcVaultAccount) << "could not restore the previous device record:" << undo.what();
    }
    if (!restored && lockWhenRestoreFails) {
        // Nobody knows which PIN opens the vault now: every running session ends.
        lock();
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> VaultRepository::refreshAccountPinRecordWhileLocked(VelmoraVaultBinding binding, StillActive isStillActive, QString ownerUserId,
                                                                  QString recordJson, QString projectOrigin)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    const quint64 session = session_;
    // Comparing the session number catches a vault that was unlocked and locked again between two
    // steps, which isUnlocked() alone would miss. An empty isStillActive counts as a caller that
    // gave up.
    const auto check = [this, session, isStillActive] {
        if (isUnlocked() || session_ != session || !isStillActive || !isStillActive()) {
            throw StateError(QStringLiteral("The locked Vault session changed."));
        }
    };
    check();
    const PortablePinRecord portable = PortablePinRecord::fromJson(recordJson);
    if (!binding.matches(ownerUserId, projectOrigin, portable.vaultId)) {
        throwMismatch();
    }
    std::optional<SecureBytes> deviceText = co_await secrets_->read();
    check();
    if (!deviceText) {
        throwStorage();
    }
    const DeviceRecord device = DeviceRecord::fromJson(deviceText->view());
    if (device.vaultId != portable.vaultId || device.masterKeyDigest != portable.masterKeyDigest) {
        throwMismatch();
    }
    if (PortablePinRecord::fromDeviceRecord(device).toJson() == recordJson) {
        co_await clearConfirmedPendingPinChangeForVault(recordJson, portable.vaultId);
        check();
        co_return;
    }
    // With false, an existing backup is accepted whichever vault it belongs to.
    co_await keepAccountPinBackup(*deviceText, false);
    check();
    // Built from the first read, so it may only be written while the keyring still holds that same
    // text; otherwise newer changes would be overwritten.
    const DeviceRecord next = portable.withPinOf(device);
    // The vault screen may have changed the record meanwhile (a wrong PIN counted, say).
    const std::optional<SecureBytes> again = co_await secrets_->read();
    if (!again || *again != *deviceText) {
        throw StateError(QStringLiteral("The locked Vault PIN record changed."));
    }
    check();
    co_await replaceDeviceRecord(std::move(*deviceText), next, check, true);
    co_await clearConfirmedPendingPinChangeForVault(recordJson, portable.vaultId);
    // Past the replacement nothing is rolled back: a failure here leaves the new record in place
    // and skips the signal.
    check();
    emit changed();
}

QCoro::Task<> VaultRepository::clearConfirmedPendingPinChange(QString recordJson)
{
    requireUnlocked();
    // The id is passed by value, so a lock during the keyring steps cannot change what is
    // compared.
    co_await clearConfirmedPendingPinChangeForVault(std::move(recordJson), vaultId_);
}

QCoro::Task<> VaultRepository::clearConfirmedPendingPinChangeForVault(QString recordJson, QString vaultId)
{
    const std::optional<SecureBytes> text = co_await secrets_->readPendingPinChange();
    if (!text) {
        co_return;
    }
    const detail::PendingPinChangeRecords pending = detail::PendingPinChangeRecords::fromJson(text->view());
    const auto adopted = [&](const DeviceRecord& record) {
        return record.vaultId == vaultId && PortablePinRecord::fromDeviceRecord(record).toJson() == recordJson;
    };
    // Settled when the account holds either side of it, or when it was a change of this vault
    // at all: the adopted record replaced whatever it would have committed.
    if (!adopted(pending.oldRecord) && !adopted(pending.newRecord) && pending.oldRecord.vaultId != vaultId) {
        // Reached only for another vault's change. With vaultId A, a pending change whose old
        // record names A is deleted even if neither side equals the adopted text; one whose two
        // records name B is kept.
        co_return;
    }
    co_await deletePendingPinChangeVerified();
}

} // namespace app
