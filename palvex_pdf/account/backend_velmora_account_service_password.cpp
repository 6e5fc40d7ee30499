// Password recovery, password change and the vault's reverification of the account password.

#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/backend_velmora_account_service_support.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/platform/backend/backend_auth_error.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/backend_database_error.h"
#include "palvex_pdf/account/platform/backend/backend_storage_error.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/account/velmora_password_derivation.h"
#include "palvex_pdf/account/velmora_password_policy.h"
#include "palvex_pdf/account/velmora_vault_branch_store.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/network_exception.h"
#include "palvex_pdf/vault/vault_route_grace.h"
#include "palvex_pdf/vault_sync/pairing_vault_branch_store.h"

#include <algorithm>
#include <type_traits>

namespace app {

using namespace detail::account_service;

// The address is checked inside the inner coroutine rather than before it, so anything
// checkedEmail throws passes through mappedFailures just as a backend failure does. No session is
// needed: neither this call nor resendConfirmation goes through verifiedUser.
QCoro::Task<> BackendVelmoraAccountService::requestPasswordReset(QString email)
{
    const auto work = [](BackendAuth& auth, QString address) -> QCoro::Task<> { co_await auth.resetPasswordForEmail(detail::checkedEmail(address)); };
    co_await mappedFailures(work(auth_, std::move(email)));
}

QCoro::Task<> BackendVelmoraAccountService::resendConfirmation(QString email)
{
    const auto work = [](BackendAuth& auth, QString address) -> QCoro::Task<> { co_await auth.resend(detail::checkedEmail(address)); };
    co_await mappedFailures(work(auth_, std::move(email)));
}

// Only builds the task and awaits it through mappedFailures; the work is in the Unmapped
// coroutine. The other public operations here are split the same way, so code inside the class can
// call an Unmapped body directly and leave the mapping to the outermost call.
QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::verifyPasswordRecoveryCode(QString code, QString email)
{
    QCoro::Task<VelmoraAccount> work = verifyPasswordRecoveryCodeUnmapped(std::move(code), std::move(email));
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::verifyPasswordRecoveryCodeUnmapped(QString code, QString email)
{
    // Comes before the currentAccount check, so that a local sign-out still in progress is
    // finished when the check reads the account.
    co_await waitForLocalSignOut();
    const QString normalisedEmail = detail::checkedEmail(email);
    // Recovery starts from the signed-out state only; with an account present, the code is refused
    // before anything is sent.
    if (currentAccount()) {
        fail(Code::invalidInput);
    }
    if (!isRecoveryCode(code)) {
        fail(Code::invalidRecoveryCode);
    }
    // Stays empty when the backend refuses the code, which the check after the catch turns into
    // invalidRecoveryCode. Other authentication errors are rethrown, so a failed request is not
    // reported as a wrong code.
    std::optional<BackendAuthResult> result;
    try {
        result = co_await auth_.verifyRecovery(normalisedEmail, std::move(code));
    } catch (const BackendAuthError& error) {
        if (!isRecoveryCodeRefusal(error)) {
            throw;
        }
    }
    if (!result) {
        fail(Code::invalidRecoveryCode);
    }
    // The answer must carry a session and a confirmed user with the requested address. Only the
    // answer's address is lowered here, so the comparison relies on checkedEmail returning lower
    // case. A session that fails the test is discarded before the failure is reported, so the
    // client does not keep it.
    if (!result->session || !result->user || !result->user->isConfirmed() || result->user->email.toLower() != normalisedEmail) {
        co_await discardUntrustedSession();
        fail(Code::invalidRecoveryCode);
    }
    const BackendUser user = *result->user;
    // Any row kept from before is dropped first, and the account below is built without one, so no
    // earlier profile data can appear in it. Publishing comes last: an exception from
    // acceptVerifiedUser leaves before any account is announced.
    profileRow_.reset();
    co_await acceptVerifiedUser(user);
    // A recovery code proves the address, not which password the account uses.
    authScheme_ = AuthScheme::unknown;
    hasDerivedVaultCredential_ = false;
    const VelmoraAccount account = accountFromUser(user, std::nullopt);
    publish(account);
    co_return account;
}

// Both parameters are references held across a suspension, so the caller must await the task while
// the hook and the branch are still alive, as both callers here do.
QCoro::Task<VaultBranchRollback> BackendVelmoraAccountService::prepareVault(const PrepareVaultBranch& prepare, const SecureBytes& branch)
{
    // The copy is the hook's to read while it runs, and is wiped as this frame ends either way.
    const SecureBytes copy = branch.clone();
    co_return co_await prepare(copy);
}

QCoro::Task<BackendUser> BackendVelmoraAccountService::updatePassword(QString signInPassword, std::optional<QString> currentPassword,
                                                                      VaultBranchRollback rollback)
{
    // The new password and the derived-scheme marker travel in one update, so the account's
    // metadata does not claim the derived scheme without the password that goes with it.
    BackendUserUpdate update;
    update.password = std::move(signInPassword);
    update.currentPassword = std::move(currentPassword);
    update.data = derivedSchemeMetadata();
    // Parks the error because C++ does not allow co_await inside a catch handler; the rollback
    // therefore runs after the handler has ended.
    std::exception_ptr refusal;
    try {
        co_return co_await auth_.updateUser(std::move(update));
    } catch (const BackendAuthError& error) {
        // After a lost request the backend may already have taken the new password, and the
        // prepared envelope may then be the one that opens the vault. It is undone only on a
        // definite refusal. An empty rollback means nothing was prepared, and the error goes
        // straight on.
        if (!rollback || !isDefiniteRefusal(error)) {
            throw;
        }
        refusal = std::current_exception();
    }
    // The envelope the preparation added opens with a password the account never got; the row
    // holds few envelopes, so it must not stay.
    co_await rollback();
    std::rethrow_exception(refusal);
}

QCoro::Task<> BackendVelmoraAccountService::completePasswordRecovery(QString newPassword, PrepareVaultBranch prepareVaultBranch)
{
    QCoro::Task<> work = completePasswordRecoveryUnmapped(std::move(newPassword), std::move(prepareVaultBranch));
    co_await mappedFailures(std::move(work));
}

QCoro::Task<> BackendVelmoraAccountService::completePasswordRecoveryUnmapped(QString newPassword, PrepareVaultBranch prepareVaultBranch)
{
    const BackendUser user = co_await verifiedUser();
    // Called for its refusal alone: the result is dropped and the password goes on as typed.
    detail::checkedPassword(newPassword);
    if (!prepareVaultBranch) {
        fail(Code::invalidInput);
    }
    VelmoraPasswordMaterial material = co_await VelmoraPasswordDerivation::derive(user.email, std::move(newPassword), projectOrigin());
    // The vault is prepared before the password changes, so that once the backend accepts the new
    // password there is already an envelope it opens. The returned rollback goes to
    // updatePassword, which undoes the preparation on a refusal.
    VaultBranchRollback rollback = co_await prepareVault(prepareVaultBranch, material.vaultBranch());
    ensureActiveSession(user);
    // No current password is passed, since the user has come through recovery without one.
    const BackendUser updated = co_await updatePassword(material.signInPassword(), std::nullopt, std::move(rollback));
    if (updated.id != user.id) {
        fail(Code::passwordChangeUnconfirmed);
    }
    // Signs in with the new password to prove that the backend really took it. Refused credentials
    // leave this empty and end as passwordChangeUnconfirmed; other errors keep their own meaning.
    std::optional<BackendAuthResult> confirmed;
    try {
        confirmed = co_await auth_.signInWithPassword(user.email, material.signInPassword());
    } catch (const BackendAuthError& error) {
        if (authErrorCode(error) != Code::invalidCredentials) {
            throw;
        }
    }
    if (!confirmed || !confirmed->session || !confirmed->user || confirmed->user->id != user.id || !confirmed->user->isConfirmed()) {
        fail(Code::passwordChangeUnconfirmed);
    }
    ensureActiveSession(user);
    // The branch is stored only after the confirming sign-in, and the two fields are set last, so
    // a failure on the way leaves the scheme as it was.
    co_await storeVaultBranchOrDiscard(user.id, material.vaultBranch().clone());
    authScheme_ = AuthScheme::derived;
    hasDerivedVaultCredential_ = true;
}

QCoro::Task<> BackendVelmoraAccountService::changePassword(QString currentPassword, QString newPassword, PrepareVaultBranch prepareVaultBranch,
                                                           bool migrateLegacyAccount)
{
    QCoro::Task<> work = changePasswordUnmapped(std::move(currentPassword), std::move(newPassword), std::move(prepareVaultBranch), migrateLegacyAccount);
    co_await mappedFailures(std::move(work));
}

QCoro::Task<> BackendVelmoraAccountService::changePasswordUnmapped(QString currentPassword, QString newPassword, PrepareVaultBranch prepareVaultBranch,
                                                                   bool migrateLegacyAccount)
{
    const BackendUser user = co_await verifiedUser();
    if (currentPassword.isEmpty()) {
        fail(Code::invalidInput);
    }
    detail::checkedPassword(newPassword);
    // Compared as typed, before any derivation, so an unchanged password costs no backend call
    // beyond verifiedUser.
    if (newPassword == currentPassword) {
        fail(Code::weakPassword);
    }
    // A derived account must not ask for migration; any other account must.
    const bool derived = authScheme_ == AuthScheme::derived;
    // An unknown scheme, as a verified recovery code leaves it, counts as not derived: without the
    // migration flag false equals false and the call fails; with it, false differs from true and
    // the change goes on.
    if (derived == migrateLegacyAccount) {
        fail(Code::legacyMigrationRequired);
    }
    if (!prepareVaultBranch) {
        // Without the vault side the escrowed envelopes would stay sealed for the old password.
        BackendQuery query(QStringLiteral("account_vaults"));
        // One row is enough to show that the account owns a vault. With no row the change may go
        // on without a hook; a query that throws also stops it.
        query.select(QStringLiteral("vault_id")).eq(QStringLiteral("owner_id"), user.id).limit(1);
        const std::optional<OrderedJson> row = co_await client_.rest().selectAtMostOne(std::move(query));
        ensureActiveSession(user);
        if (row) {
            fail(Code::vaultMigrationRequired);
        }
    }
    // A legacy account signs in with the password as typed, a derived one with the sign-in
    // password derived from it. The same value later goes to updatePassword as the current
    // password.
    QString currentSignIn = currentPassword;
    if (derived) {
        const VelmoraPasswordMaterial current = co_await VelmoraPasswordDerivation::derive(user.email, std::move(currentPassword), projectOrigin());
        currentSignIn = current.signInPassword();
    }
    // Proves the current password before the vault is touched. An answer for another user means
    // the client now holds the wrong session, so that session is discarded.
    const BackendAuthResult signedIn = co_await auth_.signInWithPassword(user.email, currentSignIn);
    if (!signedIn.session || !signedIn.user || signedIn.user->id != user.id) {
        co_await discardUntrustedSession();
        fail(Code::signedOut);
    }
    ensureActiveSession(user);
    VelmoraPasswordMaterial material = co_await VelmoraPasswordDerivation::derive(user.email, std::move(newPassword), projectOrigin());
    // Stays empty without a hook, and updatePassword then has nothing to undo.
    VaultBranchRollback rollback;
    if (prepareVaultBranch) {
        rollback = co_await prepareVault(prepareVaultBranch, material.vaultBranch());
    }
    // The hook is the caller's code and may suspend for long, so the session is checked again
    // before the password is sent.
    ensureActiveSession(user);
    (void)co_await updatePassword(material.signInPassword(), std::move(currentSignIn), std::move(rollback));
    ensureActiveSession(user);
    co_await storeVaultBranchOrDiscard(user.id, material.vaultBranch().clone());
    authScheme_ = AuthScheme::derived;
    hasDerivedVaultCredential_ = true;
}

QCoro::Task<VelmoraVaultPasswordVerification> BackendVelmoraAccountService::reverifyCurrentAccountPasswordForVault(QString password)
{
    QCoro::Task<VelmoraVaultPasswordVerification> work = reverifyUnmapped(std::move(password));
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<VelmoraVaultPasswordVerification> BackendVelmoraAccountService::reverifyUnmapped(QString password)
{
    const BackendUser user = co_await verifiedUser();
    if (password.isEmpty() || user.email.isEmpty()) {
        fail(Code::invalidInput);
    }
    // The password is copied here, not moved, because the legacy attempt below may still need it
    // as typed.
    const VelmoraPasswordMaterial material = co_await VelmoraPasswordDerivation::derive(user.email, password, projectOrigin());
    std::optional<BackendAuthResult> result;
    try {
        result = co_await auth_.signInWithPassword(user.email, material.signInPassword());
    } catch (const BackendAuthError& error) {
        // An account known to use derived passwords never sends one as typed: a wrong password
        // stays on the device, and a right one would hand the backend what derives the branch.
        if (authErrorCode(error) != Code::invalidCredentials || carriesDerivedScheme(user)) {
            throw;
        }
    }
    // Reached without a result only when the derived sign-in was refused as invalid credentials
    // and the user carries no derived marker. The typed password is then tried once; if that is
    // refused too, the error leaves from here.
    const bool legacy = !result.has_value();
    if (legacy) {
        result = co_await auth_.signInWithPassword(user.email, std::move(password));
    }
    if (!result->session || !result->user || result->user->id != user.id || !result->user->isConfirmed() || auth_.currentUserId() != user.id) {
        co_await discardUntrustedSession();
        fail(Code::signedOut);
    }
    ensureActiveSession(user);
    if (legacy) {
        // A legacy password gives no branch to use, so a branch still stored for this user is
        // removed before the scheme is recorded.
        co_await deleteVaultBranchOrDiscard(user.id);
        authScheme_ = AuthScheme::legacy;
        hasDerivedVaultCredential_ = false;
        co_return VelmoraVaultPasswordVerification::legacy;
    }
    // The derived sign-in worked but the account lacks the marker. Setting it makes later
    // reverifications stop before sending the typed password. The user is read again because the
    // branch is stored only once the backend shows the marker.
    if (!carriesDerivedScheme(*result->user)) {
        BackendUserUpdate update;
        update.data = derivedSchemeMetadata();
        (void)co_await auth_.updateUser(std::move(update));
        ensureActiveSession(user);
        const BackendUser refreshed = co_await verifiedUser();
        if (refreshed.id != user.id || !carriesDerivedScheme(refreshed)) {
            fail(Code::backendUnavailable);
        }
    }
    co_await storeVaultBranchOrDiscard(user.id, material.vaultBranch().clone());
    authScheme_ = AuthScheme::derived;
    hasDerivedVaultCredential_ = true;
    co_return VelmoraVaultPasswordVerification::derived;
}
} // namespace app
