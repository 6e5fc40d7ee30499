#pragma once

// The device-pairing branches: 32-byte credentials with which this device opens the
// device-pairing envelopes of a vault, one item per project, user and vault. Only read here.

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace app {

class SecureKeyStore;

class PairingVaultBranchStore {
public:
    virtual ~PairingVaultBranchStore() = default;
    // The credential stored for the user and vault, or nothing. The caller owns the bytes and
    // wipes them after use (SecureBytes does so when released).
    virtual QCoro::Task<std::optional<SecureBytes>> read(QString userId, QString vaultId) = 0;
};

// Items "pdf_velmora.vault_pairing_branch.v1.<sha-256 of the project origin>.<user>.<vault>"
// holding {"v":1,"vaultId","branch"} with the credential in base64. Failures of the key store
// reach the caller unchanged; a stored item that does not fit fails with a FormatException.
class SecurePairingVaultBranchStore : public PairingVaultBranchStore {
public:
    static constexpr std::size_t branchBytes = 32;

    // The project origin is taken from the address (scheme, host, a port other than the
    // default) and lower-cased; throws ArgumentError "projectOrigin" without an http(s) host.
    SecurePairingVaultBranchStore(const QString& projectAddress, SecureKeyStore& store);

    QCoro::Task<std::optional<SecureBytes>> read(QString userId, QString vaultId) override;

    // "pdf_velmora.vault_pairing_branch.v1." + the lower-case hex SHA-256 of the origin + ".".
    [[nodiscard]] const QString& keyPrefix() const { return prefix_; }

    // Test hook: sees the decoded bytes of a refused branch zeroed.
    void setWipeObserver(account_vault_identity::WipeObserver observer) { wiped_ = std::move(observer); }

private:
    // The item's key; FormatException "Invalid pairing account." unless the user id is a
    // lower-case UUID and the vault id 32 lower-case hex digits.
    [[nodiscard]] QString key(const QString& userId, const QString& vaultId) const;

    QString prefix_;
    SecureKeyStore& store_;
    account_vault_identity::WipeObserver wiped_;
};

} // namespace app
