#pragma once

// Opening the account's envelopes with the credentials this device holds, making a vault that
// only device pairing opens openable by the account password too, and preparing the envelopes
// for a change of the account password.

#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/vault_sync/account_vault_directory.h"
#include "palvex_pdf/vault_sync/account_vault_envelope.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace app {

class BackendClient;

// Overwrites both texts of an opened payload in place.
void wipeAccountVaultPayload(AccountVaultEnvelopePayload& payload);

// Undoes the envelope a password-change preparation added, for a password update the backend
// refused for good. It acts only on the row exactly as the preparation left it (its version and
// the added envelope last); a row another device changed meanwhile is left alone. It holds the
// row's rotation secret until it is destroyed and must not outlive the account service.
class AccountVaultPasswordChangeRollback {
public:
    // Nothing to undo.
    AccountVaultPasswordChangeRollback();
    ~AccountVaultPasswordChangeRollback();
    AccountVaultPasswordChangeRollback(AccountVaultPasswordChangeRollback&&) noexcept;
    AccountVaultPasswordChangeRollback& operator=(AccountVaultPasswordChangeRollback&&) noexcept;

    [[nodiscard]] bool hasAddedEnvelope() const { return added_ != nullptr; }
    // Failures are logged, never raised. Runs at most once.
    QCoro::Task<> rollBack();

private:
    friend class AccountVaultRecoveryCoordinator;
    struct Added;
    explicit AccountVaultPasswordChangeRollback(std::unique_ptr<Added> added);

    std::unique_ptr<Added> added_;
};

// Works on the account's row with the password branch and the device-pairing branch this device
// keeps. Branches it loads are its own and are wiped on every path; credentials it is given stay
// the caller's. Made per use; it keeps nothing between calls.
class AccountVaultRecoveryCoordinator {
public:
    AccountVaultRecoveryCoordinator(VelmoraAccountService& accounts, SupabaseAccountVaultDirectory directory,
                                    std::optional<AccountVaultEnvelopeCodec> codec = std::nullopt);

    // The payload of the newest envelope the credential opens whose record is a portable PIN
    // record of the entry's vault.
    QCoro::Task<AccountVaultEnvelopePayload> openPayload(AccountVaultDirectoryEntry entry, const SecureBytes& credential) const;
    QCoro::Task<QString> openPortableRecord(AccountVaultDirectoryEntry entry, const SecureBytes& credential) const;
    // The entry to use from now on: the same one, or the row after adding an envelope that the
    // password branch opens (sealed with the row's own rotation secret).
    QCoro::Task<AccountVaultDirectoryEntry> promotePairedVaultToPasswordRecovery(AccountVaultDirectoryEntry entry);
    // Before the account password changes: makes the row hold an envelope the new password's
    // branch opens. A full row gives up, in the same rotation, its oldest password envelope that
    // the opening credential does not open. The result undoes the addition when the backend then
    // refuses the new password; it undoes nothing when the row needed no change or there is none.
    QCoro::Task<AccountVaultPasswordChangeRollback> preparePasswordChange(const SecureBytes& newBranch);

private:
    [[nodiscard]] QCoro::Task<bool> canOpen(AccountVaultDirectoryEntry entry, const SecureBytes& credential) const;
    // The envelope's payload when the credential opens it and its record is of the entry's vault.
    [[nodiscard]] QCoro::Task<std::optional<AccountVaultEnvelopePayload>> tryOpen(OrderedJson envelope, const AccountVaultDirectoryEntry& entry,
                                                                                  const SecureBytes& credential) const;
    void requireOwner(const AccountVaultDirectoryEntry& entry) const;
    // The current password branch when it opens the row, else the row's pairing branch.
    QCoro::Task<std::optional<SecureBytes>> openingCredential(const AccountVaultDirectoryEntry& entry);
    QCoro::Task<> verifyPreparedRow(const AccountVaultDirectoryEntry& before, const AccountVaultDirectoryEntry& after,
                                    const std::vector<OrderedJson>& sent, const SecureBytes& newBranch, const QString& rotationSecret) const;

    VelmoraAccountService& accounts_;
    SupabaseAccountVaultDirectory directory_;
    AccountVaultEnvelopeCodec codec_;
};

// The account service's preparation of a password change: a new coordinator over the account's
// directory for each call, whose roll-back is handed back when it added an envelope.
PrepareVaultBranch accountVaultPasswordChangePreparation(BackendClient& client, VelmoraAccountService& accounts);

} // namespace app
