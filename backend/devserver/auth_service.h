#pragma once

#include "guess_throttle.h"
#include "http_types.h"
#include "server_context.h"

#include <QJsonObject>
#include <optional>

namespace backend {

// The sign-in service under /auth/v1/: sign-up with confirmation codes, password and refresh
// token grants, the user, recovery, resend, verify and logout. Passwords are bcrypt hashes;
// refresh tokens and one-time codes are stored as SHA-256 and compared in constant time; mail
// goes to the outbox table only. Sign-up and recovery never reveal whether an address exists.
class AuthService {
public:
    explicit AuthService(ServerContext& context) : context_(context) {}

    // `route` is the path after "/auth/v1".
    HttpReply handle(const HttpRequest& request, const QString& route);

    // The verified claims of a request's access token with a live session, or the error reply the
    // platform gives (bad token, expired, revoked session).
    QJsonObject authenticatedClaims(const HttpRequest& request);

private:
    HttpReply signUp(const HttpRequest& request);
    HttpReply token(const HttpRequest& request);
    HttpReply passwordGrant(const HttpRequest& request, const QJsonObject& body);
    HttpReply refreshGrant(const HttpRequest& request, const QJsonObject& body);
    HttpReply getUser(const HttpRequest& request);
    HttpReply updateUser(const HttpRequest& request);
    HttpReply recover(const HttpRequest& request);
    HttpReply resend(const HttpRequest& request);
    HttpReply verify(const HttpRequest& request);
    HttpReply logout(const HttpRequest& request);

    [[nodiscard]] HttpError error(const HttpRequest& request, int status, const QString& code, const QString& message,
                                  const QJsonObject& extra = {}, HeaderList headers = {}) const;
    [[nodiscard]] HttpReply ok(const HttpRequest& request, const QJsonObject& body, int status = 200) const;
    QJsonObject body(const HttpRequest& request) const;
    void checkRateLimit(const HttpRequest& request, const QString& email, bool sendsEmail) const;
    void checkPasswordStrength(const HttpRequest& request, const QString& password) const;
    // Wrong passwords are slowed per network address and per account: 429 with Retry-After while
    // either has guessed too often.
    void checkPasswordGuesses(const HttpRequest& request, const QString& email) const;
    void recordWrongPassword(const HttpRequest& request, const QString& email);

    QJsonObject userJson(const QString& userId) const;
    QJsonObject fakeUserJson(const QString& email, const QJsonObject& metadata) const;
    QJsonObject newSession(const QString& userId);
    QJsonObject sessionJson(const QString& userId, const QString& sessionId, const QString& refreshToken) const;
    bool passwordMatches(const QString& userId, const QString& password) const;
    void sendCode(const QString& userId, const QString& email, const QString& kind);

    ServerContext& context_;
    GuessThrottle addressGuesses_{30, 10};
    GuessThrottle accountGuesses_{10, 30};
};

} // namespace backend
