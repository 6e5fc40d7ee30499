#pragma once

#include "palvex_pdf/account/platform/backend/backend_endpoint.h"
#include "palvex_pdf/account/platform/backend/backend_session.h"
#include "palvex_pdf/core/serial_queue.h"
#include "palvex_pdf/core/single_flight.h"
#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/core/wall_clock.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace app {

class VelmoraSecureAuthStorage;

enum class BackendAuthEvent { initialSession, signedIn, tokenRefreshed, userUpdated, signedOut };

// What a sign-up, sign-in or code verification answered: the user, and whether it opened a
// session (then the client's current session).
struct BackendAuthResult {
    std::optional<BackendUser> user;
    bool session = false;
};

// The fields of the signed-in user to change; what is not set stays.
struct BackendUserUpdate {
    std::optional<QString> password;
    // Required by the service for a password change of a recently unverified session.
    std::optional<QString> currentPassword;
    // Top-level keys of the user metadata to set (a key given null is removed).
    std::optional<OrderedJson> data;
};

// The e-mail-and-password authentication of the backend client, and the one session it holds.
//
// The session is kept in the keyring through VelmoraSecureAuthStorage and nowhere else. It is
// restored by `initialize`, refreshed shortly before its access token expires (one refresh at a
// time, whoever asks), and dropped when the service refuses it: a refresh that fails for any
// reason but a missing answer or a failure of the service itself removes the session, and so
// does a user lookup that the service answers as a revoked session.
//
// Every change of the session is announced on `authStateChanged`, always from the event loop
// after the code that caused it has run; nothing is replayed to a late listener, which reads
// `currentSession` instead. Every failure of the service is a BackendAuthError; keyring failures
// pass unchanged.
class BackendAuth : public QObject {
    Q_OBJECT
public:
    BackendAuth(const BackendEndpoint& endpoint, VelmoraSecureAuthStorage& storage, TimerSource& timers, WallClock& clock,
                QObject* parent = nullptr);
    ~BackendAuth() override;

    // Restores the stored session (refreshing it when it is about to expire) and announces
    // `initialSession`, with or without a session.
    QCoro::Task<> initialize();

    [[nodiscard]] const BackendSession* currentSession() const { return session_ ? &*session_ : nullptr; }
    [[nodiscard]] std::optional<QString> currentUserId() const;
    // The access token expires within the refresh margin, or has expired.
    [[nodiscard]] bool isExpiring(const BackendSession& session) const;

    // Registers the address, starting a code-verifier flow (the verifier is stored before the
    // request is sent). `data` is the user metadata; no redirect address is sent.
    QCoro::Task<BackendAuthResult> signUp(QString email, QString password, OrderedJson data);
    QCoro::Task<BackendAuthResult> signInWithPassword(QString email, QString password);
    // A new session for the current one. Concurrent callers share one request.
    QCoro::Task<> refreshSession();
    // The user of the current session, asked of the service.
    QCoro::Task<BackendUser> getUser();
    QCoro::Task<BackendUser> updateUser(BackendUserUpdate update);
    // Mails a recovery code when the address has an account; answers alike when it has none.
    QCoro::Task<> resetPasswordForEmail(QString email);
    // Mails the sign-up confirmation again.
    QCoro::Task<> resend(QString email);
    // Exchanges a recovery code for a session.
    QCoro::Task<BackendAuthResult> verifyRecovery(QString email, QString code);
    // Ends this device's session: the service is told, and the session and the code verifier are
    // removed here whatever it answers. A failure of the service other than an unknown or
    // already ended session is thrown after the local removal.
    QCoro::Task<> signOut();

    // The bearer token for a request: the current session's, refreshed first when it expires
    // soon; none when signed out.
    QCoro::Task<std::optional<SecureBytes>> accessTokenForRequest();

signals:
    void authStateChanged(app::BackendAuthEvent event);

private:
    struct Answer;

    QCoro::Task<Answer> call(QByteArray method, QString path, QString query, std::optional<OrderedJson> body, const SecureBytes* bearer);
    QCoro::Task<> runRefresh();
    QCoro::Task<> autoRefresh();
    QCoro::Task<BackendAuthResult> acceptSessionAnswer(Answer answer);
    QCoro::Task<SecureBytes> requireAccessToken();
    void setSession(std::optional<BackendSession> session, BackendAuthEvent event);
    void scheduleRefresh(std::chrono::milliseconds delay);
    void announce(BackendAuthEvent event);
    QCoro::Task<> persist();
    [[nodiscard]] std::int64_t nowMilliseconds() const;

    BackendEndpoint endpoint_;
    VelmoraSecureAuthStorage& storage_;
    TimerSource& timers_;
    WallClock& clock_;
    std::optional<BackendSession> session_;
    // Raised by every change of the session, so that an answer that arrives after another
    // change does not overwrite it.
    quint64 generation_ = 0;
    SingleFlight refreshFlight_;
    std::unique_ptr<TimerHandle> refreshTimer_;
    SerialQueue persistQueue_;
};

} // namespace app

Q_DECLARE_METATYPE(app::BackendAuthEvent)
