/*
 * Talks to the authentication service over HTTPS and holds the one current session in memory,
 * mirrored into secure storage. Sign-up, sign-in and recovery go through call() and
 * acceptSessionAnswer() to setSession(), which swaps the session, advances generation_, plans the
 * next refresh and queues an event; persist() then writes the result. Operations that wait on the
 * network remember generation_ first and compare it afterwards, so a late answer cannot alter a
 * session that replaced theirs. initialize() restores the stored session and starts its refresh
 * schedule.
 */
#include "palvex_pdf/account/platform/backend/backend_auth.h"

#include "palvex_pdf/account/platform/backend/backend_auth_error.h"
#include "palvex_pdf/account/platform/backend/secure_body_device.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "palvex_pdf/core/network_exception.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/sha256.h"

#include <QPointer>

#include <openssl/crypto.h>

namespace app {

namespace {

using namespace std::chrono_literals;

// Answers of the authentication service are small: a user, or a session with its user.
constexpr qint64 maximumAuthAnswerBytes = 1024 * 1024;
// A session is refreshed this long before its access token expires, and requests made within
// it refresh first, as the platform's own clients do.
constexpr std::chrono::milliseconds refreshMargin = 90s;
// The least time between two refreshes the client starts by itself, and the wait before it tries
// again after a refresh got no answer.
constexpr std::chrono::milliseconds refreshTick = 30s;
const QByteArray apiVersion = QByteArrayLiteral("2024-01-01");
// The key under which the platform's clients keep the verifier; the storage keeps its own name.
const QString verifierItem = QStringLiteral("supabase.auth.token-code-verifier");

// Raised locally, before any request is sent; the status 400 is not an answer of the service.
BackendAuthError sessionMissing()
{
    return BackendAuthError(400, QStringLiteral("session_missing"), QStringLiteral("Auth session missing!"));
}

// The body's text in wiped storage; the strings of the body (passwords, tokens) are wiped.
SecureBytes takeJsonBody(OrderedJson& body)
{
    std::string text = body.dump();
    SecureBytes out{QByteArrayView(text)};
    // The dump is one more plain copy of the passwords and tokens. OPENSSL_cleanse is used because
    // a plain memset on a dying buffer may be optimised away.
    OPENSSL_cleanse(text.data(), text.size());
    for (auto& [key, value] : body.items()) {
        wipeJsonString(value);
    }
    return out;
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// The verifier of the code flow: 56 random bytes as lower-case hex.
SecureBytes newVerifier()
{
    // Each byte becomes two characters, high half first: 0xa7 gives "a7", so 56 bytes give a
    // verifier of 112 characters.
    static const char digits[] = "0123456789abcdef";
    const SecureBytes random = secureRandomBytes(56);
    SecureBytes verifier(random.size() * 2);
    for (std::size_t i = 0; i < random.size(); ++i) {
        verifier[2 * i] = static_cast<std::uint8_t>(digits[random[i] >> 4]);
        verifier[2 * i + 1] = static_cast<std::uint8_t>(digits[random[i] & 0x0f]);
    }
    return verifier;
}

// Hashes the verifier's hex text, not the random bytes behind it, since the text is what is
// stored. The 32-byte digest becomes 43 characters of URL-safe base64 once the padding is left
// off.
std::string challengeOf(const SecureBytes& verifier)
{
    const Sha256::Digest digest = Sha256::of(verifier.view());
    return QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size()))
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

OrderedJson withSecurity(OrderedJson body)
{
    body["gotrue_meta_security"] = OrderedJson::object();
    return body;
}

// Accepts both answer shapes: a session with a nested "user" object, or the user itself as the
// whole body. A body without an "id" gives nothing, while a user that cannot be parsed may throw
// FormatException, which acceptSessionAnswer() catches.
std::optional<BackendUser> userOf(const OrderedJson& body)
{
    const auto nested = body.is_object() ? body.find("user") : body.end();
    const OrderedJson& user = nested != body.end() && nested->is_object() ? *nested : body;
    if (!user.is_object() || !user.contains("id")) {
        return std::nullopt;
    }
    return BackendUser::fromJson(user);
}

} // namespace

// A successful (2xx) answer; body stays a JSON null when the service sent no content.
struct BackendAuth::Answer {
    int status = 0;
    OrderedJson body;
};

BackendAuth::BackendAuth(const BackendEndpoint& endpoint, VelmoraSecureAuthStorage& storage, TimerSource& timers, WallClock& clock,
                         QObject* parent)
    : QObject(parent), endpoint_(endpoint), storage_(storage), timers_(timers), clock_(clock), persistQueue_(this)
{
}

BackendAuth::~BackendAuth() = default;

std::int64_t BackendAuth::nowMilliseconds() const
{
    return clock_.microsecondsSinceEpoch() / 1000;
}

std::optional<QString> BackendAuth::currentUserId() const
{
    if (!session_) {
        return std::nullopt;
    }
    return session_->user.id;
}

// expiresAt is in seconds and the clock in milliseconds. With expiresAt 1000 and the clock at
// 910000 exactly 90000 remain and the session still counts as fresh; one millisecond later it is
// expiring.
bool BackendAuth::isExpiring(const BackendSession& session) const
{
    return session.expiresAt * 1000 - nowMilliseconds() < refreshMargin.count();
}

// Queued, so listeners run from the event loop and never in the middle of a session change. By
// then the session may have changed again: the event tells what happened, not what the state is
// now.
void BackendAuth::announce(BackendAuthEvent event)
{
    QMetaObject::invokeMethod(this, [this, event] { emit authStateChanged(event); }, Qt::QueuedConnection);
}

void BackendAuth::scheduleRefresh(std::chrono::milliseconds delay)
{
    // A timer's delay is an int of milliseconds: a far expiry is looked at again within a day.
    refreshTimer_ = timers_.start(std::min(delay, std::chrono::milliseconds(24h)), [this] {
        // A QCoro task starts at once and runs on after its handle is dropped. autoRefresh()
        // catches its own failures because nobody awaits it here.
        auto task = autoRefresh();
        Q_UNUSED(task);
    });
}

// Replaces the session in memory only; callers follow it with persist(). A null session leaves no
// refresh timer running.
void BackendAuth::setSession(std::optional<BackendSession> session, BackendAuthEvent event)
{
    ++generation_;
    session_ = std::move(session);
    refreshTimer_.reset();
    if (session_) {
        // A token valid for 3600 s is refreshed after 3510 s. One valid for 100 s would be due in
        // 10 s, and refreshTick raises that to 30 s, so short-lived tokens cannot cause a tight
        // loop of refreshes.
        const std::int64_t untilMargin = session_->expiresAt * 1000 - refreshMargin.count() - nowMilliseconds();
        scheduleRefresh(std::max(std::chrono::milliseconds(untilMargin), refreshTick));
    }
    announce(event);
}

QCoro::Task<> BackendAuth::persist()
{
    // Whatever the session is when the turn comes is what is stored, so writes finishing out of
    // order can never leave an older session behind.
    const SerialQueue::Turn turn = co_await persistQueue_.enter();
    if (session_) {
        co_await storage_.persistSession(session_->toStored());
    } else {
        co_await storage_.removePersistedSession();
    }
}

// Sends one request and returns only 2xx answers. Everything else becomes a BackendAuthError,
// built by fromTransport() when no answer came and by fromAnswer() when the service refused;
// callers decide by that difference whether a session is kept.
QCoro::Task<BackendAuth::Answer> BackendAuth::call(QByteArray method, QString path, QString query, std::optional<OrderedJson> body,
                                                   const SecureBytes* bearer)
{
    HttpsRequest request;
    request.method = std::move(method);
    request.url = endpoint_.url(QStringLiteral("/auth/v1") + path, query);
    request.headers = endpoint_.credentials(bearer);
    request.headers.append({QByteArrayLiteral("X-Supabase-Api-Version"), apiVersion});
    std::unique_ptr<SecureBodyDevice> device;
    if (body) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json;charset=UTF-8")});
        // The request holds only a raw pointer to the device, so the device has to outlive the
        // fetch below.
        device = std::make_unique<SecureBodyDevice>(takeJsonBody(*body));
        request.body = device.get();
    }
    HttpsBodyResponse response;
    std::optional<QString> transportFailure;
    try {
        response = co_await endpoint_.transport().fetch(std::move(request), maximumAuthAnswerBytes);
    } catch (const NetworkException& failure) {
        transportFailure = failure.message();
    }
    if (transportFailure) {
        throw BackendAuthError::fromTransport(*transportFailure);
    }
    const int status = response.head.status;
    if (status < 200 || status > 299) {
        throw BackendAuthError::fromAnswer(status, response.head.headers, response.body.view());
    }
    Answer answer{status, OrderedJson()};
    if (!response.body.empty()) {
        try {
            answer.body = parseStrictJson(response.body.view());
        } catch (const FormatException&) {
            throw BackendAuthError(status, std::nullopt, QStringLiteral("The authentication service's answer is not readable."));
        }
    }
    co_return answer;
}

// Some answers carry a user but no session, as when a sign-up still awaits confirmation; the
// current session is then left untouched. A user that cannot be read leaves result.user unset
// without failing the sign-in.
QCoro::Task<BackendAuthResult> BackendAuth::acceptSessionAnswer(Answer answer)
{
    BackendAuthResult result;
    std::optional<BackendSession> session = BackendSession::takeFromAnswer(answer.body, nowMilliseconds() / 1000);
    try {
        result.user = userOf(answer.body);
    } catch (const FormatException&) {
    }
    if (session) {
        // Memory comes first: if persist() throws, the caller sees the failure but the new session
        // is already in use.
        setSession(std::move(session), BackendAuthEvent::signedIn);
        result.session = true;
        co_await persist();
    }
    co_return result;
}

QCoro::Task<> BackendAuth::initialize()
{
    co_await storage_.initialize();
    std::optional<SecureBytes> stored = co_await storage_.accessToken();
    std::optional<BackendSession> restored;
    if (stored) {
        try {
            restored = BackendSession::fromStored(stored->view());
        } catch (const FormatException&) {
        }
        if (!restored) {
            // An unreadable item is deleted, so the next start does not stumble over it again.
            co_await storage_.removePersistedSession();
        }
    }
    if (restored) {
        // Set directly rather than through setSession(), because a restored session is announced
        // as initialSession and its refresh is planned below.
        ++generation_;
        session_ = std::move(restored);
    }
    // Announced with or without a session, and before any refresh, so listeners need not wait for
    // the network at start.
    announce(BackendAuthEvent::initialSession);
    if (!session_) {
        co_return;
    }
    if (!isExpiring(*session_)) {
        scheduleRefresh(std::chrono::milliseconds(session_->expiresAt * 1000 - refreshMargin.count() - nowMilliseconds()));
        co_return;
    }
    bool retry = false;
    try {
        co_await refreshSession();
    } catch (const BackendAuthError& error) {
        // A refused session is gone already; one that got no answer is kept for a later try.
        retry = error.isRetryableFetch();
    }
    if (retry && session_) {
        scheduleRefresh(refreshTick);
    }
}

QCoro::Task<> BackendAuth::refreshSession() { return refreshFlight_.join([this] { return runRefresh(); }); }

// Exchanges the refresh token for a new session. A refusal signs the user out, while a retryable
// failure keeps the session; both are rethrown to the caller.
QCoro::Task<> BackendAuth::runRefresh()
{
    QPointer<BackendAuth> self(this);
    if (!session_) {
        throw sessionMissing();
    }
    // Sign-in and sign-out both advance generation_, so a changed value after the wait means this
    // refresh token's session was replaced.
    const quint64 generation = generation_;
    OrderedJson body{{"refresh_token", std::string(reinterpret_cast<const char*>(session_->refreshToken.data()), session_->refreshToken.size())}};
    std::optional<Answer> answer;
    // C++ allows no co_await inside a catch handler, so the failure is carried out of it and
    // rethrown after persist().
    std::exception_ptr failure;
    bool refused = false;
    try {
        answer = co_await call(QByteArrayLiteral("POST"), QStringLiteral("/token"), QStringLiteral("grant_type=refresh_token"), std::move(body), nullptr);
    } catch (const BackendAuthError& error) {
        failure = std::current_exception();
        refused = !error.isRetryableFetch();
    }
    // self is tested first: if the object was destroyed during the wait, generation_ must not be
    // read.
    if (!self || generation_ != generation) {
        // Signed out or signed in again meanwhile: this answer concerns a session that is gone.
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    std::optional<BackendSession> session;
    if (answer) {
        session = BackendSession::takeFromAnswer(answer->body, nowMilliseconds() / 1000);
        // A 2xx answer without a session counts as a refusal too, and ends the current session.
        if (!session) {
            failure = std::make_exception_ptr(BackendAuthError(answer->status, std::nullopt, QStringLiteral("The refresh answer holds no session.")));
            refused = true;
        }
    }
    if (refused) {
        setSession(std::nullopt, BackendAuthEvent::signedOut);
        co_await persist();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    setSession(std::move(session), BackendAuthEvent::tokenRefreshed);
    co_await persist();
}

// The timer's refresh. Success plans the next one through setSession(), a refusal has already
// cleared the session, and only a retryable failure is tried again, after 30 s.
QCoro::Task<> BackendAuth::autoRefresh()
{
    QPointer<BackendAuth> self(this);
    bool retry = false;
    try {
        co_await refreshSession();
    } catch (const BackendAuthError& error) {
        retry = error.isRetryableFetch();
    } catch (...) {
        // A keyring failure while storing the new session: the session itself is in place.
    }
    if (self && retry && session_) {
        scheduleRefresh(refreshTick);
    }
}

QCoro::Task<std::optional<SecureBytes>> BackendAuth::accessTokenForRequest()
{
    if (!session_) {
        co_return std::nullopt;
    }
    if (isExpiring(*session_)) {
        // A failed refresh throws, even if the old token still had some of its last 90 s left.
        co_await refreshSession();
    }
    // Checked again because a sign-out during the wait makes runRefresh() return without an error
    // and without a session.
    if (!session_) {
        co_return std::nullopt;
    }
    // A copy of its own, so the request's token stays intact when the session is replaced
    // meanwhile.
    co_return session_->accessToken.clone();
}

QCoro::Task<SecureBytes> BackendAuth::requireAccessToken()
{
    std::optional<SecureBytes> token = co_await accessTokenForRequest();
    if (!token) {
        throw sessionMissing();
    }
    co_return std::move(*token);
}

QCoro::Task<BackendAuthResult> BackendAuth::signUp(QString email, QString password, OrderedJson data)
{
    SecureBytes verifier = newVerifier();
    // Computed before the verifier is moved into storage on the next line. Only the challenge
    // travels with the sign-up; the verifier stays on the device.
    const std::string challenge = challengeOf(verifier);
    co_await storage_.setItem(verifierItem, std::move(verifier));
    OrderedJson body = withSecurity({{"email", utf8(email)}, {"password", utf8(password)}, {"data", std::move(data)}});
    body["code_challenge"] = challenge;
    body["code_challenge_method"] = "s256";
    Answer answer = co_await call(QByteArrayLiteral("POST"), QStringLiteral("/signup"), {}, std::move(body), nullptr);
    co_return co_await acceptSessionAnswer(std::move(answer));
}

QCoro::Task<BackendAuthResult> BackendAuth::signInWithPassword(QString email, QString password)
{
    OrderedJson body = withSecurity({{"email", utf8(email)}, {"password", utf8(password)}});
    Answer answer = co_await call(QByteArrayLiteral("POST"), QStringLiteral("/token"), QStringLiteral("grant_type=password"), std::move(body), nullptr);
    co_return co_await acceptSessionAnswer(std::move(answer));
}

// A correct code signs the user in: the answer's session replaces the current one and is announced
// as signedIn.
QCoro::Task<BackendAuthResult> BackendAuth::verifyRecovery(QString email, QString code)
{
    OrderedJson body = withSecurity({{"email", utf8(email)}, {"token", utf8(code)}, {"type", "recovery"}});
    Answer answer = co_await call(QByteArrayLiteral("POST"), QStringLiteral("/verify"), {}, std::move(body), nullptr);
    co_return co_await acceptSessionAnswer(std::move(answer));
}

QCoro::Task<> BackendAuth::resetPasswordForEmail(QString email)
{
    OrderedJson body = withSecurity({{"email", utf8(email)}});
    co_await call(QByteArrayLiteral("POST"), QStringLiteral("/recover"), {}, std::move(body), nullptr);
}

QCoro::Task<> BackendAuth::resend(QString email)
{
    OrderedJson body = withSecurity({{"email", utf8(email)}, {"type", "signup"}});
    co_await call(QByteArrayLiteral("POST"), QStringLiteral("/resend"), {}, std::move(body), nullptr);
}

QCoro::Task<BackendUser> BackendAuth::getUser()
{
    const SecureBytes token = co_await requireAccessToken();
    // Read after requireAccessToken(), whose own refresh may advance generation_; read earlier, it
    // would make the current session look replaced.
    const quint64 generation = generation_;
    std::optional<Answer> answer;
    std::exception_ptr failure;
    bool revoked = false;
    try {
        answer = co_await call(QByteArrayLiteral("GET"), QStringLiteral("/user"), {}, std::nullopt, &token);
    } catch (const BackendAuthError& error) {
        failure = std::current_exception();
        revoked = error.isRevokedSession();
    }
    // Ends only the session whose token was sent, not one that a sign-in put in place during the
    // wait.
    if (revoked && session_ && generation_ == generation) {
        setSession(std::nullopt, BackendAuthEvent::signedOut);
        co_await persist();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    std::optional<BackendUser> user = userOf(answer->body);
    if (!user) {
        throw BackendAuthError(answer->status, std::nullopt, QStringLiteral("The answer holds no user."));
    }
    co_return std::move(*user);
}

QCoro::Task<BackendUser> BackendAuth::updateUser(BackendUserUpdate update)
{
    const SecureBytes token = co_await requireAccessToken();
    const quint64 generation = generation_;
    // Only the fields that are set are sent, so an update of the metadata alone carries no
    // password member.
    OrderedJson body = OrderedJson::object();
    if (update.password) {
        body["password"] = utf8(*update.password);
    }
    if (update.currentPassword) {
        body["current_password"] = utf8(*update.currentPassword);
    }
    if (update.data) {
        body["data"] = std::move(*update.data);
    }
    const Answer answer = co_await call(QByteArrayLiteral("PUT"), QStringLiteral("/user"), {}, std::move(body), &token);
    std::optional<BackendUser> user = userOf(answer.body);
    if (!user) {
        throw BackendAuthError(answer.status, std::nullopt, QStringLiteral("The answer holds no user."));
    }
    // The tokens stay the same, so the user is changed in place, without a new generation or
    // refresh timer. The id check keeps one account's data out of another's session.
    if (session_ && generation_ == generation && session_->user.id == user->id) {
        session_->user = *user;
        announce(BackendAuthEvent::userUpdated);
        co_await persist();
    }
    co_return std::move(*user);
}

QCoro::Task<> BackendAuth::signOut()
{
    std::optional<BackendAuthError> serverFailure;
    if (session_) {
        // Copied because session_ may be replaced or cleared while the request is under way.
        const SecureBytes token = session_->accessToken.clone();
        try {
            co_await call(QByteArrayLiteral("POST"), QStringLiteral("/logout"), QStringLiteral("scope=local"), std::nullopt, &token);
        } catch (const BackendAuthError& error) {
            // An unknown user, an expired token or an ended session: there is nothing left to end.
            const bool gone = !error.isTransportFailure() && (error.status() == 401 || error.status() == 403 || error.status() == 404);
            if (!gone) {
                serverFailure = error;
            }
        }
    }
    // Runs even when the service could not be reached: the device is signed out first and the
    // failure is thrown last. The new generation also makes a refresh still in flight drop its
    // answer.
    setSession(std::nullopt, BackendAuthEvent::signedOut);
    co_await persist();
    co_await storage_.removeItem(verifierItem);
    if (serverFailure) {
        throw *serverFailure;
    }
}

} // namespace app
