#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace app {

// The vault's four keyring slots, each holding one text (as its UTF-8 bytes): the device record, a prepared PIN
// change, and the device record as it was before an account PIN record or an account merge was
// adopted. Every write is read back and compared, and every failure, including a read-back that
// differs, is VaultStorageException.
class VaultSecretStore {
public:
    static constexpr const char* deviceKey = "pdf_velmora.vault.device.v1";
    static constexpr const char* pendingPinChangeKey = "pdf_velmora.vault.pending_pin_change.v1";
    static constexpr const char* accountPinBackupKey = "pdf_velmora.vault.device.pre_account_pin.v1";
    static constexpr const char* accountMergeBackupKey = "pdf_velmora.vault.device.pre_account_merge.v1";

    virtual ~VaultSecretStore() = default;

    QCoro::Task<std::optional<SecureBytes>> read() { return readSlot(QString::fromLatin1(deviceKey)); }
    QCoro::Task<> write(SecureBytes value) { return writeVerified(QString::fromLatin1(deviceKey), std::move(value)); }
    QCoro::Task<> remove() { return deleteSlot(QString::fromLatin1(deviceKey)); }

    QCoro::Task<std::optional<SecureBytes>> readPendingPinChange() { return readSlot(QString::fromLatin1(pendingPinChangeKey)); }
    QCoro::Task<> writePendingPinChange(SecureBytes value) { return writeVerified(QString::fromLatin1(pendingPinChangeKey), std::move(value)); }
    QCoro::Task<> deletePendingPinChange() { return deleteSlot(QString::fromLatin1(pendingPinChangeKey)); }

    QCoro::Task<std::optional<SecureBytes>> readAccountPinBackup() { return readSlot(QString::fromLatin1(accountPinBackupKey)); }
    QCoro::Task<> writeAccountPinBackup(SecureBytes value) { return writeVerified(QString::fromLatin1(accountPinBackupKey), std::move(value)); }

    QCoro::Task<std::optional<SecureBytes>> readAccountMergeBackup() { return readSlot(QString::fromLatin1(accountMergeBackupKey)); }
    QCoro::Task<> writeAccountMergeBackup(SecureBytes value) { return writeVerified(QString::fromLatin1(accountMergeBackupKey), std::move(value)); }

protected:
    // The slot primitives; each throws VaultStorageException on failure.
    virtual QCoro::Task<std::optional<SecureBytes>> readSlot(QString key) = 0;
    virtual QCoro::Task<> writeSlot(QString key, SecureBytes value) = 0;
    // Deleting an empty slot succeeds.
    virtual QCoro::Task<> deleteSlot(QString key) = 0;

private:
    QCoro::Task<> writeVerified(QString key, SecureBytes value);
};

} // namespace app
