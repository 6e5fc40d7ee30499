#pragma once

// The account's escrowed vault: its one row of `account_vaults`, naming the vault and holding
// one to three sealed envelopes of the vault's PIN record.

#include "palvex_pdf/core/strict_json.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace app {

class BackendClient;
class VelmoraAccountService;

// A validated row, read-only: owner, vault, version and envelopes (oldest first).
class AccountVaultDirectoryEntry {
public:
    static constexpr std::size_t maxEnvelopes = 3;

    // The row of the four selected columns. FormatException "Invalid account Vault envelope."
    // for an element that is no object, "Invalid account Vault directory." for anything else.
    static AccountVaultDirectoryEntry decode(const OrderedJson& row);

    [[nodiscard]] const QString& ownerId() const { return ownerId_; }
    [[nodiscard]] const QString& vaultId() const { return vaultId_; }
    [[nodiscard]] qint64 version() const { return version_; }
    [[nodiscard]] const std::vector<OrderedJson>& envelopes() const { return envelopes_; }
    // Every envelope is a device-pairing one.
    [[nodiscard]] bool requiresDevicePairing() const;

    // The "id" of an envelope, empty when it has none.
    [[nodiscard]] static QString envelopeId(const OrderedJson& envelope);
    [[nodiscard]] static bool isDevicePairingEnvelope(const OrderedJson& envelope);

private:
    AccountVaultDirectoryEntry(QString ownerId, QString vaultId, qint64 version, std::vector<OrderedJson> envelopes);

    QString ownerId_;
    QString vaultId_;
    qint64 version_;
    std::vector<OrderedJson> envelopes_;
};

// Reads the signed-in account's row, creates it once and replaces its envelopes through the two
// procedures that refuse stale writers. Before and after every backend call it checks that the
// signed-in account and the client's session still belong to the owner it works for, so a
// sign-out or account switch during a call never mixes two accounts' data. It keeps no state;
// a copy is as good as the original.
class SupabaseAccountVaultDirectory {
public:
    SupabaseAccountVaultDirectory(BackendClient& client, VelmoraAccountService& accounts) : client_(&client), accounts_(&accounts) {}

    // The owner's row, or none. FormatException "Invalid account Vault owner." for a row of
    // another owner.
    QCoro::Task<std::optional<AccountVaultDirectoryEntry>> load(QString ownerId);
    // The row that exists afterwards; when another device created it first it names that
    // device's vault, and the caller must compare.
    QCoro::Task<AccountVaultDirectoryEntry> createIfAbsent(OrderedJson firstEnvelope, QString ownerId, QString rotationSecretHash, QString vaultId);
    // Replace the envelopes of the row as read with the complete new list (same PIN record, old
    // envelopes kept in order with some left out, at most one new at the end), proving the row's
    // rotation secret; the row read again afterwards. The backend's error for a stale version
    // or a wrong secret passes unchanged.
    QCoro::Task<AccountVaultDirectoryEntry> rotate(AccountVaultDirectoryEntry entry, std::vector<OrderedJson> envelopes, QString rotationSecret);
    // The same for envelopes that carry a changed PIN record: any new list.
    QCoro::Task<AccountVaultDirectoryEntry> replacePinEnvelopes(AccountVaultDirectoryEntry entry, std::vector<OrderedJson> envelopes,
                                                                QString rotationSecret);
    // Whether the backend offers PIN changes; false without an account and for a backend that
    // lacks the procedure.
    QCoro::Task<bool> supportsPinChange();

private:
    // StateError "La cuenta de la Bóveda cambió." unless both the account and the session are
    // the owner's, before and after the session is verified.
    QCoro::Task<> verifyOwner(QString ownerId);
    [[nodiscard]] bool ownerIsCurrent(const QString& ownerId) const;
    QCoro::Task<AccountVaultDirectoryEntry> replace(const char* procedure, AccountVaultDirectoryEntry entry, std::vector<OrderedJson> envelopes,
                                                    QString rotationSecret);

    BackendClient* client_;
    VelmoraAccountService* accounts_;
};

} // namespace app
