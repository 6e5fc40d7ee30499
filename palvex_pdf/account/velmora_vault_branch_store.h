#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace app {

class SecureKeyStore;

// The account vault branch could not be read, written or deleted, or what is stored is not one.
class VelmoraVaultBranchStoreException : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "VelmoraVaultBranchStoreException"; }
};

// Where this device keeps each user's account vault branch (the 32 bytes the password derivation
// gives besides the sign-in password), one item per project and user.
class VelmoraVaultBranchStore {
public:
    static constexpr std::size_t branchBytes = 32;

    virtual ~VelmoraVaultBranchStore() = default;
    // The branch, or nothing when none is stored. The caller owns the bytes.
    virtual QCoro::Task<std::optional<SecureBytes>> read(QString userId) = 0;
    // Exactly 32 bytes, else nothing is touched.
    virtual QCoro::Task<> write(QString userId, SecureBytes branch) = 0;
    virtual QCoro::Task<> remove(QString userId) = 0;
};

// Items "pdf_velmora.vault_account_branch.v1." + the lower-case hex SHA-256 of the project
// origin + "." + user id, holding the branch in standard base64 (44 characters). Every failure,
// of the keyring or of what it holds, is VelmoraVaultBranchStoreException.
class SecureVelmoraVaultBranchStore : public VelmoraVaultBranchStore {
public:
    // The origin is reduced from the address (scheme, host, a port other than the default) and
    // lower-cased; throws ArgumentError "projectOrigin" without an http(s) host.
    SecureVelmoraVaultBranchStore(const QString& projectAddress, SecureKeyStore& store);

    QCoro::Task<std::optional<SecureBytes>> read(QString userId) override;
    QCoro::Task<> write(QString userId, SecureBytes branch) override;
    QCoro::Task<> remove(QString userId) override;

    [[nodiscard]] const QString& keyPrefix() const { return prefix_; }
    [[nodiscard]] QString key(const QString& userId) const { return prefix_ + userId; }

private:
    QString prefix_;
    SecureKeyStore& store_;
};

} // namespace app
