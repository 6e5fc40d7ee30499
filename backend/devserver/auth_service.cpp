/*
 * Answers the sign-up, token, user, recovery, verification and logout requests of an e-mail and
 * password auth API, with its state in the auth schema of the database. handle picks a handler
 * from a fixed table; the handler reads the request, applies its limits and checks, and then
 * touches the tables. Refusals are thrown as HttpError, mostly built by error, and successes
 * return through ok. sendCode stores the one-time code that verify consumes, and newSession and
 * refreshGrant store a refresh token before sessionJson signs the matching access token. An access
 * token names a session row, so deleting that row is what ends a login before the token expires.
 */
#include "auth_service.h"

#include "secure_random.h"
#include "sql.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace backend {

namespace {

// Sent back only to clients that send the version header themselves, and the same whichever
// version they name.
const QString apiVersion = QStringLiteral("2024-01-01");
// In seconds. sessionJson uses it unless the token_lifetime switch of the address holds a number.
constexpr int defaultTokenLifetime = 3600;
// In seconds. sendCode uses it unless the otp_lifetime switch of the address holds a number.
constexpr int defaultCodeLifetime = 3600;
// A rotated refresh token presented again within this many seconds is a concurrent refresh of
// the same device rather than a stolen copy.
constexpr int refreshReuseGraceSeconds = 10;
// Wrong codes that void the live code of an address.
constexpr int maximumCodeAttempts = 10;
// Counted in UTF-16 units of the QString, while the maximum below is counted in UTF-8 bytes.
constexpr int minimumPasswordLength = 6;
// bcrypt reads at most 72 bytes; longer passwords would be cut silently.
constexpr int maximumPasswordBytes = 72;

// Malformed text, or JSON that is not an object, comes out as an empty object, so the metadata
// fields of a user reply are objects in every case.
QJsonObject parseObject(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QString nowIso()
{
    // The three millisecond digits are padded with a literal 000 to look like microseconds: 5 ms
    // prints as .005000Z. The Z is literal text too and converts nothing, so the time must already
    // be in UTC.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000Z"));
}

bool plausibleEmail(const QString& email)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    // indexOf gives -1 without an @ and 0 when nothing stands before it, so at <= 0 covers both. A
    // first and last position that differ mean more than one @.
    if (email.size() > 255 || at <= 0 || at != email.lastIndexOf(QLatin1Char('@')) || at == email.size() - 1 ||
        !email.mid(at + 1).contains(QLatin1Char('.')) || email.endsWith(QLatin1Char('.'))) {
        return false;
    }
    // The address has been trimmed by normalizedEmail, so white space found here lies inside it.
    for (const QChar c : email) {
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return false;
        }
    }
    return true;
}

QString normalizedEmail(const QJsonObject& body)
{
    return body.value(QStringLiteral("email")).toString().trimmed().toLower();
}

QJsonObject identityJson(const QString& userId, const QString& email, const QString& created, const QString& lastSignIn,
                         bool confirmed)
{
    // identity_id is drawn anew on each call and stored nowhere, so two replies about one user
    // differ in it. A user who has never signed in gets the creation time as last_sign_in_at.
    return QJsonObject{
        {QStringLiteral("identity_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("id"), userId},
        {QStringLiteral("user_id"), userId},
        {QStringLiteral("identity_data"),
         QJsonObject{{QStringLiteral("email"), email},
                     {QStringLiteral("email_verified"), confirmed},
                     {QStringLiteral("phone_verified"), false},
                     {QStringLiteral("sub"), userId}}},
        {QStringLiteral("provider"), QStringLiteral("email")},
        {QStringLiteral("last_sign_in_at"), lastSignIn.isEmpty() ? created : lastSignIn},
        {QStringLiteral("created_at"), created},
        {QStringLiteral("updated_at"), created},
        {QStringLiteral("email"), email},
    };
}

} // namespace

// Finds the address a request belongs to, first from a valid bearer token and then from a JSON
// body. It does not throw: a request with neither gives an empty string. The result is in lower
// case, the form in which addresses are stored.
QString requestScope(const ServerContext& context, const HttpRequest& request)
{
    const QByteArray token = request.bearerToken();
    if (!token.isEmpty()) {
        // A token that fails verification is no error here; the body is tried next.
        const auto verified = context.signer.verify(token, ServerContext::nowSeconds());
        if (verified.claims) {
            return verified.claims->value(QStringLiteral("email")).toString().toLower();
        }
    }
    // Bodies of 65536 bytes or more are not parsed just to find an address. The prefix test lets
    // parameters follow the type, as in "application/json; charset=utf-8".
    if (request.body.size() < 65536 && request.header("content-type").startsWith("application/json")) {
        return QJsonDocument::fromJson(request.body).object().value(QStringLiteral("email")).toString().trimmed().toLower();
    }
    return {};
}

// Builds the error but leaves the throw to the caller, so that the end of the path is visible
// where it happens. Fields in extra go out in both shapes, but code, message, error_code and msg
// are inserted after them and replace an entry of the same name.
HttpError AuthService::error(const HttpRequest& request, int status, const QString& code, const QString& message,
                             const QJsonObject& extra, HeaderList headers) const
{
    QJsonObject body = extra;
    // The header selects the shape. A bad body gives code "bad_json" with message to clients that
    // send it, and code 400, error_code "bad_json" and msg to the others, so code is a string in
    // one shape and a number in the other.
    if (!request.header("x-supabase-api-version").isEmpty()) {
        headers.append({QByteArrayLiteral("x-supabase-api-version"), apiVersion.toLatin1()});
        body.insert(QStringLiteral("code"), code);
        body.insert(QStringLiteral("message"), message);
    } else {
        body.insert(QStringLiteral("code"), status);
        body.insert(QStringLiteral("error_code"), code);
        body.insert(QStringLiteral("msg"), message);
    }
    return HttpError(HttpReply::json(status, body, headers));
}

// Unlike in error, the version header does not change the body of a success; it is only answered
// with the same header.
HttpReply AuthService::ok(const HttpRequest& request, const QJsonObject& body, int status) const
{
    HeaderList headers;
    if (!request.header("x-supabase-api-version").isEmpty()) {
        headers.append({QByteArrayLiteral("x-supabase-api-version"), apiVersion.toLatin1()});
    }
    return HttpReply::json(status, body, headers);
}

// Gives a handler its input or ends the request with 400. An empty body is a parse error, and a
// valid document such as [] is refused for not being an object. Single fields are not checked
// here: a missing one reads as an empty value in the handlers.
QJsonObject AuthService::body(const HttpRequest& request) const
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        throw error(request, 400, QStringLiteral("bad_json"), QStringLiteral("Could not parse request body as JSON"));
    }
    return document.object();
}

// Nothing is counted here: the limit is whatever the rate_limit switch of the address says.
// "request" refuses each handler that calls this, "email" only those that pass sendsEmail, so a
// password sign-in still works while a recovery mail is refused.
void AuthService::checkRateLimit(const HttpRequest& request, const QString& email, bool sendsEmail) const
{
    const QString limit = context_.switches.value(email, QStringLiteral("rate_limit")).toString();
    if (limit == QStringLiteral("request")) {
        throw error(request, 429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Request rate limit reached"));
    }
    if (limit == QStringLiteral("email") && sendsEmail) {
        throw error(request, 429, QStringLiteral("over_email_send_rate_limit"), QStringLiteral("Email rate limit exceeded"));
    }
}

namespace {

QString addressKey(const QHostAddress& peer)
{
    bool v4 = false;
    const quint32 address = peer.toIPv4Address(&v4);
    return v4 ? QHostAddress(address).toString() : peer.toString();
}

} // namespace

// Must run before the password is compared, so that a blocked caller learns nothing about the
// guess. It only reads the counters; recordWrongPassword fills them.
void AuthService::checkPasswordGuesses(const HttpRequest& request, const QString& email) const
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The longer wait decides: 0 for the peer and 12 for the account refuses the request with
    // Retry-After: 12. The clock passed in is in milliseconds, while the result goes out unchanged
    // in a header that HTTP reads as seconds.
    const qint64 wait = std::max(addressGuesses_.retryAfter(addressKey(request.peer), now), accountGuesses_.retryAfter(email, now));
    if (wait > 0) {
        throw error(request, 429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Request rate limit reached"), {},
                    {{QByteArrayLiteral("Retry-After"), QByteArray::number(wait)}});
    }
}

// One wrong password counts twice, against the peer and against the account, so that neither one
// peer trying many accounts nor many peers trying one account stays uncounted. The keys must match
// those in checkPasswordGuesses.
void AuthService::recordWrongPassword(const HttpRequest& request, const QString& email)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    addressGuesses_.recordWrong(addressKey(request.peer), now);
    accountGuesses_.recordWrong(email, now);
}

void AuthService::checkPasswordStrength(const HttpRequest& request, const QString& password) const
{
    // The reasons list lets a client tell why the password is weak without reading the message.
    if (password.size() < minimumPasswordLength) {
        throw error(request, 422, QStringLiteral("weak_password"),
                    QStringLiteral("Password should be at least %1 characters.").arg(minimumPasswordLength),
                    QJsonObject{{QStringLiteral("weak_password"),
                                 QJsonObject{{QStringLiteral("reasons"), QJsonArray{QStringLiteral("length")}}}}});
    }
    // Measured after encoding, because bcrypt works on bytes: 40 times "é" is 40 units but 80
    // bytes and is refused, while 72 plain ASCII letters pass.
    if (password.toUtf8().size() > maximumPasswordBytes) {
        throw error(request, 422, QStringLiteral("validation_failed"),
                    QStringLiteral("Password cannot be longer than %1 characters").arg(maximumPasswordBytes));
    }
}

// Finds the handler by path and method together. What a handler throws passes through to the
// caller of this method.
HttpReply AuthService::handle(const HttpRequest& request, const QString& route)
{
    // One row of the routing table. The member pointer is why each handler needs the same
    // signature, and why the call below goes through this.
    struct Route {
        const char* method;
        const char* path;
        HttpReply (AuthService::*handler)(const HttpRequest&);
    };
    static const Route routes[] = {
        {"POST", "/signup", &AuthService::signUp},   {"POST", "/token", &AuthService::token},
        {"GET", "/user", &AuthService::getUser},     {"PUT", "/user", &AuthService::updateUser},
        {"POST", "/recover", &AuthService::recover}, {"POST", "/resend", &AuthService::resend},
        {"POST", "/verify", &AuthService::verify},   {"POST", "/logout", &AuthService::logout},
    };
    if (route == QStringLiteral("/health") && request.method == "GET") {
        return ok(request, QJsonObject{{QStringLiteral("name"), QStringLiteral("velmora-devserver")}});
    }
    // A known path with another method matches no row, so GET /token ends in the 404 below just as
    // an unknown path does.
    for (const Route& candidate : routes) {
        if (route == QLatin1String(candidate.path) && request.method == candidate.method) {
            return (this->*candidate.handler)(request);
        }
    }
    throw error(request, 404, QStringLiteral("validation_failed"), QStringLiteral("Not found"));
}

// Reads the user afresh from the database, so handlers call it after their writes. An unknown id
// gives an empty object, which getUser turns into an error.
QJsonObject AuthService::userJson(const QString& userId) const
{
    // The %1 to %6 marks are filled with fixed column expressions, while the id is bound as a
    // parameter. The row[] indexes below follow the order of this select list, so a new column
    // belongs at its end or the indexes must move with it.
    const SqlRows rows = sqlExec(context_.admin,
                                 QStringLiteral("select id::text, email, %1, %2, %3, %4, raw_app_meta_data::text, raw_user_meta_data::text,"
                                                " %5, %6, is_anonymous from auth.users where id = ?::uuid")
                                     .arg(isoTimestampSql(QStringLiteral("email_confirmed_at")), isoTimestampSql(QStringLiteral("confirmation_sent_at")),
                                          isoTimestampSql(QStringLiteral("recovery_sent_at")), isoTimestampSql(QStringLiteral("last_sign_in_at")),
                                          isoTimestampSql(QStringLiteral("created_at")), isoTimestampSql(QStringLiteral("updated_at"))),
                                 {userId});
    if (rows.isEmpty()) {
        return {};
    }
    const QVariantList& row = rows.rows.front();
    QJsonObject user{
        {QStringLiteral("id"), row[0].toString()},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("email"), row[1].toString()},
        {QStringLiteral("phone"), QString()},
        {QStringLiteral("app_metadata"), parseObject(row[6].toString())},
        {QStringLiteral("user_metadata"), parseObject(row[7].toString())},
        {QStringLiteral("created_at"), row[8].toString()},
        {QStringLiteral("updated_at"), row[9].toString()},
        {QStringLiteral("is_anonymous"), row[10].toBool()},
    };
    // Like the platform, a time that has not happened is left out rather than null.
    const auto setTime = [&user](const char* key, const QVariant& value) {
        if (!value.isNull() && !value.toString().isEmpty()) {
            user.insert(QLatin1String(key), value.toString());
        }
    };
    // Both confirmation fields come from the same column, as the address is the only thing a user
    // can confirm here.
    setTime("email_confirmed_at", row[2]);
    setTime("confirmed_at", row[2]);
    setTime("confirmation_sent_at", row[3]);
    setTime("recovery_sent_at", row[4]);
    setTime("last_sign_in_at", row[5]);
    // The identity is derived from the user row, and a confirmation time that is not null is what
    // makes its address count as verified.
    user.insert(QStringLiteral("identities"),
                QJsonArray{identityJson(row[0].toString(), row[1].toString(), row[8].toString(), row[5].toString(), !row[2].isNull())});
    return user;
}

// What a sign-up for an address that is already confirmed answers: shaped like a new,
// unconfirmed user, so the answer does not tell that the address has an account.
QJsonObject AuthService::fakeUserJson(const QString& email, const QJsonObject& metadata) const
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString now = nowIso();
    // Nothing is stored, and the id belongs to nobody. The fields have to stay in step with what
    // userJson gives for a fresh unconfirmed user: confirmation_sent_at is present, the
    // confirmation and sign-in times are absent. A field added on one side only would tell the two
    // apart.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("email"), email},
        {QStringLiteral("phone"), QString()},
        {QStringLiteral("confirmation_sent_at"), now},
        {QStringLiteral("app_metadata"),
         QJsonObject{{QStringLiteral("provider"), QStringLiteral("email")}, {QStringLiteral("providers"), QJsonArray{QStringLiteral("email")}}}},
        {QStringLiteral("user_metadata"), metadata},
        {QStringLiteral("identities"), QJsonArray{identityJson(id, email, now, QString(), false)}},
        {QStringLiteral("created_at"), now},
        {QStringLiteral("updated_at"), now},
        {QStringLiteral("is_anonymous"), false},
    };
}

// Signs the access token and wraps it with the refresh token and the user. It writes nothing, so
// the caller must have stored the session and the refresh token first.
QJsonObject AuthService::sessionJson(const QString& userId, const QString& sessionId, const QString& refreshToken) const
{
    const QJsonObject user = userJson(userId);
    const QString email = user.value(QStringLiteral("email")).toString();
    const QJsonValue configured = context_.switches.value(email, QStringLiteral("token_lifetime"));
    // isDouble holds for a JSON number of either kind, so a switch set to 60 gives a one-minute
    // token and one set to a string is ignored. With the default, a token issued at 1000 has an
    // exp of 4600.
    const qint64 lifetime = configured.isDouble() ? configured.toInteger() : defaultTokenLifetime;
    const qint64 now = ServerContext::nowSeconds();
    // session_id is what authenticatedClaims looks up and logout deletes by. The metadata is a
    // copy taken now, so a later change reaches the claims only with the next token.
    const QJsonObject claims{
        {QStringLiteral("iss"), context_.origin + QStringLiteral("/auth/v1")},
        {QStringLiteral("sub"), userId},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("exp"), now + lifetime},
        {QStringLiteral("iat"), now},
        {QStringLiteral("email"), email},
        {QStringLiteral("phone"), QString()},
        {QStringLiteral("app_metadata"), user.value(QStringLiteral("app_metadata"))},
        {QStringLiteral("user_metadata"), user.value(QStringLiteral("user_metadata"))},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("aal"), QStringLiteral("aal1")},
        {QStringLiteral("amr"), QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("password")}, {QStringLiteral("timestamp"), now}}}},
        {QStringLiteral("session_id"), sessionId},
        {QStringLiteral("is_anonymous"), false},
    };
    // expires_at is worked out from the same now as the exp claim; a second reading of the clock
    // could make them differ by a second.
    return QJsonObject{
        {QStringLiteral("access_token"), QString::fromLatin1(context_.signer.sign(claims))},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), lifetime},
        {QStringLiteral("expires_at"), now + lifetime},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("user"), user},
    };
}

// Starts a login for a user whose proof the caller has already checked. Session, refresh token and
// sign-in time are written in one transaction, so no session is left without its token. The plain
// refresh token exists only in the reply, as the table gets its hash.
QJsonObject AuthService::newSession(const QString& userId)
{
    const QString refreshToken = randomAlphanumeric(40);
    SqlTransaction transaction(context_.admin);
    const QString sessionId =
        transaction.exec(QStringLiteral("insert into auth.sessions (user_id) values (?::uuid) returning id::text"), {userId}).first().toString();
    transaction.exec(QStringLiteral("insert into auth.refresh_tokens (token_hash, session_id, user_id) values (?, ?::uuid, ?::uuid)"),
                     {sha256Hex(refreshToken.toLatin1()), sessionId, userId});
    // Comes before sessionJson reads the user, so the reply already shows this sign-in. A refresh
    // does not pass here and leaves the time alone.
    transaction.exec(QStringLiteral("update auth.users set last_sign_in_at = now() where id = ?::uuid"), {userId});
    transaction.commit();
    return sessionJson(userId, sessionId, refreshToken);
}

// crypt takes salt and cost from the stored hash, so hashing the given password with it yields the
// same string only for the right one. A null in encrypted_password would make the comparison null,
// which coalesce turns into false. Wrong guesses are not counted here; the caller does that.
bool AuthService::passwordMatches(const QString& userId, const QString& password) const
{
    return sqlExec(context_.admin,
                   QStringLiteral("select coalesce(encrypted_password = extensions.crypt(?, encrypted_password), false)"
                                  " from auth.users where id = ?::uuid"),
                   {password, userId})
        .first()
        .toBool();
}

// Replaces the code of this user and kind and puts it in the outbox. A user has at most one live
// code of each kind, "signup" or "recovery", so asking again makes the earlier mail useless.
void AuthService::sendCode(const QString& userId, const QString& email, const QString& kind)
{
    const QString code = randomDigits(8);
    const QJsonValue configured = context_.switches.value(email, QStringLiteral("otp_lifetime"));
    const qint64 lifetime = configured.isDouble() ? configured.toInteger() : defaultCodeLifetime;
    SqlTransaction transaction(context_.admin);
    // The conflict on user and kind is what replaces the old code. failed_attempts has to go back
    // to 0 with it, or the new code would start with the wrong guesses made against the old one.
    // The expiry uses the database clock, the same one verify compares with.
    transaction.exec(QStringLiteral("insert into auth.one_time_tokens (user_id, token_type, token_hash, expires_at)"
                                    " values (?::uuid, ?, ?, now() + make_interval(secs => ?))"
                                    " on conflict (user_id, token_type) do update"
                                    " set token_hash = excluded.token_hash, expires_at = excluded.expires_at, created_at = now(),"
                                    " failed_attempts = 0"),
                     {userId, kind, sha256Hex(code.toLatin1()), lifetime});
    // The outbox needs the code in plain form, as it cannot be recovered from the hash. Both rows
    // belong to one transaction, so no code is queued that verify could not find.
    transaction.exec(QStringLiteral("insert into auth.outbox (email, kind, token) values (?, ?, ?)"), {email, kind, code});
    transaction.exec(kind == QStringLiteral("recovery") ? QStringLiteral("update auth.users set recovery_sent_at = now() where id = ?::uuid")
                                                        : QStringLiteral("update auth.users set confirmation_sent_at = now() where id = ?::uuid"),
                     {userId});
    transaction.commit();
}

// The outcome depends on the row found for the address. None creates the user, an unconfirmed one
// is taken over with the new password and metadata, and a confirmed one is left untouched and
// answered with fakeUserJson. Only a new user with the auto_confirm switch gets a session at once.
HttpReply AuthService::signUp(const HttpRequest& request)
{
    const QJsonObject input = body(request);
    const QString email = normalizedEmail(input);
    const QString password = input.value(QStringLiteral("password")).toString();
    const QJsonObject metadata = input.value(QStringLiteral("data")).toObject();
    const bool autoConfirm = context_.switches.flag(email, QStringLiteral("auto_confirm"));
    // An automatically confirmed sign-up sends no mail, so the e-mail limit does not apply to it.
    checkRateLimit(request, email, !autoConfirm);
    if (!plausibleEmail(email)) {
        throw error(request, 400, QStringLiteral("email_address_invalid"), QStringLiteral("Unable to validate email address: invalid format"));
    }
    checkPasswordStrength(request, password);
    const QString metadataText = QString::fromUtf8(QJsonDocument(metadata).toJson(QJsonDocument::Compact));

    const SqlRows existing =
        sqlExec(context_.admin, QStringLiteral("select id::text, email_confirmed_at is not null from auth.users where email = ?"), {email});
    if (!existing.isEmpty()) {
        // With auto_confirm a new user would be answered with a session, which the made-up user
        // below could not pass for, so a taken address is refused openly.
        if (autoConfirm) {
            throw error(request, 422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
        }
        const QString userId = existing.first().toString();
        if (existing.value(0, 1).toBool()) {
            // The same bcrypt work as a real sign-up, so the time taken does not tell either.
            sqlExec(context_.admin, QStringLiteral("select extensions.crypt(?, extensions.gen_salt('bf', ?))"), {password, context_.bcryptCost});
            return ok(request, fakeUserJson(email, metadata));
        }
        // Nobody has proved this address yet, so the latest sign-up wins. The new code also voids
        // the one mailed for the earlier attempt.
        sqlExec(context_.admin,
                QStringLiteral("update auth.users set encrypted_password = extensions.crypt(?, extensions.gen_salt('bf', ?)),"
                               " raw_user_meta_data = ?::jsonb, updated_at = now() where id = ?::uuid"),
                {password, context_.bcryptCost, metadataText, userId});
        sendCode(userId, email, QStringLiteral("signup"));
        return ok(request, userJson(userId));
    }
    // The case without an else gives null when auto confirm is off, and a null email_confirmed_at
    // is what marks the address as unconfirmed everywhere else.
    const QString userId =
        sqlExec(context_.admin,
                QStringLiteral("insert into auth.users (email, encrypted_password, raw_user_meta_data, email_confirmed_at)"
                               " values (?, extensions.crypt(?, extensions.gen_salt('bf', ?)), ?::jsonb,"
                               " case when ? then now() end) returning id::text"),
                {email, password, context_.bcryptCost, metadataText, autoConfirm})
            .first()
            .toString();
    // Kept only for a newly created user, since the branches above have already returned. The
    // method falls back to "s256" when the client names none.
    const QString challenge = input.value(QStringLiteral("code_challenge")).toString();
    if (!challenge.isEmpty()) {
        sqlExec(context_.admin,
                QStringLiteral("insert into auth.flow_state (user_id, code_challenge, code_challenge_method) values (?::uuid, ?, ?)"),
                {userId, challenge, input.value(QStringLiteral("code_challenge_method")).toString(QStringLiteral("s256"))});
    }
    // A confirmed user is answered with tokens, the others with the bare user object, so a client
    // can tell from the reply whether a code is still needed.
    if (autoConfirm) {
        return ok(request, newSession(userId));
    }
    sendCode(userId, email, QStringLiteral("signup"));
    return ok(request, userJson(userId));
}

// The grant type comes from the query string, not the body. The body is parsed first, so broken
// JSON is reported as bad_json even with an unknown grant.
HttpReply AuthService::token(const HttpRequest& request)
{
    const QString grant = request.queryValue(QStringLiteral("grant_type"));
    const QJsonObject input = body(request);
    if (grant == QStringLiteral("password")) {
        return passwordGrant(request, input);
    }
    if (grant == QStringLiteral("refresh_token")) {
        return refreshGrant(request, input);
    }
    throw error(request, 400, QStringLiteral("validation_failed"), QStringLiteral("unsupported_grant_type"));
}

// Signs in with address and password. The limits come before the comparison, and the unconfirmed
// answer comes after it, so only someone who knows the password learns that the account waits for
// confirmation.
HttpReply AuthService::passwordGrant(const HttpRequest& request, const QJsonObject& input)
{
    const QString email = normalizedEmail(input);
    const QString password = input.value(QStringLiteral("password")).toString();
    checkRateLimit(request, email, false);
    checkPasswordGuesses(request, email);
    // The comparison is done inside the database, so the stored hash is not fetched.
    const SqlRows rows = sqlExec(context_.admin,
                                 QStringLiteral("select id::text, email_confirmed_at is not null,"
                                                " coalesce(encrypted_password = extensions.crypt(?, encrypted_password), false)"
                                                " from auth.users where email = ?"),
                                 {password, email});
    // Without a row there was no hash to compare with, and the quick answer would tell that the
    // address is unknown. One hash at the configured cost takes up that time.
    if (rows.isEmpty()) {
        sqlExec(context_.admin, QStringLiteral("select extensions.crypt(?, extensions.gen_salt('bf', ?))"), {password, context_.bcryptCost});
    }
    // An unknown address and a wrong password get the same answer and are both counted. The test
    // for an empty result must stand first, as the second one reads row 0.
    if (rows.isEmpty() || !rows.value(0, 2).toBool()) {
        recordWrongPassword(request, email);
        throw error(request, 400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
    }
    if (!rows.value(0, 1).toBool()) {
        throw error(request, 400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
    }
    return ok(request, newSession(rows.first().toString()));
}

// Trades a refresh token for a new one of the same session. A token rotated earlier still works
// within the grace period, which runs from the first rotation because the update keeps an existing
// revoked_at: rotated at second 0 and presented at 8, it succeeds, but at 12 it ends the session.
HttpReply AuthService::refreshGrant(const HttpRequest& request, const QJsonObject& input)
{
    const QString presented = input.value(QStringLiteral("refresh_token")).toString();
    checkRateLimit(request, {}, false);
    const QString newToken = randomAlphanumeric(40);
    SqlTransaction transaction(context_.admin);
    // The row lock makes two refreshes with one token run one after the other, so the second sees
    // the token as revoked. The last column is true for a token revoked 4 seconds ago, and false
    // for one revoked 30 seconds ago or not at all.
    const SqlRows rows = transaction.exec(QStringLiteral("select id, revoked, session_id::text, user_id::text,"
                                                         " coalesce(revoked_at > now() - make_interval(secs => ?), false)"
                                                         " from auth.refresh_tokens where token_hash = ? for update"),
                                          {refreshReuseGraceSeconds, sha256Hex(presented.toUtf8())});
    if (presented.isEmpty() || rows.isEmpty()) {
        throw error(request, 400, QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    }
    const QString sessionId = rows.value(0, 2).toString();
    const QString userId = rows.value(0, 3).toString();
    if (rows.value(0, 1).toBool() && !rows.value(0, 4).toBool()) {
        // Presented again long after it was rotated: someone else holds a copy of the chain, so
        // the whole session ends, the newer tokens with it.
        transaction.exec(QStringLiteral("delete from auth.sessions where id = ?::uuid"), {sessionId});
        // The commit has to come before the throw, or the deletion would not last. sessionsEnded
        // follows it, so whoever is told finds the rows already gone.
        transaction.commit();
        context_.sessionsEnded();
        throw error(request, 400, QStringLiteral("refresh_token_already_used"), QStringLiteral("Invalid Refresh Token: Already Used"));
    }
    // A token rotated moments ago is the same device refreshing twice at once: it gets a token
    // of its own and the session goes on.
    transaction.exec(QStringLiteral("update auth.refresh_tokens set revoked = true, revoked_at = coalesce(revoked_at, now()) where id = ?"),
                     {rows.first()});
    // The new token carries the old session id, which keeps the chain together: ending that
    // session ends this token as well.
    transaction.exec(QStringLiteral("insert into auth.refresh_tokens (token_hash, session_id, user_id) values (?, ?::uuid, ?::uuid)"),
                     {sha256Hex(newToken.toLatin1()), sessionId, userId});
    transaction.exec(QStringLiteral("update auth.sessions set updated_at = now() where id = ?::uuid"), {sessionId});
    transaction.commit();
    return ok(request, sessionJson(userId, sessionId, newToken));
}

// Gate for the handlers that need a signed-in user: it checks the token, then its claims, then
// that the session still exists, and throws at the first failure. The last step is why a token
// that is still valid by signature and time stops working after a logout.
QJsonObject AuthService::authenticatedClaims(const HttpRequest& request)
{
    const QByteArray token = request.bearerToken();
    if (token.isEmpty()) {
        throw error(request, 401, QStringLiteral("no_authorization"), QStringLiteral("This endpoint requires a valid Bearer token"));
    }
    const auto verified = context_.signer.verify(token, ServerContext::nowSeconds());
    if (!verified.claims) {
        throw error(request, 403, QStringLiteral("bad_jwt"),
                    verified.failure == JwtSigner::Failure::expired
                        ? QStringLiteral("invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired")
                        : QStringLiteral("invalid JWT: unable to parse or verify signature, signature is invalid"));
    }
    const QJsonObject claims = *verified.claims;
    const QString userId = claims.value(QStringLiteral("sub")).toString();
    // fromString gives a null id for malformed text, so this also makes sure that the ::uuid casts
    // below get an id they can parse.
    if (claims.value(QStringLiteral("role")).toString() != QStringLiteral("authenticated") || QUuid::fromString(userId).isNull()) {
        throw error(request, 403, QStringLiteral("bad_jwt"), QStringLiteral("invalid claim: missing sub claim"));
    }
    const QString sessionId = claims.value(QStringLiteral("session_id")).toString();
    // The session id is tested first for the same reason, and the query is skipped when it is
    // malformed. The row must also belong to the user in the claims.
    const bool live = !QUuid::fromString(sessionId).isNull() &&
                      !sqlExec(context_.admin, QStringLiteral("select 1 from auth.sessions where id = ?::uuid and user_id = ?::uuid"),
                               {sessionId, userId})
                           .isEmpty();
    if (!live) {
        if (context_.switches.flag(claims.value(QStringLiteral("email")).toString(), QStringLiteral("legacy_session_error"))) {
            // The older platform answered a revoked session with a bare 403 and no code.
            throw HttpError(HttpReply::json(403, QJsonObject{{QStringLiteral("code"), 403}, {QStringLiteral("msg"), QStringLiteral("Session not found")}}));
        }
        throw error(request, 403, QStringLiteral("session_not_found"), QStringLiteral("Session from session_id claim in JWT does not exist"));
    }
    return claims;
}

HttpReply AuthService::getUser(const HttpRequest& request)
{
    const QJsonObject claims = authenticatedClaims(request);
    const QJsonObject user = userJson(claims.value(QStringLiteral("sub")).toString());
    // authenticatedClaims looks only at the session, so the user row is checked separately.
    if (user.isEmpty()) {
        throw error(request, 403, QStringLiteral("user_not_found"), QStringLiteral("User from sub claim in JWT does not exist"));
    }
    return ok(request, user);
}

// Changes the password, the metadata or both; fields that are absent stay as they are. The user is
// identified by the token alone, not by anything in the body.
HttpReply AuthService::updateUser(const HttpRequest& request)
{
    const QJsonObject claims = authenticatedClaims(request);
    const QString userId = claims.value(QStringLiteral("sub")).toString();
    const QJsonObject input = body(request);
    const QString currentEmail = claims.value(QStringLiteral("email")).toString();
    // Sending the current address along is allowed and changes nothing. Another address is refused
    // in either case, and the query only decides which error the client sees.
    if (input.contains(QStringLiteral("email")) && normalizedEmail(input) != currentEmail) {
        if (!sqlExec(context_.admin, QStringLiteral("select 1 from auth.users where email = ?"), {normalizedEmail(input)}).isEmpty()) {
            throw error(request, 422, QStringLiteral("email_exists"),
                        QStringLiteral("A user with this email address has already been registered"));
        }
        throw error(request, 422, QStringLiteral("validation_failed"), QStringLiteral("Changing the e-mail address is not supported"));
    }
    if (input.contains(QStringLiteral("password"))) {
        const QString password = input.value(QStringLiteral("password")).toString();
        checkPasswordStrength(request, password);
        // When the current password is sent, it is checked under the same counters as a sign-in,
        // so guesses made here and there add up.
        if (input.contains(QStringLiteral("current_password"))) {
            checkPasswordGuesses(request, currentEmail);
            if (!passwordMatches(userId, input.value(QStringLiteral("current_password")).toString())) {
                recordWrongPassword(request, currentEmail);
                throw error(request, 400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
            }
        }
        // The old password cannot be read back from its hash, so sameness is found by testing the
        // new one against it.
        if (passwordMatches(userId, password)) {
            throw error(request, 422, QStringLiteral("same_password"), QStringLiteral("New password should be different from the old password."));
        }
        sqlExec(context_.admin,
                QStringLiteral("update auth.users set encrypted_password = extensions.crypt(?, extensions.gen_salt('bf', ?)),"
                               " updated_at = now() where id = ?::uuid"),
                {password, context_.bcryptCost, userId});
    }
    // With {"a":1,"b":2} stored, sending {"b":null,"c":3} first merges to {"a":1,"b":null,"c":3}
    // and then drops b, leaving {"a":1,"c":3}. The text is bound twice, once for the merge and
    // once to list the null keys. Nested objects are replaced whole, and data that is not an
    // object is ignored.
    if (input.value(QStringLiteral("data")).isObject()) {
        // Top-level keys are merged; a key sent as null is removed.
        sqlExec(context_.admin,
                QStringLiteral("update auth.users set raw_user_meta_data = (raw_user_meta_data || ?::jsonb)"
                               " - array(select key from jsonb_each(?::jsonb) where value = 'null'::jsonb), updated_at = now()"
                               " where id = ?::uuid"),
                {QString::fromUtf8(QJsonDocument(input.value(QStringLiteral("data")).toObject()).toJson(QJsonDocument::Compact)),
                 QString::fromUtf8(QJsonDocument(input.value(QStringLiteral("data")).toObject()).toJson(QJsonDocument::Compact)), userId});
    }
    return ok(request, userJson(userId));
}

// Mails a recovery code if the address has an account, and gives the same empty answer if it has
// none. Confirmation is not required, since verify confirms the address when the code comes back.
HttpReply AuthService::recover(const HttpRequest& request)
{
    const QJsonObject input = body(request);
    const QString email = normalizedEmail(input);
    checkRateLimit(request, email, true);
    if (!plausibleEmail(email)) {
        throw error(request, 400, QStringLiteral("email_address_invalid"), QStringLiteral("Unable to validate email address: invalid format"));
    }
    const SqlRows rows = sqlExec(context_.admin, QStringLiteral("select id::text from auth.users where email = ?"), {email});
    if (!rows.isEmpty()) {
        sendCode(rows.first().toString(), email, QStringLiteral("recovery"));
    }
    return ok(request, {});
}

HttpReply AuthService::resend(const HttpRequest& request)
{
    const QJsonObject input = body(request);
    const QString email = normalizedEmail(input);
    checkRateLimit(request, email, true);
    if (input.value(QStringLiteral("type")).toString() != QStringLiteral("signup")) {
        throw error(request, 400, QStringLiteral("validation_failed"), QStringLiteral("Only sign-up confirmations can be sent again"));
    }
    // Only unconfirmed users match. A confirmed or unknown address sends nothing, yet gets the
    // same reply with a null message_id.
    const SqlRows rows =
        sqlExec(context_.admin, QStringLiteral("select id::text from auth.users where email = ? and email_confirmed_at is null"), {email});
    if (!rows.isEmpty()) {
        sendCode(rows.first().toString(), email, QStringLiteral("signup"));
    }
    return ok(request, QJsonObject{{QStringLiteral("message_id"), QJsonValue::Null}});
}

// Exchanges a mailed code for a session. Wrong guesses are counted and a right code is deleted, so
// a code works once at most.
HttpReply AuthService::verify(const HttpRequest& request)
{
    const QJsonObject input = body(request);
    const QString email = normalizedEmail(input);
    const QString type = input.value(QStringLiteral("type")).toString();
    const QString code = input.value(QStringLiteral("token")).toString().trimmed();
    checkRateLimit(request, email, false);
    if (type != QStringLiteral("signup") && type != QStringLiteral("email") && type != QStringLiteral("recovery")) {
        throw error(request, 400, QStringLiteral("validation_failed"), QStringLiteral("Verify requires a verification type"));
    }
    // sendCode stores only two kinds, so "signup" and "email" both look for the sign-up code.
    const QString kind = type == QStringLiteral("recovery") ? QStringLiteral("recovery") : QStringLiteral("signup");
    SqlTransaction transaction(context_.admin);
    // The lock on the code row makes guesses sent at once wait for each other, so each is counted
    // before the next is compared.
    const SqlRows rows = transaction.exec(QStringLiteral("select u.id::text, t.token_hash, t.expires_at > now() from auth.users u"
                                                         " join auth.one_time_tokens t on t.user_id = u.id and t.token_type = ?"
                                                         " where u.email = ? for update of t"),
                                          {kind, email});
    // One answer for an unknown address, a wrong code and an expired one, so the reply does not
    // tell which it was. It builds the error; the callers throw it.
    const auto refuse = [&] { return error(request, 403, QStringLiteral("otp_expired"), QStringLiteral("Token has expired or is invalid")); };
    if (rows.isEmpty()) {
        throw refuse();
    }
    const QString userId = rows.first().toString();
    // Both sides are hashes, and the comparison takes the same time wherever they differ.
    if (!constantTimeEquals(rows.value(0, 1).toString().toLatin1(), sha256Hex(code.toUtf8()).toLatin1())) {
        // Eight digits fall to enough guesses: after a few wrong ones the code is void and a new
        // one must be mailed.
        transaction.exec(QStringLiteral("update auth.one_time_tokens set failed_attempts = failed_attempts + 1"
                                        " where user_id = ?::uuid and token_type = ?"),
                         {userId, kind});
        // The tenth wrong guess raises the count from 9 to 10 and deletes the row, so the next
        // request finds no code and even the right digits are refused until a new one is sent.
        transaction.exec(QStringLiteral("delete from auth.one_time_tokens where user_id = ?::uuid and token_type = ? and failed_attempts >= ?"),
                         {userId, kind, maximumCodeAttempts});
        // Must come before the throw, or the count would be lost and guessing would have no limit.
        transaction.commit();
        throw refuse();
    }
    // Tested after the comparison, so a right but expired code does not count as a wrong guess.
    // Its row stays until sendCode replaces it.
    if (!rows.value(0, 2).toBool()) {
        throw refuse();
    }
    transaction.exec(QStringLiteral("delete from auth.one_time_tokens where user_id = ?::uuid and token_type = ?"), {userId, kind});
    // Either code proves the address, as a confirmation does.
    transaction.exec(QStringLiteral("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now()"
                                    " where id = ?::uuid"),
                     {userId});
    // newSession opens a transaction of its own on the same connection, so this one is finished
    // first.
    transaction.commit();
    return ok(request, newSession(userId));
}

// Ends sessions by deleting their rows. Unlike authenticatedClaims it does not ask whether the
// session still exists, so a second logout with the same token deletes nothing and still succeeds.
HttpReply AuthService::logout(const HttpRequest& request)
{
    const QByteArray token = request.bearerToken();
    const auto verified = context_.signer.verify(token, ServerContext::nowSeconds());
    if (!verified.claims) {
        throw error(request, 401, QStringLiteral("no_authorization"), QStringLiteral("This endpoint requires a valid Bearer token"));
    }
    const QString userId = verified.claims->value(QStringLiteral("sub")).toString();
    const QString sessionId = verified.claims->value(QStringLiteral("session_id")).toString();
    const QString scope = request.queryValue(QStringLiteral("scope"));
    // Both ids go into ::uuid casts below, so malformed ones are refused here as a 403.
    if (QUuid::fromString(userId).isNull() || QUuid::fromString(sessionId).isNull()) {
        throw error(request, 403, QStringLiteral("bad_jwt"), QStringLiteral("invalid claim: missing sub claim"));
    }
    // "global" ends all sessions of the user and "others" all but this one. Any other value, or
    // none, ends just the session of the token.
    if (scope == QStringLiteral("global")) {
        sqlExec(context_.admin, QStringLiteral("delete from auth.sessions where user_id = ?::uuid"), {userId});
    } else if (scope == QStringLiteral("others")) {
        sqlExec(context_.admin, QStringLiteral("delete from auth.sessions where user_id = ?::uuid and id <> ?::uuid"), {userId, sessionId});
    } else {
        sqlExec(context_.admin, QStringLiteral("delete from auth.sessions where user_id = ?::uuid and id = ?::uuid"), {userId, sessionId});
    }
    context_.sessionsEnded();
    // A 204 reply must not carry a body, so the JSON that ok wrote is removed along with the
    // header describing it. The version header that ok may have added stays.
    HttpReply reply = ok(request, {}, 204);
    reply.body.clear();
    reply.headers.removeIf([](const auto& header) { return header.first == "Content-Type"; });
    return reply;
}

} // namespace backend
