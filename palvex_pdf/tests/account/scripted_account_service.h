#pragma once

#include "palvex_pdf/account/velmora_account_service.h"

#include <optional>
#include <type_traits>

namespace app::testing {

// An account service that names whichever account the test puts in `current`, for code that only
// asks who is signed in and listens for changes. Everything that would talk to the backend fails
// as signed out; a test that needs more overrides it.
class ScriptedAccountService : public VelmoraAccountService {
public:
    std::optional<VelmoraAccount> current;

    // Makes `account` current and announces it, as a sign-in or sign-out would.
    void announce(std::optional<VelmoraAccount> account)
    {
        current = std::move(account);
        emit accountChanges(current);
    }

    [[nodiscard]] std::optional<VelmoraAccount> currentAccount() const override { return current; }
    QCoro::Task<std::optional<VelmoraAccount>> loadCurrentAccount() override
    {
        // A copy: GCC 12 moves a member named by co_return, which would empty `current`.
        std::optional<VelmoraAccount> account = current;
        co_return account;
    }
    QCoro::Task<QString> verifiedAccessToken() override { return refused<QString>(); }
    QCoro::Task<VelmoraSignUpResult> signUp(QString, QString, QString) override { return refused<VelmoraSignUpResult>(); }
    QCoro::Task<VelmoraAccount> signIn(QString, QString, bool) override { return refused<VelmoraAccount>(); }
    QCoro::Task<> signOut() override { co_return; }
    QCoro::Task<std::optional<SecureBytes>> loadVaultBranchForCurrentAccount() override { return refused<std::optional<SecureBytes>>(); }
    QCoro::Task<std::optional<SecureBytes>> loadPairingVaultBranchForCurrentAccount(QString) override
    {
        return refused<std::optional<SecureBytes>>();
    }
    QCoro::Task<> requestPasswordReset(QString) override { return refused<void>(); }
    QCoro::Task<> resendConfirmation(QString) override { return refused<void>(); }
    QCoro::Task<VelmoraAccount> verifyPasswordRecoveryCode(QString, QString) override { return refused<VelmoraAccount>(); }
    QCoro::Task<> completePasswordRecovery(QString, PrepareVaultBranch) override { return refused<void>(); }
    QCoro::Task<> changePassword(QString, QString, PrepareVaultBranch, bool) override { return refused<void>(); }
    QCoro::Task<VelmoraVaultPasswordVerification> reverifyCurrentAccountPasswordForVault(QString) override
    {
        return refused<VelmoraVaultPasswordVerification>();
    }
    QCoro::Task<VelmoraAccount> updateDisplayName(QString) override { return refused<VelmoraAccount>(); }
    QCoro::Task<VelmoraAccount> uploadProfilePhoto(QByteArray) override { return refused<VelmoraAccount>(); }
    QCoro::Task<std::optional<QByteArray>> loadProfilePhoto(bool) override { return refused<std::optional<QByteArray>>(); }
    [[nodiscard]] bool needsDerivedReauthentication() const override { return false; }
    [[nodiscard]] bool requiresLegacyAccountMigration() const override { return false; }
    [[nodiscard]] std::optional<VelmoraAccountErrorCode> lastErrorCode() const override { return std::nullopt; }

private:
    template <typename T> static QCoro::Task<T> refused()
    {
        throw VelmoraAccountException(VelmoraAccountErrorCode::signedOut);
        if constexpr (std::is_void_v<T>) {
            co_return;
        } else {
            co_return T{};
        }
    }
};

} // namespace app::testing
