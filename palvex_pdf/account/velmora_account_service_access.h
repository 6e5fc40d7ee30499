#pragma once

#include "palvex_pdf/account/velmora_account_service.h"

namespace app {

class BackendVelmoraAccountService;

// The account page's view of the service: only what the page may call, forwarded one to one.
// Sign-in here never retries with the password as typed; the page's legacy mode asks the service
// itself. The one forwarder that adds something is the recovery's completion, which brings the
// vault preparation the page never sees.
class VelmoraAccountServiceAccess {
public:
    // `recoveryPreparation` readies the vault for the new password of a password recovery.
    VelmoraAccountServiceAccess(VelmoraAccountService& service, PrepareVaultBranch recoveryPreparation)
        : service_(service), recoveryPreparation_(std::move(recoveryPreparation))
    {
    }
    // Over the process's service: the recovery's preparation is the account vault recovery
    // coordinator's, over the service's backend client.
    explicit VelmoraAccountServiceAccess(BackendVelmoraAccountService& service);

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
    QCoro::Task<> requestPasswordReset(QString email) { return service_.requestPasswordReset(std::move(email)); }
    QCoro::Task<> resendConfirmation(QString email) { return service_.resendConfirmation(std::move(email)); }
    QCoro::Task<VelmoraAccount> verifyPasswordRecoveryCode(QString code, QString email)
    {
        return service_.verifyPasswordRecoveryCode(std::move(code), std::move(email));
    }
    QCoro::Task<> completePasswordRecovery(QString newPassword) { return service_.completePasswordRecovery(std::move(newPassword), recoveryPreparation_); }
    QCoro::Task<VelmoraAccount> updateDisplayName(QString displayName) { return service_.updateDisplayName(std::move(displayName)); }
    QCoro::Task<std::optional<QByteArray>> loadProfilePhoto(bool refreshAccount = true) { return service_.loadProfilePhoto(refreshAccount); }
    [[nodiscard]] bool needsDerivedReauthentication() const { return service_.needsDerivedReauthentication(); }
    [[nodiscard]] bool requiresLegacyAccountMigration() const { return service_.requiresLegacyAccountMigration(); }
    QCoro::Task<VelmoraVaultPasswordVerification> reverifyCurrentAccountPasswordForVault(QString password)
    {
        return service_.reverifyCurrentAccountPasswordForVault(std::move(password));
    }

private:
    VelmoraAccountService& service_;
    PrepareVaultBranch recoveryPreparation_;
};

} // namespace app
