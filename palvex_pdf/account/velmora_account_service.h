#pragma once

#include "palvex_pdf/account/velmora_account_exception.h"
#include "palvex_pdf/core/secure_bytes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace app {

// A signed-in, verified account.
struct VelmoraAccount {
    // The backend user id (lower-case UUID text).
    QString id;
    // Empty when the user has none.
    QString email;
    // Not anonymous, with an e-mail and a confirmation time.
    bool emailConfirmed = false;
    std::optional<QString> displayName;
    std::optional<QString> avatarPath;

    friend bool operator==(const VelmoraAccount&, const VelmoraAccount&) = default;
};

enum class VelmoraSignUpStatus { signedIn, checkEmail };

struct VelmoraSignUpResult {
    VelmoraSignUpStatus status = VelmoraSignUpStatus::checkEmail;
    // The normalised e-mail that was registered.
    QString email;
};

// What a reverification for the vault proved.
enum class VelmoraVaultPasswordVerification {
    // The password signed in as a derived password; the vault branch is stored again.
    derived,
    // Only the password as typed signed in; no branch.
    legacy,
};

// Undoes what a vault preparation changed, for a password update the backend then refused for
// good; empty when there is nothing to undo.
using VaultBranchRollback = std::function<QCoro::Task<>()>;
// Readies the vault side for a new account password before the backend changes it. It is given
// a copy of the new password's 32-byte vault branch, which the service wipes when it returns or
// fails; its failures reach the caller unchanged and leave the password as it was.
using PrepareVaultBranch = std::function<QCoro::Task<VaultBranchRollback>(const SecureBytes& newBranch)>;

// The one account service of the process: which backend session the application trusts, the
// one verified account it is bound to, and every backend failure as a VelmoraAccountException.
// Everything that needs the signed-in account asks it, never the backend client.
class VelmoraAccountService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The verified account the service accepted, or nothing. No backend call.
    [[nodiscard]] virtual std::optional<VelmoraAccount> currentAccount() const = 0;
    // Verifies the stored session with the backend and announces the account; nothing when there
    // is no session. Waits for a running sign-out first.
    virtual QCoro::Task<std::optional<VelmoraAccount>> loadCurrentAccount() = 0;
    // The current session's access token after verification; signedOut without one.
    virtual QCoro::Task<QString> verifiedAccessToken() = 0;
    virtual QCoro::Task<VelmoraSignUpResult> signUp(QString displayName, QString email, QString password) = 0;
    // `allowLegacyPassword`: when the derived password is refused, try the password as typed
    // (accounts made before derived passwords).
    virtual QCoro::Task<VelmoraAccount> signIn(QString email, QString password, bool allowLegacyPassword = false) = 0;
    // Single flight: callers while one runs share it.
    virtual QCoro::Task<> signOut() = 0;
    // The account vault branch, or nothing; the caller owns (and so wipes) the bytes.
    virtual QCoro::Task<std::optional<SecureBytes>> loadVaultBranchForCurrentAccount() = 0;
    // The pairing branch of the vault for the current account, or nothing.
    virtual QCoro::Task<std::optional<SecureBytes>> loadPairingVaultBranchForCurrentAccount(QString vaultId) = 0;
    // The account uses derived passwords but this device lacks its vault branch.
    [[nodiscard]] virtual bool needsDerivedReauthentication() const = 0;
    // The account is signed in without a proven derived password.
    [[nodiscard]] virtual bool requiresLegacyAccountMigration() const = 0;
    // Mails the password-recovery code (8 digits) to the address; no session needed.
    virtual QCoro::Task<> requestPasswordReset(QString email) = 0;
    // Mails the sign-up confirmation again.
    virtual QCoro::Task<> resendConfirmation(QString email) = 0;
    // Signs in with a mailed recovery code (exactly 8 ASCII digits, taken as given) for the
    // address; the account is bound without a proven password scheme. Waits for a running
    // sign-out first.
    virtual QCoro::Task<VelmoraAccount> verifyPasswordRecoveryCode(QString code, QString email) = 0;
    // Sets the new password of an account signed in by a recovery code, after `prepareVaultBranch`
    // readied the vault side; done when a sign-in with it confirmed it.
    virtual QCoro::Task<> completePasswordRecovery(QString newPassword, PrepareVaultBranch prepareVaultBranch) = 0;
    // `migrateLegacyAccount` must be true exactly for accounts without a proven derived password;
    // without `prepareVaultBranch` an account that escrows a vault is refused.
    virtual QCoro::Task<> changePassword(QString currentPassword, QString newPassword, PrepareVaultBranch prepareVaultBranch = {},
                                         bool migrateLegacyAccount = false) = 0;
    // Proves the password again to restore the vault branch on this device.
    virtual QCoro::Task<VelmoraVaultPasswordVerification> reverifyCurrentAccountPasswordForVault(QString password) = 0;
    virtual QCoro::Task<VelmoraAccount> updateDisplayName(QString displayName) = 0;
    // Stores a prepared JPEG (1 to 2 MiB) as the account's photo.
    virtual QCoro::Task<VelmoraAccount> uploadProfilePhoto(QByteArray jpeg) = 0;
    // The account's photo, or nothing; `refreshAccount` loads (and announces) the account first.
    virtual QCoro::Task<std::optional<QByteArray>> loadProfilePhoto(bool refreshAccount = true) = 0;
    // Why the last binding was refused (differentLibraryOwner, libraryOwnerUnavailable,
    // signedOut); kept until a binding succeeds or the user signs out.
    [[nodiscard]] virtual std::optional<VelmoraAccountErrorCode> lastErrorCode() const = 0;

signals:
    // The current account (or nothing), on load, sign-in, sign-out and profile changes. Queued:
    // it reaches listeners after the code that caused it has run, and replays nothing.
    void accountChanges(const std::optional<app::VelmoraAccount>& account);
};

} // namespace app
