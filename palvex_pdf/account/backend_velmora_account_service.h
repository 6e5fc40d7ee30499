#pragma once

#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/core/single_flight.h"
#include "palvex_pdf/core/strict_json.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace app {

class BackendAuth;
class BackendAuthError;
class BackendClient;
class HttpsTransport;
class VelmoraSecureAuthStorage;
class LibraryOwnerGuard;
class PairingVaultBranchStore;
class SecureKeyStore;
class VaultRouteGrace;
class VelmoraVaultBranchStore;
struct BackendUser;
enum class BackendAuthEvent;

// The account service over the backend client's e-mail-and-password authentication.
//
// It binds itself to one verified account at a time, through the library owner guard, and after
// every backend call checks that the session and the binding still name the same user before it
// keeps or publishes anything: a sign-out, a revoked session or an account switch during a call
// always wins. A session it does not trust (refused by the owner guard, a failed vault-branch
// write, a revoked or replaced session) is signed out of the client, so the client never holds
// a session the service would not use.
class BackendVelmoraAccountService : public VelmoraAccountService {
    Q_OBJECT

public:
    struct Stores {
        std::unique_ptr<VelmoraVaultBranchStore> accountBranches;
        std::unique_ptr<PairingVaultBranchStore> pairingBranches;
    };

    // The service of the process: both branch stores over `keys` for the client's project
    // origin; `routeGrace` is the process's when none is given.
    static std::unique_ptr<BackendVelmoraAccountService> create(BackendClient& client, const VelmoraAccountConfig& config,
                                                                LibraryOwnerGuard& ownerGuard, SecureKeyStore& keys,
                                                                VaultRouteGrace* routeGrace = nullptr);
    // The service start-up makes: the process's backend client (over a transport that trusts
    // `extraCaFile` besides the system's CAs when it is given), owned by the service, restoring
    // the saved session before the first operation.
    static std::unique_ptr<BackendVelmoraAccountService> createForProcess(const VelmoraAccountConfig& config, VelmoraSecureAuthStorage& authStorage,
                                                                          LibraryOwnerGuard& ownerGuard, SecureKeyStore& keys,
                                                                          const QString& extraCaFile);
    BackendVelmoraAccountService(BackendClient& client, VelmoraAccountConfig config, LibraryOwnerGuard& ownerGuard, Stores stores,
                                 VaultRouteGrace& routeGrace);
    ~BackendVelmoraAccountService() override;

    [[nodiscard]] std::optional<VelmoraAccount> currentAccount() const override;
    QCoro::Task<std::optional<VelmoraAccount>> loadCurrentAccount() override;
    QCoro::Task<QString> verifiedAccessToken() override;
    QCoro::Task<VelmoraSignUpResult> signUp(QString displayName, QString email, QString password) override;
    QCoro::Task<VelmoraAccount> signIn(QString email, QString password, bool allowLegacyPassword = false) override;
    QCoro::Task<> signOut() override;
    QCoro::Task<std::optional<SecureBytes>> loadVaultBranchForCurrentAccount() override;
    QCoro::Task<std::optional<SecureBytes>> loadPairingVaultBranchForCurrentAccount(QString vaultId) override;
    [[nodiscard]] bool needsDerivedReauthentication() const override;
    [[nodiscard]] bool requiresLegacyAccountMigration() const override;
    [[nodiscard]] std::optional<VelmoraAccountErrorCode> lastErrorCode() const override { return lastErrorCode_; }
    QCoro::Task<> requestPasswordReset(QString email) override;
    QCoro::Task<> resendConfirmation(QString email) override;
    QCoro::Task<VelmoraAccount> verifyPasswordRecoveryCode(QString code, QString email) override;
    QCoro::Task<> completePasswordRecovery(QString newPassword, PrepareVaultBranch prepareVaultBranch) override;
    QCoro::Task<> changePassword(QString currentPassword, QString newPassword, PrepareVaultBranch prepareVaultBranch = {},
                                 bool migrateLegacyAccount = false) override;
    QCoro::Task<VelmoraVaultPasswordVerification> reverifyCurrentAccountPasswordForVault(QString password) override;
    QCoro::Task<VelmoraAccount> updateDisplayName(QString displayName) override;
    QCoro::Task<VelmoraAccount> uploadProfilePhoto(QByteArray jpeg) override;
    QCoro::Task<std::optional<QByteArray>> loadProfilePhoto(bool refreshAccount = true) override;

    // The origin that names the branch items and enters the password derivation.
    [[nodiscard]] const QString& projectOrigin() const;
    // The backend client the service speaks through, for the cloud library.
    [[nodiscard]] BackendClient& client() const { return client_; }

    // The code a failure of the authentication service stands for.
    static VelmoraAccountErrorCode authErrorCode(const BackendAuthError& error);

private:
    enum class AuthScheme { unknown, derived, legacy };

    void onAuthStateChanged(BackendAuthEvent event);
    void deactivate();
    void publish(std::optional<VelmoraAccount> account);
    QCoro::Task<> discardUntrustedSession();
    QCoro::Task<> rejectRevokedSession(SecureBytes failedAccessToken);
    QCoro::Task<BackendUser> verifiedUser(bool allowUnbound = false);
    void ensureActiveSession(const BackendUser& user) const;
    QCoro::Task<> acceptVerifiedUser(BackendUser user);
    [[nodiscard]] VelmoraAccount accountFromUser(const BackendUser& user, const std::optional<OrderedJson>& row) const;
    QCoro::Task<> storeVaultBranchOrDiscard(QString userId, SecureBytes branch);
    QCoro::Task<> deleteVaultBranchOrDiscard(QString userId);
    QCoro::Task<> waitForLocalSignOut();
    // Waits for the client's restore of the saved session when start-up began one.
    QCoro::Task<> waitForClient();
    QCoro::Task<> signOutLocally();

    QCoro::Task<std::optional<VelmoraAccount>> loadCurrentAccountUnmapped();
    QCoro::Task<QString> verifiedAccessTokenUnmapped();
    QCoro::Task<VelmoraSignUpResult> signUpUnmapped(QString displayName, QString email, QString password);
    QCoro::Task<VelmoraAccount> signInUnmapped(QString email, QString password, bool allowLegacyPassword);
    QCoro::Task<std::optional<SecureBytes>> loadVaultBranchUnmapped();
    QCoro::Task<std::optional<SecureBytes>> loadPairingVaultBranchUnmapped(QString vaultId);
    QCoro::Task<VelmoraAccount> verifyPasswordRecoveryCodeUnmapped(QString code, QString email);
    QCoro::Task<> completePasswordRecoveryUnmapped(QString newPassword, PrepareVaultBranch prepareVaultBranch);
    QCoro::Task<> changePasswordUnmapped(QString currentPassword, QString newPassword, PrepareVaultBranch prepareVaultBranch,
                                         bool migrateLegacyAccount);
    QCoro::Task<VelmoraVaultPasswordVerification> reverifyUnmapped(QString password);
    QCoro::Task<VelmoraAccount> updateDisplayNameUnmapped(QString displayName);
    QCoro::Task<VelmoraAccount> uploadProfilePhotoUnmapped(QByteArray jpeg);
    QCoro::Task<std::optional<QByteArray>> loadProfilePhotoUnmapped(bool refreshAccount);

    // Runs the preparation on a copy of the branch, wiped when it returns or fails.
    static QCoro::Task<VaultBranchRollback> prepareVault(const PrepareVaultBranch& prepare, const SecureBytes& branch);
    // Sets the new sign-in password and the derived scheme. When the backend refuses it for good
    // (an answer, not a lost or failed request) the preparation's change is undone first.
    QCoro::Task<BackendUser> updatePassword(QString signInPassword, std::optional<QString> currentPassword, VaultBranchRollback rollback);
    // Sets `column` of the user's profiles row, inserting the row when there is none; the row
    // afterwards.
    QCoro::Task<OrderedJson> updateProfileField(const BackendUser& user, QString column, QString value);
    // Keeps the row and announces the account it makes.
    VelmoraAccount keepProfileRow(const BackendUser& user, OrderedJson row);

    // First, so that they go last: everything below speaks through them.
    std::unique_ptr<HttpsTransport> ownedTransport_;
    std::unique_ptr<BackendClient> ownedClient_;
    std::shared_ptr<QCoro::Task<>> clientRestore_;
    BackendClient& client_;
    BackendAuth& auth_;
    VelmoraAccountConfig config_;
    LibraryOwnerGuard& ownerGuard_;
    Stores stores_;
    VaultRouteGrace& routeGrace_;
    std::optional<OrderedJson> profileRow_;
    std::optional<QString> boundUserId_;
    std::optional<VelmoraAccountErrorCode> lastErrorCode_;
    AuthScheme authScheme_ = AuthScheme::unknown;
    bool hasDerivedVaultCredential_ = false;
    SingleFlight localSignOut_;
};

} // namespace app
