#pragma once

#include "palvex_pdf/account/velmora_account_service.h"

#include <optional>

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
    QCoro::Task<std::optional<VelmoraAccount>> loadCurrentAccount() override { co_return current; }
    QCoro::Task<QString> verifiedAccessToken() override { return refused<QString>(); }
    QCoro::Task<VelmoraSignUpResult> signUp(QString, QString, QString) override { return refused<VelmoraSignUpResult>(); }
    QCoro::Task<VelmoraAccount> signIn(QString, QString, bool) override { return refused<VelmoraAccount>(); }
    QCoro::Task<> signOut() override { co_return; }
    QCoro::Task<std::optional<SecureBytes>> loadVaultBranchForCurrentAccount() override { return refused<std::optional<SecureBytes>>(); }
    QCoro::Task<std::optional<SecureBytes>> loadPairingVaultBranchForCurrentAccount(QString) override
    {
        return refused<std::optional<SecureBytes>>();
    }
    [[nodiscard]] bool needsDerivedReauthentication() const override { return false; }
    [[nodiscard]] bool requiresLegacyAccountMigration() const override { return false; }
    [[nodiscard]] std::optional<VelmoraAccountErrorCode> lastErrorCode() const override { return std::nullopt; }

private:
    template <typename T> static QCoro::Task<T> refused()
    {
        throw VelmoraAccountException(VelmoraAccountErrorCode::signedOut);
        co_return T{};
    }
};

} // namespace app::testing
