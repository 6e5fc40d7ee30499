/*
 * Ties the backend client's session to the account the application shows, and keeps the vault
 * branch derived from the password in step with it. A session counts only once its user was
 * checked with the server, let through by the library owner guard and bound in boundUserId_; calls
 * that need an account compare against that binding. Since a sign-out or another session can
 * arrive during any wait, the user is compared again before results are used. Methods with an
 * Unmapped twin pass its task through mappedFailures. Signing in, signing up and loading the
 * account first wait for the client's restore and for a running sign-out.
 */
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

namespace {

// Runs the client's sign-out on its own and completes `done` when it ends: with nothing when no
// session is left, else with the failure.
QCoro::Task<> runClientSignOut(QPointer<BackendAuth> auth, std::shared_ptr<Completer<std::exception_ptr>> done)
{
    std::exception_ptr failure;
    try {
        co_await auth->signOut();
    } catch (...) {
        failure = std::current_exception();
    }
    // The client may be destroyed during the wait, which the QPointer shows as null; that counts
    // as no session left.
    const bool sessionLeft = auth && auth->currentSession() != nullptr;
    // A failure matters only while a session remains. If the server could not be reached but the
    // session was dropped locally, the sign-out is reported as done.
    done->complete(failure && sessionLeft ? failure : std::exception_ptr());
}

} // namespace

// Both stores are given the project origin along with the same key storage. Without a route grace
// of its own the service uses the shared one.
std::unique_ptr<BackendVelmoraAccountService> BackendVelmoraAccountService::create(BackendClient& client, const VelmoraAccountConfig& config,
                                                                                   LibraryOwnerGuard& ownerGuard, SecureKeyStore& keys,
                                                                                   VaultRouteGrace* routeGrace)
{
    const QString& origin = client.projectOrigin();
    Stores stores{std::make_unique<SecureVelmoraVaultBranchStore>(origin, keys), std::make_unique<SecurePairingVaultBranchStore>(origin, keys)};
    return std::make_unique<BackendVelmoraAccountService>(client, config, ownerGuard, std::move(stores),
                                                          routeGrace != nullptr ? *routeGrace : VaultRouteGrace::shared());
}

// Builds the transport, the client and the service in the order they refer to each other, then
// makes the service the owner of the other two.
std::unique_ptr<BackendVelmoraAccountService> BackendVelmoraAccountService::createForProcess(const VelmoraAccountConfig& config,
                                                                                             VelmoraSecureAuthStorage& authStorage,
                                                                                             LibraryOwnerGuard& ownerGuard, SecureKeyStore& keys,
                                                                                             const QString& extraCaFile)
{
    auto transport = std::make_unique<HttpsTransport>(extraCaFile);
    auto client = std::make_unique<BackendClient>(config, *transport, authStorage);
    std::unique_ptr<BackendVelmoraAccountService> service = create(*client, config, ownerGuard, keys);
    // Moving a unique_ptr leaves the object where it is, so the references taken above stay valid.
    service->ownedTransport_ = std::move(transport);
    service->ownedClient_ = std::move(client);
    // The restore begins here and is kept for waitForClient() to await. A service from create()
    // has no such task and does not wait.
    service->clientRestore_ = std::make_shared<QCoro::Task<>>(service->auth_.initialize());
    return service;
}

BackendVelmoraAccountService::BackendVelmoraAccountService(BackendClient& client, VelmoraAccountConfig config, LibraryOwnerGuard& ownerGuard,
                                                           Stores stores, VaultRouteGrace& routeGrace)
    : client_(client), auth_(client.auth()), config_(std::move(config)), ownerGuard_(ownerGuard), stores_(std::move(stores)), routeGrace_(routeGrace)
{
    // Sign-outs and session changes that start in the client reach the service through this signal
    // alone.
    connect(&auth_, &BackendAuth::authStateChanged, this, &BackendVelmoraAccountService::onAuthStateChanged);
}

BackendVelmoraAccountService::~BackendVelmoraAccountService() = default;

const QString& BackendVelmoraAccountService::projectOrigin() const { return client_.projectOrigin(); }

// The two general questions, retryable and revoked, come before the code strings and win over
// them. An error without a code becomes an empty string, matches nothing and ends as
// backendUnavailable.
VelmoraAccountErrorCode BackendVelmoraAccountService::authErrorCode(const BackendAuthError& error)
{
    if (error.isRetryableFetch()) {
        return Code::network;
    }
    if (error.isRevokedSession()) {
        return Code::signedOut;
    }
    const QString code = error.code().value_or(QString());
    if (code == QLatin1String("email_not_confirmed")) {
        return Code::emailVerificationRequired;
    }
    // signInUnmapped() relies on this result: invalidCredentials is the one failure after which it
    // may try the password as typed.
    if (code == QLatin1String("invalid_credentials") || code == QLatin1String("invalid_grant")) {
        return Code::invalidCredentials;
    }
    if (code == QLatin1String("weak_password") || code == QLatin1String("same_password")) {
        return Code::weakPassword;
    }
    if (code == QLatin1String("user_already_exists") || code == QLatin1String("email_exists")) {
        return Code::alreadyRegistered;
    }
    if (code == QLatin1String("over_email_send_rate_limit") || code == QLatin1String("over_request_rate_limit")) {
        return Code::rateLimited;
    }
    return Code::backendUnavailable;
}

void BackendVelmoraAccountService::onAuthStateChanged(BackendAuthEvent event)
{
    if (event == BackendAuthEvent::signedOut) {
        deactivate();
        return;
    }
    // With no bound user there is nothing to compare. A sign-in under way has unbound the old user
    // already, so its new session is not taken for a replacement.
    if (boundUserId_ && auth_.currentUserId() != boundUserId_) {
        // The client's session was replaced behind the service's back: trust none of it.
        deactivate();
        // Runs on by itself: dropping a QCoro task does not cancel it, and the coroutine swallows
        // a failed sign-out.
        auto discarding = discardUntrustedSession();
        Q_UNUSED(discarding);
    }
}

void BackendVelmoraAccountService::publish(std::optional<VelmoraAccount> account)
{
    // Queued, so listeners run from the event loop and not in the middle of a state change. With
    // the service as context, the call is dropped if the service is destroyed first.
    QMetaObject::invokeMethod(this, [this, account = std::move(account)] { emit accountChanges(account); }, Qt::QueuedConnection);
}

// May be called repeatedly: the second call finds nothing bound and publishes nothing. It leaves
// lastErrorCode_ alone, so a code set just before survives.
void BackendVelmoraAccountService::deactivate()
{
    authScheme_ = AuthScheme::unknown;
    hasDerivedVaultCredential_ = false;
    if (boundUserId_ || profileRow_) {
        boundUserId_.reset();
        profileRow_.reset();
        publish(std::nullopt);
    }
}

QCoro::Task<> BackendVelmoraAccountService::discardUntrustedSession()
{
    // The account is withdrawn before the first wait, so nobody sees it while the sign-out is
    // running.
    deactivate();
    QPointer<BackendAuth> auth(&auth_);
    // A failed sign-out is swallowed so that callers go on to report their own reason.
    try {
        co_await auth->signOut();
    } catch (...) {
    }
}

// Takes the token the server refused and acts only if it is still the current one. If token A was
// refused but the session now holds B, that session stays. With no session at all, the code is
// still recorded and the route grace cleared.
QCoro::Task<> BackendVelmoraAccountService::rejectRevokedSession(SecureBytes failedAccessToken)
{
    const BackendSession* session = auth_.currentSession();
    if (session != nullptr && !(session->accessToken == failedAccessToken)) {
        // A newer session replaced the revoked one meanwhile.
        co_return;
    }
    lastErrorCode_ = Code::signedOut;
    routeGrace_.clear();
    co_await discardUntrustedSession();
}

// Refreshes the session if it is expiring, asks the server who the user is, then compares the
// answer with the client and the binding. Only a caller that binds the user afterwards passes
// allowUnbound.
QCoro::Task<BackendUser> BackendVelmoraAccountService::verifiedUser(bool allowUnbound)
{
    co_await waitForClient();
    const BackendSession* session = auth_.currentSession();
    if (session == nullptr) {
        deactivate();
        fail(Code::signedOut);
    }
    if (auth_.isExpiring(*session)) {
        // Copied before the refresh, which can replace or clear the session and with it the token
        // to compare.
        SecureBytes expired = session->accessToken.clone();
        // C++ forbids co_await inside a catch handler, so the outcome is noted here and dealt with
        // after it. The other flags set in handlers below serve the same end.
        std::exception_ptr failure;
        bool revoked = false;
        try {
            co_await auth_.refreshSession();
        } catch (const BackendAuthError& error) {
            failure = std::current_exception();
            // A refusal that left no session is a revoked session too.
            revoked = error.isRevokedSession() || (!error.isRetryableFetch() && auth_.currentSession() == nullptr);
        }
        if (revoked) {
            co_await rejectRevokedSession(std::move(expired));
            fail(Code::signedOut);
        }
        // What remains, such as a network failure, says nothing against the session, so it is
        // passed on without signing out.
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (auth_.currentSession() == nullptr) {
            deactivate();
            fail(Code::signedOut);
        }
    }

    // Taken after a possible refresh, so it is the token the next request starts with.
    SecureBytes asked = auth_.currentSession()->accessToken.clone();
    std::optional<BackendUser> user;
    bool revoked = false;
    try {
        user = co_await auth_.getUser();
    } catch (const BackendAuthError& error) {
        // Any other error leaves the session and the binding untouched.
        if (!error.isRevokedSession()) {
            throw;
        }
        revoked = true;
    }
    if (revoked) {
        co_await rejectRevokedSession(std::move(asked));
        fail(Code::signedOut);
    }
    if (!user->isConfirmed()) {
        fail(Code::emailVerificationRequired);
    }
    // The client may have changed user while the request ran; an answer about the former user must
    // not pass for the present one.
    if (auth_.currentUserId() != user->id || (!allowUnbound && boundUserId_ != user->id)) {
        fail(Code::signedOut);
    }
    co_return std::move(*user);
}

// Called after a wait, before its result is used. Both sides are checked: a sign-out during the
// wait clears the binding, and a replaced session changes the client's user.
void BackendVelmoraAccountService::ensureActiveSession(const BackendUser& user) const
{
    if (boundUserId_ != user.id || auth_.currentUserId() != user.id) {
        fail(Code::signedOut);
    }
}

// The one place that binds a user. The client's user is compared before and after the owner guard
// is asked, and a refusal or an unreadable branch store ends the session.
QCoro::Task<> BackendVelmoraAccountService::acceptVerifiedUser(BackendUser user)
{
    if (auth_.currentUserId() != user.id) {
        fail(Code::signedOut);
    }
    std::optional<Code> refused;
    try {
        co_await ownerGuard_.allowVerifiedUser(user.id);
    } catch (const LibraryOwnerMismatch&) {
        refused = Code::differentLibraryOwner;
    } catch (const LibraryOwnerUnavailable&) {
        refused = Code::libraryOwnerUnavailable;
    }
    if (refused) {
        // If the session changed hands while the guard was asked, the refusal is not about the new
        // user, whose session must not be signed out for it.
        if (auth_.currentUserId() != user.id) {
            fail(Code::signedOut);
        }
        lastErrorCode_ = refused;
        co_await discardUntrustedSession();
        fail(*refused);
    }
    if (auth_.currentUserId() != user.id) {
        fail(Code::signedOut);
    }
    boundUserId_ = user.id;
    lastErrorCode_.reset();
    // Without the derived mark the scheme stays unknown; only a sign-in with the typed password
    // sets it to legacy.
    authScheme_ = carriesDerivedScheme(user) ? AuthScheme::derived : AuthScheme::unknown;

    std::optional<SecureBytes> branch;
    bool unreadable = false;
    try {
        branch = co_await stores_.accountBranches->read(user.id);
    } catch (const VelmoraVaultBranchStoreException&) {
        unreadable = true;
    }
    if (unreadable) {
        co_await discardUntrustedSession();
        fail(Code::vaultCredentialUnavailable);
    }
    // A stored branch counts only for a derived account, so one left behind under another scheme
    // does not make the credential look present.
    hasDerivedVaultCredential_ = branch.has_value() && authScheme_ == AuthScheme::derived;
    // Only whether it is there matters here.
    branch.reset();
}

// Answers from memory without asking the server. An unbound service has no user id to match, so a
// session not yet accepted gives no account.
std::optional<VelmoraAccount> BackendVelmoraAccountService::currentAccount() const
{
    const BackendSession* session = auth_.currentSession();
    if (session == nullptr || session->user.id != boundUserId_ || !session->user.isConfirmed()) {
        return std::nullopt;
    }
    return accountFromUser(session->user, profileRow_);
}

VelmoraAccount BackendVelmoraAccountService::accountFromUser(const BackendUser& user, const std::optional<OrderedJson>& row) const
{
    const OrderedJson* rowId = row && row->is_object() ? jsonMember(*row, "id") : nullptr;
    // A profile row is used only if its id is the user's own; otherwise the empty object below
    // takes its place and each lookup finds nothing.
    const bool ownRow = rowId != nullptr && rowId->is_string() && jsonString(*rowId) == user.id;
    const OrderedJson noRow = OrderedJson::object();
    const OrderedJson& fields = ownRow ? *row : noRow;
    VelmoraAccount account;
    account.id = user.id;
    account.email = user.email;
    account.emailConfirmed = user.isConfirmed();
    account.displayName = nonBlankText(fields, "display_name");
    // The name from the profile row comes first, then the one in the user's metadata. If both are
    // blank it stays unset; the avatar has no such second source.
    if (!account.displayName) {
        account.displayName = nonBlankText(user.userMetadata, "display_name");
    }
    const OrderedJson* avatar = ownRow ? jsonMember(fields, "avatar_path") : nullptr;
    if (avatar != nullptr && avatar->is_string() && !jsonString(*avatar).isEmpty()) {
        account.avatarPath = jsonString(*avatar);
    }
    return account;
}

// A sign-in whose branch cannot be stored is not kept: the session is discarded and the caller
// gets vaultCredentialUnavailable.
QCoro::Task<> BackendVelmoraAccountService::storeVaultBranchOrDiscard(QString userId, SecureBytes branch)
{
    bool failed = false;
    try {
        co_await stores_.accountBranches->write(std::move(userId), std::move(branch));
    } catch (const VelmoraVaultBranchStoreException&) {
        failed = true;
    }
    if (failed) {
        co_await discardUntrustedSession();
        fail(Code::vaultCredentialUnavailable);
    }
}

// Failing to remove is as serious as failing to store, because the branch left behind would not
// fit the account's password.
QCoro::Task<> BackendVelmoraAccountService::deleteVaultBranchOrDiscard(QString userId)
{
    bool failed = false;
    try {
        co_await stores_.accountBranches->remove(std::move(userId));
    } catch (const VelmoraVaultBranchStoreException&) {
        failed = true;
    }
    if (failed) {
        co_await discardUntrustedSession();
        fail(Code::vaultCredentialUnavailable);
    }
}

QCoro::Task<> BackendVelmoraAccountService::waitForClient()
{
    if (!clientRestore_) {
        co_return;
    }
    // The copy keeps the task alive for the whole wait.
    const std::shared_ptr<QCoro::Task<>> restore = clientRestore_;
    try {
        co_await *restore;
    } catch (...) {
        // A session that cannot be restored is no session: the user signs in again.
    }
}

// The restore comes first, as it can still bring in a session. After both waits the caller sees a
// settled state.
QCoro::Task<> BackendVelmoraAccountService::waitForLocalSignOut()
{
    co_await waitForClient();
    co_await localSignOut_.wait();
}

QCoro::Task<std::optional<VelmoraAccount>> BackendVelmoraAccountService::loadCurrentAccount()
{
    QCoro::Task<std::optional<VelmoraAccount>> work = loadCurrentAccountUnmapped();
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<std::optional<VelmoraAccount>> BackendVelmoraAccountService::loadCurrentAccountUnmapped()
{
    co_await waitForLocalSignOut();
    // No session is a normal answer here, not an error, unlike in verifiedUser().
    if (auth_.currentSession() == nullptr) {
        deactivate();
        co_return std::nullopt;
    }
    // A session restored at start has no bound user yet, so an unbound one is let through and
    // accepted just below. On later loads the ids match and the guard is not asked again.
    const BackendUser user = co_await verifiedUser(true);
    if (boundUserId_ != user.id) {
        co_await acceptVerifiedUser(user);
    }
    BackendQuery query(QStringLiteral("profiles"));
    query.select(QString::fromLatin1(profileColumns)).eq(QStringLiteral("id"), user.id);
    std::optional<OrderedJson> row = co_await client_.rest().selectAtMostOne(std::move(query));
    // The query may outlast the session; checking first keeps a former user's row out of
    // profileRow_.
    ensureActiveSession(user);
    profileRow_ = std::move(row);
    const VelmoraAccount account = accountFromUser(user, profileRow_);
    publish(account);
    co_return account;
}

QCoro::Task<QString> BackendVelmoraAccountService::verifiedAccessToken()
{
    QCoro::Task<QString> work = verifiedAccessTokenUnmapped();
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<QString> BackendVelmoraAccountService::verifiedAccessTokenUnmapped()
{
    (void)co_await verifiedUser();
    // Read again after the wait, since verifiedUser() may have refreshed the session and an
    // earlier pointer could be stale.
    const BackendSession* session = auth_.currentSession();
    if (session == nullptr || session->accessToken.empty()) {
        fail(Code::signedOut);
    }
    co_return session->accessTokenText();
}

QCoro::Task<VelmoraSignUpResult> BackendVelmoraAccountService::signUp(QString displayName, QString email, QString password)
{
    QCoro::Task<VelmoraSignUpResult> work = signUpUnmapped(std::move(displayName), std::move(email), std::move(password));
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<VelmoraSignUpResult> BackendVelmoraAccountService::signUpUnmapped(QString displayName, QString email, QString password)
{
    co_await waitForLocalSignOut();
    // All three inputs are checked before deactivate(), so a bad one leaves the present account as
    // it is.
    const QString normalisedEmail = detail::checkedEmail(email);
    const QString name = detail::checkedName(displayName);
    detail::checkedPassword(password);
    deactivate();
    // The material wipes its branch when it goes, on every path out of this frame.
    VelmoraPasswordMaterial material = co_await VelmoraPasswordDerivation::derive(normalisedEmail, std::move(password), projectOrigin());
    OrderedJson metadata = OrderedJson::object();
    metadata["display_name"] = name.toStdString();
    // Travels with the new user beside the name, which accountFromUser() falls back on when the
    // profile row has none.
    metadata.update(derivedSchemeMetadata());
    // The server receives the derived sign-in password; the typed one was given to the derivation.
    const BackendAuthResult result = co_await auth_.signUp(normalisedEmail, material.signInPassword(), std::move(metadata));
    if (!result.user) {
        fail(Code::backendUnavailable);
    }
    // Signed in takes both a session and a confirmed address; either one alone ends in checkEmail.
    if (result.session && result.user->isConfirmed()) {
        co_await acceptVerifiedUser(*result.user);
        co_await storeVaultBranchOrDiscard(result.user->id, material.vaultBranch().clone());
        material.destroy();
        // Set after acceptVerifiedUser(), which works out both values from the user and from a
        // store that had not been given this branch yet.
        authScheme_ = AuthScheme::derived;
        hasDerivedVaultCredential_ = true;
        publish(currentAccount());
        co_return VelmoraSignUpResult{VelmoraSignUpStatus::signedIn, normalisedEmail};
    }
    material.destroy();
    // A session for an unconfirmed user is closed, so that checkEmail leaves nobody signed in.
    if (result.session) {
        co_await auth_.signOut();
    }
    co_return VelmoraSignUpResult{VelmoraSignUpStatus::checkEmail, normalisedEmail};
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::signIn(QString email, QString password, bool allowLegacyPassword)
{
    QCoro::Task<VelmoraAccount> work = signInUnmapped(std::move(email), std::move(password), allowLegacyPassword);
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::signInUnmapped(QString email, QString password, bool allowLegacyPassword)
{
    co_await waitForLocalSignOut();
    const QString normalisedEmail = detail::checkedEmail(email);
    // Only emptiness is checked, not the rules for new passwords, so an account with an older,
    // weaker one can still get in.
    if (password.isEmpty()) {
        fail(Code::invalidInput);
    }
    deactivate();
    // The password is copied and not moved, because the second attempt below may need it as typed.
    VelmoraPasswordMaterial material = co_await VelmoraPasswordDerivation::derive(normalisedEmail, password, projectOrigin());
    std::optional<BackendAuthResult> result;
    try {
        result = co_await auth_.signInWithPassword(normalisedEmail, material.signInPassword());
    } catch (const BackendAuthError& error) {
        if (!allowLegacyPassword || authErrorCode(error) != Code::invalidCredentials) {
            throw;
        }
    }
    // No result at this point means that the derived password was refused as wrong and the caller
    // allowed the typed one. Any other failure has already left the method.
    const bool legacy = !result.has_value();
    if (legacy) {
        // An account made before derived passwords stores the password as typed.
        result = co_await auth_.signInWithPassword(normalisedEmail, std::move(password));
    }
    if (!result->session || !result->user) {
        fail(Code::backendUnavailable);
    }
    const BackendUser user = *result->user;
    // Checked before the user is bound, so an unconfirmed account never reaches the owner guard or
    // the branch store.
    if (!user.isConfirmed()) {
        co_await auth_.signOut();
        fail(Code::emailVerificationRequired);
    }
    profileRow_.reset();
    co_await acceptVerifiedUser(user);
    if (legacy) {
        material.destroy();
        // A branch stored earlier for this user no longer matches its password.
        co_await deleteVaultBranchOrDiscard(user.id);
        authScheme_ = AuthScheme::legacy;
        hasDerivedVaultCredential_ = false;
    } else {
        // The branch is stored before the flag is set and the account published, so listeners
        // never hear of an account whose branch failed to save.
        co_await storeVaultBranchOrDiscard(user.id, material.vaultBranch().clone());
        material.destroy();
        authScheme_ = AuthScheme::derived;
        hasDerivedVaultCredential_ = true;
    }
    // No profile row is loaded yet, so the name comes from the metadata and the avatar is empty
    // until loadCurrentAccount() runs.
    const VelmoraAccount account = accountFromUser(user, std::nullopt);
    publish(account);
    co_return account;
}

// Goes through the same object that waitForLocalSignOut() waits on, which is how sign-in and
// sign-up hold back until this is over.
QCoro::Task<> BackendVelmoraAccountService::signOut() { return localSignOut_.join([this] { return signOutLocally(); }); }

QCoro::Task<> BackendVelmoraAccountService::signOutLocally()
{
    co_await waitForClient();
    routeGrace_.clear();
    // Copied before deactivate() clears it; the branch removal at the end still needs the id.
    const std::optional<QString> signedOutUser = boundUserId_;
    lastErrorCode_.reset();
    deactivate();
    // Done at the signed-out event or when the client's sign-out ends, whichever comes first: a
    // client that cannot reach the server still drops the session here.
    auto done = std::make_shared<Completer<std::exception_ptr>>();
    // Connected before the client's sign-out starts, since an event sent straight away would
    // otherwise be missed.
    const QMetaObject::Connection subscription = connect(&auth_, &BackendAuth::authStateChanged, this, [done](BackendAuthEvent event) {
        if (event == BackendAuthEvent::signedOut) {
            done->complete(std::exception_ptr());
        }
    });
    auto clientSignOut = runClientSignOut(QPointer<BackendAuth>(&auth_), done);
    Q_UNUSED(clientSignOut);
    const std::optional<std::exception_ptr> outcome = co_await *done;
    // Ends the subscription on success and failure alike, before the rethrow, so later sign-outs
    // do not reach this completer.
    disconnect(subscription);
    if (outcome && *outcome) {
        std::rethrow_exception(*outcome);
    }
    // Reached only when the sign-out succeeded, so a failed one keeps the branch. An error in
    // removing it is ignored because the session is already gone.
    if (signedOutUser) {
        try {
            co_await stores_.accountBranches->remove(*signedOutUser);
        } catch (...) {
        }
    }
}

QCoro::Task<std::optional<SecureBytes>> BackendVelmoraAccountService::loadVaultBranchForCurrentAccount()
{
    QCoro::Task<std::optional<SecureBytes>> work = loadVaultBranchUnmapped();
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<std::optional<SecureBytes>> BackendVelmoraAccountService::loadVaultBranchUnmapped()
{
    const BackendUser user = co_await verifiedUser();
    std::optional<SecureBytes> branch = co_await stores_.accountBranches->read(user.id);
    // The store read is a wait like any other: if the user signed out during it, the branch must
    // not be handed over.
    ensureActiveSession(user);
    // Legacy and unknown accounts get none even if the store held one, and the flag is set to
    // match.
    if (authScheme_ != AuthScheme::derived) {
        branch.reset();
        hasDerivedVaultCredential_ = false;
        co_return std::nullopt;
    }
    hasDerivedVaultCredential_ = branch.has_value();
    co_return branch;
}

QCoro::Task<std::optional<SecureBytes>> BackendVelmoraAccountService::loadPairingVaultBranchForCurrentAccount(QString vaultId)
{
    QCoro::Task<std::optional<SecureBytes>> work = loadPairingVaultBranchUnmapped(std::move(vaultId));
    co_return co_await mappedFailures(std::move(work));
}

// Looked up by user and vault together. The account's scheme plays no part here, so a legacy
// account can get a pairing branch too.
QCoro::Task<std::optional<SecureBytes>> BackendVelmoraAccountService::loadPairingVaultBranchUnmapped(QString vaultId)
{
    const BackendUser user = co_await verifiedUser();
    std::optional<SecureBytes> branch = co_await stores_.pairingBranches->read(user.id, std::move(vaultId));
    ensureActiveSession(user);
    co_return branch;
}

// True for a derived account whose branch is not on this device, for example after a restored
// session found none; signing in again derives and stores it.
bool BackendVelmoraAccountService::needsDerivedReauthentication() const
{
    return currentAccount().has_value() && authScheme_ == AuthScheme::derived && !hasDerivedVaultCredential_;
}

// Unknown counts as well as legacy, since the test is for anything but derived. It can therefore
// never be true together with needsDerivedReauthentication().
bool BackendVelmoraAccountService::requiresLegacyAccountMigration() const
{
    return currentAccount().has_value() && authScheme_ != AuthScheme::derived;
}

} // namespace app
