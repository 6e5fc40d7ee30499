#pragma once

#include "palvex_pdf/account/velmora_account_service.h"

namespace app {

// The account page's view of the service: only what the page may call, forwarded one to one.
// Sign-in here never retries with the password as typed; the page's legacy mode asks the service
// itself.
class VelmoraAccountServiceAccess {
public:
    explicit VelmoraAccountServiceAccess(VelmoraAccountService& service) : service_(service) {}

    QCoro::Task<VelmoraAccount> signIn(QString email, QString password) { return service_.signIn(std::move(email), std::move(password)); }
    QCoro::Task<VelmoraSignUpResult> signUp(QString displayName, QString email, QString password)
    {
        return service_.signUp(std::move(displayName), std::move(email), std::move(password));
    }
    QCoro::Task<> signOut() { return service_.signOut(); }
    QCoro::Task<std::optional<VelmoraAccount>> loadCurrentAccount() { return service_.loadCurrentAccount(); }
    [[nodiscard]] std::optional<VelmoraAccount> currentAccount() const { return service_.currentAccount(); }
    // The object whose accountChanges signal to connect to.
    [[nodiscard]] VelmoraAccountService& accountChanges() const { return service_; }
    [[nodiscard]] bool needsDerivedReauthentication() const { return service_.needsDerivedReauthentication(); }
    [[nodiscard]] bool requiresLegacyAccountMigration() const { return service_.requiresLegacyAccountMigration(); }

private:
    VelmoraAccountService& service_;
};

} // namespace app
