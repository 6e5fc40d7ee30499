/*
 * Changes the vault PIN in two phases. Preparing proves the current PIN, wraps the same master key
 * under the new one, and stores the old and new device records together as a pending change.
 * Committing then replaces the device record and deletes the pending change, while cancelling only
 * deletes it. The prepared change carries the state between these calls and is bound to one
 * repository and session; `loadPendingPinChange` rebuilds it from the stored text. While a change
 * is pending no other can be prepared.
 */
#include "palvex_pdf/vault/vault_repository.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault/vault_exceptions.h"

namespace app {
namespace {

using detail::DeviceRecord;
using detail::PortablePinRecord;
using detail::VaultKeyScheme;

[[noreturn]] void sessionChanged() { throw StateError(QStringLiteral("The Vault session changed.")); }
[[noreturn]] void pinRecordChanged() { throw StateError(QStringLiteral("The Vault PIN record changed.")); }

} // namespace

QString VaultPreparedPinChange::previousPortableRecord() const { return PortablePinRecord::fromDeviceRecord(oldRecord).toJson(); }
QString VaultPreparedPinChange::newPortableRecord() const { return PortablePinRecord::fromDeviceRecord(newRecord).toJson(); }

bool VaultRepository::sameRecoveryIdentity(const DeviceRecord& a, const DeviceRecord& b)
{
    // Every field but the failure count and the lock-out, which a successful unlock clears.
    return a.withSuccessfulUnlock() == b.withSuccessfulUnlock();
}

// A missing callback counts as still active here, which `cancelPreparedPinChange` relies on. The
// check inside `preparePinChange` differs: it insists on having one.
void VaultRepository::checkPinChange(const VaultPreparedPinChange& prepared, const StillActive& isStillActive) const
{
    if (prepared.repository != this || prepared.session != session_ || !isUnlocked() || prepared.newRecord.vaultId != vaultId_ ||
        (isStillActive && !isStillActive())) {
        sessionChanged();
    }
}

QCoro::Task<VaultPreparedPinChange> VaultRepository::preparePinChange(SecureBytes currentPin, StillActive isStillActive, SecureBytes newPin)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    if (!isValidNewPin(newPin.view())) {
        throw FormatException(QStringLiteral("Invalid new PIN."));
    }
    const quint64 session = session_;
    const QString vaultId = vaultId_;
    const auto check = [this, session, vaultId, isStillActive] {
        if (session_ != session || !isUnlocked() || vaultId_ != vaultId || !isStillActive || !isStillActive()) {
            sessionChanged();
        }
    };
    // Going on would overwrite the stored records of the earlier change, so that one must be
    // committed or cancelled first.
    const std::optional<SecureBytes> pending = co_await secrets_->readPendingPinChange();
    if (pending) {
        throw VaultPinChangePendingException();
    }
    check();
    const std::optional<SecureBytes> deviceText = co_await secrets_->read();
    check();
    if (!deviceText) {
        throw VaultStorageException();
    }
    const DeviceRecord record = DeviceRecord::fromJson(deviceText->view());
    if (!recordMatchesUnlockedKey(record)) {
        throw VaultStorageException();
    }
    const DateTime now = clock_();
    // With a lock-out until 12:05:00, an attempt at 12:04:59 is refused and one at 12:05:00 goes
    // ahead.
    if (record.lockedUntil && now.compareTo(*record.lockedUntil) < 0) {
        throw VaultPinLockedException();
    }
    // The master key may be wiped by a lock while the derivations run.
    SecureBytes masterKey = masterKey_->clone();
    std::optional<SecureBytes> opened;
    // A PIN that does not fit the record's format skips the costly derivation, but still ends up
    // below as a counted failure.
    if (record.pinFormat.accepts(currentPin.view())) {
        keyringStep("derive PIN key");
        try {
            opened.emplace(co_await VaultKeyScheme::openWrappedKey(currentPin.clone(), record));
        } catch (const VaultCorruptException&) {
        }
    }
    if (!opened) {
        wipeSecret(masterKey);
        check();
        // The failure is stored before the error is thrown, so it is not lost with the session. If
        // this failure sets a lock-out, the caller hears of the lock-out rather than the wrong
        // PIN.
        const DeviceRecord failed = record.withFailure(now);
        co_await writeDeviceRecord(failed);
        if (failed.lockedUntil) {
            throw VaultPinLockedException();
        }
        throw VaultWrongPinException();
    }
    std::exception_ptr failure;
    VaultPreparedPinChange prepared;
    try {
        check();
        const bool sameKey = *opened == masterKey;
        wipeSecret(*opened);
        if (!sameKey) {
            throw VaultCorruptException();
        }
        // Compared only once the current PIN is proven, so two equal but wrong PINs are reported
        // as a wrong PIN.
        const bool samePin = newPin.view() == currentPin.view();
        currentPin.wipe();
        if (samePin) {
            throw FormatException(QStringLiteral("The new PIN must be different."));
        }
        keyringStep("derive PIN key");
        // Vault id, master key, pairing and store are carried over. Only the wrapping of the key
        // changes, so no manifest or document needs sealing again.
        const DeviceRecord next = co_await VaultKeyScheme::newDeviceRecord(random_, std::move(newPin), vaultId, masterKey, record.joinedFromPairing,
                                                                           record.pairedInstanceUrl, record.pairedUserId, record.documentStore);
        check();
        const std::optional<SecureBytes> again = co_await secrets_->read();
        // The derivations take time, so the record is read again and compared as raw text. Even a
        // failure count that went from 0 to 1 stops the change.
        if (!again || *again != *deviceText) {
            pinRecordChanged();
        }
        check();
        prepared = VaultPreparedPinChange{this, session, record, next, detail::PendingPinChangeRecords::toJson(deviceText->view(), next.toJson().view())};
        keyringStep("write pending PIN change");
        // The device record is still untouched at this point. If the check that follows throws,
        // the pending change remains stored, where `loadPendingPinChange` can find it.
        co_await secrets_->writePendingPinChange(prepared.pendingJson.clone());
        check();
    } catch (...) {
        failure = std::current_exception();
    }
    wipeSecret(masterKey);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return prepared;
}

QCoro::Task<> VaultRepository::commitPinChange(VaultPreparedPinChange prepared, StillActive isStillActive)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    // The reference stays valid across the awaits because `prepared` is a by-value parameter and
    // lives in the coroutine's frame.
    const auto check = [this, &prepared, isStillActive] { checkPinChange(prepared, isStillActive); };
    check();
    co_await requirePendingPinChange(prepared);
    std::optional<SecureBytes> deviceText = co_await secrets_->read();
    check();
    if (!deviceText) {
        throw VaultStorageException();
    }
    // A commit that stopped after writing the new record finds it there and finishes.
    const DeviceRecord current = DeviceRecord::fromJson(deviceText->view());
    if (!sameRecoveryIdentity(current, prepared.oldRecord) && !sameRecoveryIdentity(current, prepared.newRecord)) {
        pinRecordChanged();
    }
    co_await replaceDeviceRecord(std::move(*deviceText), prepared.newRecord, check, true);
    // The pending change goes last: while it exists, a commit that stopped halfway can be loaded
    // and run again.
    co_await deletePendingPinChangeVerified();
    check();
    emit changed();
}

QCoro::Task<> VaultRepository::cancelPreparedPinChange(VaultPreparedPinChange prepared)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    checkPinChange(prepared, {});
    co_await requirePendingPinChange(prepared);
    co_await deletePendingPinChangeVerified();
}

QCoro::Task<> VaultRepository::requirePendingPinChange(const VaultPreparedPinChange& prepared)
{
    const std::optional<SecureBytes> pending = co_await secrets_->readPendingPinChange();
    // Compared byte for byte, so a prepared change whose stored counterpart was replaced or
    // removed can be neither committed nor cancelled.
    if (!pending || *pending != prepared.pendingJson) {
        throw VaultStorageException();
    }
}

QCoro::Task<> VaultRepository::deletePendingPinChangeVerified()
{
    keyringStep("delete pending PIN change");
    co_await secrets_->deletePendingPinChange();
    // Reading back proves that the entry is gone, rather than relying on the delete call having
    // returned.
    const std::optional<SecureBytes> left = co_await secrets_->readPendingPinChange();
    if (left) {
        throw VaultStorageException();
    }
}

QCoro::Task<std::optional<VaultPreparedPinChange>> VaultRepository::loadPendingPinChange()
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    const quint64 session = session_;
    std::optional<SecureBytes> text = co_await secrets_->readPendingPinChange();
    if (!text) {
        co_return std::nullopt;
    }
    // The length is counted in UTF-16 units and tested before the text is parsed.
    if (utf16Length(text->view()) > detail::PendingPinChangeRecords::maxJsonLength) {
        throwVaultCorrupt();
    }
    const detail::PendingPinChangeRecords pending = detail::PendingPinChangeRecords::fromJson(text->view());
    if (!pending.versionOne) {
        throwVaultCorrupt();
    }
    // Both records must wrap the same key, and it must be the one now unlocked. The session is
    // compared because a lock may have come during the read.
    if (session_ != session || !isUnlocked() || pending.oldRecord.masterKeyDigest != pending.newRecord.masterKeyDigest ||
        !recordMatchesUnlockedKey(pending.oldRecord) || pending.newRecord.vaultId != vaultId_) {
        throw VaultAccountMismatchException();
    }
    // The change gets the current session, so one prepared in an earlier session can be committed
    // or cancelled in this one.
    co_return VaultPreparedPinChange{this, session, pending.oldRecord, pending.newRecord, std::move(*text)};
}

} // namespace app
