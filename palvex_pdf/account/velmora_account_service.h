#pragma once

#include "palvex_pdf/account/velmora_account_exception.h"
#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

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
    // Why the last binding was refused (differentLibraryOwner, libraryOwnerUnavailable,
    // signedOut); kept until a binding succeeds or the user signs out.
    [[nodiscard]] virtual std::optional<VelmoraAccountErrorCode> lastErrorCode() const = 0;

signals:
    // The current account (or nothing), on load, sign-in, sign-out and profile changes. Queued:
    // it reaches listeners after the code that caused it has run, and replays nothing.
    void accountChanges(const std::optional<app::VelmoraAccount>& account);
};

} // namespace app
