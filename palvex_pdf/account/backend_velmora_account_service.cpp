#include "palvex_pdf/account/backend_velmora_account_service.h"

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
namespace {

using Code = VelmoraAccountErrorCode;

constexpr const char* authSchemeKey = "pdf_velmora_auth_scheme";
constexpr const char* derivedAuthScheme = "argon2id-hkdf-v1";
constexpr const char* profileColumns = "id,display_name,avatar_path";
constexpr const char* avatarBucket = "pdf-velmora-avatars";
constexpr qsizetype maxAvatarBytes = 2'097'152;

[[noreturn]] void fail(Code code) { throw VelmoraAccountException(code); }

// The account codes of the failures the service knows; anything else passes unchanged.
[[noreturn]] void rethrowMapped(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VelmoraAccountException&) {
        throw;
    } catch (const BackendAuthError& error) {
        fail(BackendVelmoraAccountService::authErrorCode(error));
    } catch (const NetworkException&) {
        fail(Code::network);
    } catch (const BackendDatabaseError&) {
        fail(Code::backendUnavailable);
    } catch (const BackendStorageError&) {
        fail(Code::backendUnavailable);
    } catch (const VelmoraVaultBranchStoreException&) {
        fail(Code::vaultCredentialUnavailable);
    }
}

template <typename T> QCoro::Task<T> mappedFailures(QCoro::Task<T> operation)
{
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            co_return;
        } else {
            T value = co_await std::move(operation);
            co_return value;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowMapped(failure);
}

// The text of a row or metadata member when it is a text that is not blank, unchanged.
std::optional<QString> nonBlankText(const OrderedJson& object, const char* key)
{
    const OrderedJson* value = object.is_object() ? jsonMember(object, key) : nullptr;
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const QString text = jsonString(*value);
    return text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text);
}

bool carriesDerivedScheme(const BackendUser& user)
{
    const OrderedJson* scheme = user.userMetadata.is_object() ? jsonMember(user.userMetadata, authSchemeKey) : nullptr;
    return scheme != nullptr && scheme->is_string() && *scheme == derivedAuthScheme;
}

OrderedJson derivedSchemeMetadata()
{
    OrderedJson data = OrderedJson::object();
    data[authSchemeKey] = derivedAuthScheme;
    return data;
}

// Exactly eight ASCII digits: no trimming, no other digits of Unicode.
bool isRecoveryCode(const QString& code)
{
    return code.size() == 8 && std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool isRecoveryCodeRefusal(const BackendAuthError& error)
{
    const QString code = error.code().value_or(QString());
    return code == QLatin1String("otp_expired") || code == QLatin1String("invalid_grant") || code == QLatin1String("invalid_credentials");
}

// The service answered and refused: nothing changed at the backend. A lost request or a failure
// on the service's side may have changed the password all the same.
bool isDefiniteRefusal(const BackendAuthError& error)
{
    return !error.isTransportFailure() && error.status() >= 400 && error.status() < 500;
}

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
    const bool sessionLeft = auth && auth->currentSession() != nullptr;
    done->complete(failure && sessionLeft ? failure : std::exception_ptr());
}

} // namespace

std::unique_ptr<BackendVelmoraAccountService> BackendVelmoraAccountService::create(BackendClient& client, const VelmoraAccountConfig& config,
                                                                                   LibraryOwnerGuard& ownerGuard, SecureKeyStore& keys,
                                                                                   VaultRouteGrace* routeGrace)
{
    const QString& origin = client.projectOrigin();
    Stores stores{std::make_unique<SecureVelmoraVaultBranchStore>(origin, keys), std::make_unique<SecurePairingVaultBranchStore>(origin, keys)};
    return std::make_unique<BackendVelmoraAccountService>(client, config, ownerGuard, std::move(stores),
                                                          routeGrace != nullptr ? *routeGrace : VaultRouteGrace::shared());
}

std::unique_ptr<BackendVelmoraAccountService> BackendVelmoraAccountService::createForProcess(const VelmoraAccountConfig& config,
                                                                                             VelmoraSecureAuthStorage& authStorage,
                                                                                             LibraryOwnerGuard& ownerGuard, SecureKeyStore& keys,
                                                                                             const QString& extraCaFile)
{
    auto transport = std::make_unique<HttpsTransport>(extraCaFile);
    auto client = std::make_unique<BackendClient>(config, *transport, authStorage);
    std::unique_ptr<BackendVelmoraAccountService> service = create(*client, config, ownerGuard, keys);
    service->ownedTransport_ = std::move(transport);
    service->ownedClient_ = std::move(client);
    service->clientRestore_ = std::make_shared<QCoro::Task<>>(service->auth_.initialize());
    return service;
}

BackendVelmoraAccountService::BackendVelmoraAccountService(BackendClient& client, VelmoraAccountConfig config, LibraryOwnerGuard& ownerGuard,
                                                           Stores stores, VaultRouteGrace& routeGrace)
    : client_(client), auth_(client.auth()), config_(std::move(config)), ownerGuard_(ownerGuard), stores_(std::move(stores)), routeGrace_(routeGrace)
{
    connect(&auth_, &BackendAuth::authStateChanged, this, &BackendVelmoraAccountService::onAuthStateChanged);
}

BackendVelmoraAccountService::~BackendVelmoraAccountService() = default;

const QString& BackendVelmoraAccountService::projectOrigin() const { return client_.projectOrigin(); }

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
    if (boundUserId_ && auth_.currentUserId() != boundUserId_) {
        // The client's session was replaced behind the service's back: trust none of it.
        deactivate();
        auto discarding = discardUntrustedSession();
        Q_UNUSED(discarding);
    }
}

void BackendVelmoraAccountService::publish(std::optional<VelmoraAccount> account)
{
    QMetaObject::invokeMethod(this, [this, account = std::move(account)] { emit accountChanges(account); }, Qt::QueuedConnection);
}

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
    deactivate();
    QPointer<BackendAuth> auth(&auth_);
    try {
        co_await auth->signOut();
    } catch (...) {
    }
}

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

QCoro::Task<BackendUser> BackendVelmoraAccountService::verifiedUser(bool allowUnbound)
{
    co_await waitForClient();
    const BackendSession* session = auth_.currentSession();
    if (session == nullptr) {
        deactivate();
        fail(Code::signedOut);
    }
    if (auth_.isExpiring(*session)) {
        SecureBytes expired = session->accessToken.clone();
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
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (auth_.currentSession() == nullptr) {
            deactivate();
            fail(Code::signedOut);
        }
    }

    SecureBytes asked = auth_.currentSession()->accessToken.clone();
    std::optional<BackendUser> user;
    bool revoked = false;
    try {
        user = co_await auth_.getUser();
    } catch (const BackendAuthError& error) {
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
    if (auth_.currentUserId() != user->id || (!allowUnbound && boundUserId_ != user->id)) {
        fail(Code::signedOut);
    }
    co_return std::move(*user);
}

void BackendVelmoraAccountService::ensureActiveSession(const BackendUser& user) const
{
    if (boundUserId_ != user.id || auth_.currentUserId() != user.id) {
        fail(Code::signedOut);
    }
}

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
    hasDerivedVaultCredential_ = branch.has_value() && authScheme_ == AuthScheme::derived;
    // Only whether it is there matters here.
    branch.reset();
}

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
    const bool ownRow = rowId != nullptr && rowId->is_string() && jsonString(*rowId) == user.id;
    const OrderedJson noRow = OrderedJson::object();
    const OrderedJson& fields = ownRow ? *row : noRow;
    VelmoraAccount account;
    account.id = user.id;
    account.email = user.email;
    account.emailConfirmed = user.isConfirmed();
    account.displayName = nonBlankText(fields, "display_name");
    if (!account.displayName) {
        account.displayName = nonBlankText(user.userMetadata, "display_name");
    }
    const OrderedJson* avatar = ownRow ? jsonMember(fields, "avatar_path") : nullptr;
    if (avatar != nullptr && avatar->is_string() && !jsonString(*avatar).isEmpty()) {
        account.avatarPath = jsonString(*avatar);
    }
    return account;
}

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
    const std::shared_ptr<QCoro::Task<>> restore = clientRestore_;
    try {
        co_await *restore;
    } catch (...) {
        // A session that cannot be restored is no session: the user signs in again.
    }
}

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
    if (auth_.currentSession() == nullptr) {
        deactivate();
        co_return std::nullopt;
    }
    const BackendUser user = co_await verifiedUser(true);
    if (boundUserId_ != user.id) {
        co_await acceptVerifiedUser(user);
    }
    BackendQuery query(QStringLiteral("profiles"));
    query.select(QString::fromLatin1(profileColumns)).eq(QStringLiteral("id"), user.id);
    std::optional<OrderedJson> row = co_await client_.rest().selectAtMostOne(std::move(query));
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
    const QString normalisedEmail = detail::checkedEmail(email);
    const QString name = detail::checkedName(displayName);
    detail::checkedPassword(password);
    deactivate();
    // The material wipes its branch when it goes, on every path out of this frame.
    VelmoraPasswordMaterial material = co_await VelmoraPasswordDerivation::derive(normalisedEmail, std::move(password), projectOrigin());
    OrderedJson metadata = OrderedJson::object();
    metadata["display_name"] = name.toStdString();
    metadata.update(derivedSchemeMetadata());
    const BackendAuthResult result = co_await auth_.signUp(normalisedEmail, material.signInPassword(), std::move(metadata));
    if (!result.user) {
        fail(Code::backendUnavailable);
    }
    if (result.session && result.user->isConfirmed()) {
        co_await acceptVerifiedUser(*result.user);
        co_await storeVaultBranchOrDiscard(result.user->id, material.vaultBranch().clone());
        material.destroy();
        authScheme_ = AuthScheme::derived;
        hasDerivedVaultCredential_ = true;
        publish(currentAccount());
        co_return VelmoraSignUpResult{VelmoraSignUpStatus::signedIn, normalisedEmail};
    }
    material.destroy();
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
    if (password.isEmpty()) {
        fail(Code::invalidInput);
    }
    deactivate();
    VelmoraPasswordMaterial material = co_await VelmoraPasswordDerivation::derive(normalisedEmail, password, projectOrigin());
    std::optional<BackendAuthResult> result;
    try {
        result = co_await auth_.signInWithPassword(normalisedEmail, material.signInPassword());
    } catch (const BackendAuthError& error) {
        if (!allowLegacyPassword || authErrorCode(error) != Code::invalidCredentials) {
            throw;
        }
    }
    const bool legacy = !result.has_value();
    if (legacy) {
        // An account made before derived passwords stores the password as typed.
        result = co_await auth_.signInWithPassword(normalisedEmail, std::move(password));
    }
    if (!result->session || !result->user) {
        fail(Code::backendUnavailable);
    }
    const BackendUser user = *result->user;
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
        co_await storeVaultBranchOrDiscard(user.id, material.vaultBranch().clone());
        material.destroy();
        authScheme_ = AuthScheme::derived;
        hasDerivedVaultCredential_ = true;
    }
    const VelmoraAccount account = accountFromUser(user, std::nullopt);
    publish(account);
    co_return account;
}

QCoro::Task<> BackendVelmoraAccountService::signOut() { return localSignOut_.join([this] { return signOutLocally(); }); }

QCoro::Task<> BackendVelmoraAccountService::signOutLocally()
{
    co_await waitForClient();
    routeGrace_.clear();
    const std::optional<QString> signedOutUser = boundUserId_;
    lastErrorCode_.reset();
    deactivate();
    // Done at the signed-out event or when the client's sign-out ends, whichever comes first: a
    // client that cannot reach the server still drops the session here.
    auto done = std::make_shared<Completer<std::exception_ptr>>();
    const QMetaObject::Connection subscription = connect(&auth_, &BackendAuth::authStateChanged, this, [done](BackendAuthEvent event) {
        if (event == BackendAuthEvent::signedOut) {
            done->complete(std::exception_ptr());
        }
    });
    auto clientSignOut = runClientSignOut(QPointer<BackendAuth>(&auth_), done);
    Q_UNUSED(clientSignOut);
    const std::optional<std::exception_ptr> outcome = co_await *done;
    disconnect(subscription);
    if (outcome && *outcome) {
        std::rethrow_exception(*outcome);
    }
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
    ensureActiveSession(user);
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

QCoro::Task<std::optional<SecureBytes>> BackendVelmoraAccountService::loadPairingVaultBranchUnmapped(QString vaultId)
{
    const BackendUser user = co_await verifiedUser();
    std::optional<SecureBytes> branch = co_await stores_.pairingBranches->read(user.id, std::move(vaultId));
    ensureActiveSession(user);
    co_return branch;
}

bool BackendVelmoraAccountService::needsDerivedReauthentication() const
{
    return currentAccount().has_value() && authScheme_ == AuthScheme::derived && !hasDerivedVaultCredential_;
}

bool BackendVelmoraAccountService::requiresLegacyAccountMigration() const
{
    return currentAccount().has_value() && authScheme_ != AuthScheme::derived;
}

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

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::verifyPasswordRecoveryCode(QString code, QString email)
{
    QCoro::Task<VelmoraAccount> work = verifyPasswordRecoveryCodeUnmapped(std::move(code), std::move(email));
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::verifyPasswordRecoveryCodeUnmapped(QString code, QString email)
{
    co_await waitForLocalSignOut();
    const QString normalisedEmail = detail::checkedEmail(email);
    if (currentAccount()) {
        fail(Code::invalidInput);
    }
    if (!isRecoveryCode(code)) {
        fail(Code::invalidRecoveryCode);
    }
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
    if (!result->session || !result->user || !result->user->isConfirmed() || result->user->email.toLower() != normalisedEmail) {
        co_await discardUntrustedSession();
        fail(Code::invalidRecoveryCode);
    }
    const BackendUser user = *result->user;
    profileRow_.reset();
    co_await acceptVerifiedUser(user);
    // A recovery code proves the address, not which password the account uses.
    authScheme_ = AuthScheme::unknown;
    hasDerivedVaultCredential_ = false;
    const VelmoraAccount account = accountFromUser(user, std::nullopt);
    publish(account);
    co_return account;
}

QCoro::Task<VaultBranchRollback> BackendVelmoraAccountService::prepareVault(const PrepareVaultBranch& prepare, const SecureBytes& branch)
{
    // The copy is the hook's to read while it runs, and is wiped as this frame ends either way.
    const SecureBytes copy = branch.clone();
    co_return co_await prepare(copy);
}

QCoro::Task<BackendUser> BackendVelmoraAccountService::updatePassword(QString signInPassword, std::optional<QString> currentPassword,
                                                                      VaultBranchRollback rollback)
{
    BackendUserUpdate update;
    update.password = std::move(signInPassword);
    update.currentPassword = std::move(currentPassword);
    update.data = derivedSchemeMetadata();
    std::exception_ptr refusal;
    try {
        co_return co_await auth_.updateUser(std::move(update));
    } catch (const BackendAuthError& error) {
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
    detail::checkedPassword(newPassword);
    if (!prepareVaultBranch) {
        fail(Code::invalidInput);
    }
    VelmoraPasswordMaterial material = co_await VelmoraPasswordDerivation::derive(user.email, std::move(newPassword), projectOrigin());
    VaultBranchRollback rollback = co_await prepareVault(prepareVaultBranch, material.vaultBranch());
    ensureActiveSession(user);
    const BackendUser updated = co_await updatePassword(material.signInPassword(), std::nullopt, std::move(rollback));
    if (updated.id != user.id) {
        fail(Code::passwordChangeUnconfirmed);
    }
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
    if (newPassword == currentPassword) {
        fail(Code::weakPassword);
    }
    // A derived account must not ask for migration; any other account must.
    const bool derived = authScheme_ == AuthScheme::derived;
    if (derived == migrateLegacyAccount) {
        fail(Code::legacyMigrationRequired);
    }
    if (!prepareVaultBranch) {
        // Without the vault side the escrowed envelopes would stay sealed for the old password.
        BackendQuery query(QStringLiteral("account_vaults"));
        query.select(QStringLiteral("vault_id")).eq(QStringLiteral("owner_id"), user.id).limit(1);
        const std::optional<OrderedJson> row = co_await client_.rest().selectAtMostOne(std::move(query));
        ensureActiveSession(user);
        if (row) {
            fail(Code::vaultMigrationRequired);
        }
    }
    QString currentSignIn = currentPassword;
    if (derived) {
        const VelmoraPasswordMaterial current = co_await VelmoraPasswordDerivation::derive(user.email, std::move(currentPassword), projectOrigin());
        currentSignIn = current.signInPassword();
    }
    const BackendAuthResult signedIn = co_await auth_.signInWithPassword(user.email, currentSignIn);
    if (!signedIn.session || !signedIn.user || signedIn.user->id != user.id) {
        co_await discardUntrustedSession();
        fail(Code::signedOut);
    }
    ensureActiveSession(user);
    VelmoraPasswordMaterial material = co_await VelmoraPasswordDerivation::derive(user.email, std::move(newPassword), projectOrigin());
    VaultBranchRollback rollback;
    if (prepareVaultBranch) {
        rollback = co_await prepareVault(prepareVaultBranch, material.vaultBranch());
    }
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
        co_await deleteVaultBranchOrDiscard(user.id);
        authScheme_ = AuthScheme::legacy;
        hasDerivedVaultCredential_ = false;
        co_return VelmoraVaultPasswordVerification::legacy;
    }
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

QCoro::Task<OrderedJson> BackendVelmoraAccountService::updateProfileField(const BackendUser& user, QString column, QString value)
{
    BackendQuery query(QStringLiteral("profiles"));
    query.select(QString::fromLatin1(profileColumns)).eq(QStringLiteral("id"), user.id);
    OrderedJson values = OrderedJson::object();
    values[column.toStdString()] = value.toStdString();
    OrderedJson updated = co_await client_.rest().update(std::move(query), std::move(values));
    if (updated.is_array() && !updated.empty()) {
        co_return std::move(updated.front());
    }
    // No row yet: the user's first profile change makes it.
    OrderedJson row = OrderedJson::object();
    row["id"] = user.id.toStdString();
    if (column != QLatin1String("display_name")) {
        const OrderedJson* name = user.userMetadata.is_object() ? jsonMember(user.userMetadata, "display_name") : nullptr;
        row["display_name"] = name != nullptr && name->is_string() ? *name : OrderedJson();
    }
    row[column.toStdString()] = value.toStdString();
    OrderedJson inserted = co_await client_.rest().insert(QStringLiteral("profiles"), std::move(row), QString::fromLatin1(profileColumns));
    if (!inserted.is_array() || inserted.size() != 1) {
        fail(Code::backendUnavailable);
    }
    co_return std::move(inserted.front());
}

VelmoraAccount BackendVelmoraAccountService::keepProfileRow(const BackendUser& user, OrderedJson row)
{
    profileRow_ = std::move(row);
    const VelmoraAccount account = accountFromUser(user, profileRow_);
    publish(account);
    return account;
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::updateDisplayName(QString displayName)
{
    QCoro::Task<VelmoraAccount> work = updateDisplayNameUnmapped(std::move(displayName));
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::updateDisplayNameUnmapped(QString displayName)
{
    const BackendUser user = co_await verifiedUser();
    const QString name = detail::checkedName(displayName);
    OrderedJson row = co_await updateProfileField(user, QStringLiteral("display_name"), name);
    ensureActiveSession(user);
    co_return keepProfileRow(user, std::move(row));
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::uploadProfilePhoto(QByteArray jpeg)
{
    QCoro::Task<VelmoraAccount> work = uploadProfilePhotoUnmapped(std::move(jpeg));
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::uploadProfilePhotoUnmapped(QByteArray jpeg)
{
    const BackendUser user = co_await verifiedUser();
    if (jpeg.isEmpty() || jpeg.size() > maxAvatarBytes) {
        fail(Code::invalidInput);
    }
    const QString path = user.id + QStringLiteral("/avatar.jpg");
    BackendUploadOptions options;
    options.contentType = QByteArrayLiteral("image/jpeg");
    options.cacheControl = QStringLiteral("0");
    options.upsert = true;
    co_await client_.storage().upload(QString::fromLatin1(avatarBucket), path, std::move(jpeg), std::move(options));
    ensureActiveSession(user);
    OrderedJson row = co_await updateProfileField(user, QStringLiteral("avatar_path"), path);
    ensureActiveSession(user);
    co_return keepProfileRow(user, std::move(row));
}

QCoro::Task<std::optional<QByteArray>> BackendVelmoraAccountService::loadProfilePhoto(bool refreshAccount)
{
    QCoro::Task<std::optional<QByteArray>> work = loadProfilePhotoUnmapped(refreshAccount);
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<std::optional<QByteArray>> BackendVelmoraAccountService::loadProfilePhotoUnmapped(bool refreshAccount)
{
    const BackendUser user = co_await verifiedUser();
    std::optional<VelmoraAccount> account;
    if (refreshAccount) {
        account = co_await loadCurrentAccountUnmapped();
    } else {
        account = currentAccount();
    }
    ensureActiveSession(user);
    // Only the user's own avatar object: a row naming any other path is never followed.
    if (!account || account->id != user.id || !account->avatarPath || !account->avatarPath->startsWith(user.id + QStringLiteral("/avatar."))) {
        co_return std::nullopt;
    }
    BackendDownloadOptions options;
    options.cacheNonce = DateTime::nowUtc().microsecondsSinceEpoch();
    const SecureBytes bytes = co_await client_.storage().downloadBytes(QString::fromLatin1(avatarBucket), *account->avatarPath, maxAvatarBytes, options);
    ensureActiveSession(user);
    co_return bytes.view().toByteArray();
}

} // namespace app
