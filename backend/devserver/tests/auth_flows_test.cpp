// Guards the sign-in flows the account service runs, step by step over HTTPS: confirmation by
// code, recovery by code, refresh rotation, sign-out, and sign-ups that must not reveal or
// create anything for an address that already has an account.
#include "devserver_fixture.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace backend::testing;

namespace {

// The tests share this one password and keep apart through a fresh address each, so no test
// depends on the state another left behind.
const QString password = QStringLiteral("derived-password-of-forty-seven-characters-0001");

// Thin wrappers that hand back the raw HttpResult, so a test can check a refusal's status and
// error code as easily as a success. They go through call with its default versioned form, which
// is why the tests read errors with authErrorCode(..., true).
class AuthFlows : public DevServerTest {
protected:
    HttpResult verify(const QString& email, const QString& code, const QString& type)
    {
        return call("POST", QStringLiteral("/auth/v1/verify"),
                    {{QStringLiteral("email"), email}, {QStringLiteral("token"), code}, {QStringLiteral("type"), type}});
    }
    // Takes a whole session object and sends its access_token as the bearer. If the object has no
    // such field the token is empty, and call then leaves out the Authorization header altogether.
    HttpResult getUser(const QJsonObject& session)
    {
        return call("GET", QStringLiteral("/auth/v1/user"), {}, session.value(QStringLiteral("access_token")).toString().toLatin1());
    }
    // The refresh token travels in the body and no bearer is sent, so this works without a valid
    // access token.
    HttpResult refresh(const QString& token)
    {
        return call("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {{QStringLiteral("refresh_token"), token}});
    }
};

// Checks the user shape for confirmed and unconfirmed accounts alike. It uses EXPECT rather than
// ASSERT, so one run reports each field that is off.
void expectPlatformUser(const QJsonObject& user, const QString& email)
{
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    // Exactly six fractional digits and a literal Z are required: 2024-01-01T10:00:00.000000Z
    // matches, while the same time with .000Z or an offset does not.
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$"));
    EXPECT_TRUE(uuid.match(user.value(QStringLiteral("id")).toString()).hasMatch()) << user.value(QStringLiteral("id")).toString().toStdString();
    EXPECT_EQ(user.value(QStringLiteral("email")).toString(), email);
    EXPECT_EQ(user.value(QStringLiteral("aud")).toString(), QStringLiteral("authenticated"));
    // The default of true makes a missing field fail. With the usual default of false, an answer
    // without is_anonymous would pass unnoticed.
    EXPECT_FALSE(user.value(QStringLiteral("is_anonymous")).toBool(true));
    for (const QString& key : {QStringLiteral("created_at"), QStringLiteral("updated_at")}) {
        EXPECT_TRUE(time.match(user.value(key).toString()).hasMatch()) << key.toStdString();
    }
    // An unconfirmed user has no email_confirmed_at, so its absence is not an error here; tests
    // that care check for it themselves. When it is present, confirmed_at must carry the same
    // value.
    if (user.contains(QStringLiteral("email_confirmed_at"))) {
        EXPECT_TRUE(time.match(user.value(QStringLiteral("email_confirmed_at")).toString()).hasMatch());
        EXPECT_EQ(user.value(QStringLiteral("confirmed_at")), user.value(QStringLiteral("email_confirmed_at")));
    }
}

TEST_F(AuthFlows, SignUpIsConfirmedByTheMailedCodeAndThenSignsIn)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("signup"));
    // The address goes out in upper case with two spaces in front, yet the answer is compared with
    // the plain email below. The sign-up therefore has to trim and lower-case it before storing,
    // or the later lookups by email would miss the account.
    const HttpResult signedUp = call("POST", QStringLiteral("/auth/v1/signup"),
                                     {{QStringLiteral("email"), QStringLiteral("  ") + email.toUpper()},
                                      {QStringLiteral("password"), password},
                                      {QStringLiteral("data"), QJsonObject{{QStringLiteral("display_name"), QStringLiteral("Ana")}}},
                                      {QStringLiteral("code_challenge"), QStringLiteral("challenge")},
                                      {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}});
    ASSERT_EQ(signedUp.status, 200) << signedUp.body.toStdString();
    const QJsonObject user = signedUp.json().object();
    // Sign-up answers with a bare user and no session; the first session comes from verifying the
    // code.
    EXPECT_FALSE(user.contains(QStringLiteral("access_token")));
    expectPlatformUser(user, email);
    EXPECT_FALSE(user.contains(QStringLiteral("email_confirmed_at")));
    EXPECT_EQ(user.value(QStringLiteral("user_metadata"))[QStringLiteral("display_name")].toString(), QStringLiteral("Ana"));

    // The password is right, so this refusal can only come from the missing confirmation. The same
    // call succeeds once the code has been verified.
    EXPECT_TRUE(signIn(email, password).isEmpty());
    const QString code = server->latestCode(email, QStringLiteral("signup"));
    // The code is handled as text throughout, so leading zeros survive. This is an ASSERT because
    // the steps below mean nothing without a usable code.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}$")).match(code).hasMatch()) << code.toStdString();
    // Codes are kept only as hashes.
    EXPECT_TRUE(server->sql(QStringLiteral("select 1 from auth.one_time_tokens where token_hash = ?"), {code}).isEmpty());
    const HttpResult verified = verify(email, code, QStringLiteral("signup"));
    ASSERT_EQ(verified.status, 200) << verified.body.toStdString();
    const QJsonObject session = verified.json().object();
    // Confirmation must complete the user made at sign-up, not make a second one, so the id has to
    // stay the same.
    EXPECT_EQ(session[QStringLiteral("user")][QStringLiteral("id")], user.value(QStringLiteral("id")));
    expectPlatformUser(session.value(QStringLiteral("user")).toObject(), email);
    EXPECT_TRUE(session[QStringLiteral("user")].toObject().contains(QStringLiteral("email_confirmed_at")));
    // A code works once.
    EXPECT_EQ(verify(email, code, QStringLiteral("signup")).status, 403);

    const QJsonObject signedIn = signIn(email, password);
    ASSERT_FALSE(signedIn.isEmpty());
    const QJsonObject claims = tokenClaims(signedIn.value(QStringLiteral("access_token")).toString());
    EXPECT_EQ(claims.value(QStringLiteral("sub")), user.value(QStringLiteral("id")));
    EXPECT_EQ(claims.value(QStringLiteral("role")).toString(), QStringLiteral("authenticated"));
    EXPECT_EQ(claims.value(QStringLiteral("aud")).toString(), QStringLiteral("authenticated"));
    EXPECT_EQ(claims.value(QStringLiteral("email")).toString(), email);
    EXPECT_FALSE(claims.value(QStringLiteral("is_anonymous")).toBool(true));
    EXPECT_FALSE(claims.value(QStringLiteral("session_id")).toString().isEmpty());
    // toInteger gives 0 for a missing claim, so a token lacking both times fails too, since 0 is
    // not greater than 0.
    EXPECT_GT(claims.value(QStringLiteral("exp")).toInteger(), claims.value(QStringLiteral("iat")).toInteger());
    // The session repeats the token's expiry outside the token, and the two must agree, or a
    // client that trusts expires_at would refresh too early or too late.
    EXPECT_EQ(signedIn.value(QStringLiteral("expires_at")).toInteger(), claims.value(QStringLiteral("exp")).toInteger());
}

TEST_F(AuthFlows, ASignUpForARegisteredAddressLooksNewAndCreatesNothing)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("fake"));
    const QString realId = confirmedUser(email, password);
    // The password differs from the real one on purpose: if the sign-up overwrote the account, the
    // sign-in at the end would fail.
    const HttpResult answer = call("POST", QStringLiteral("/auth/v1/signup"),
                                   {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("another password")}});
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    const QJsonObject fake = answer.json().object();
    expectPlatformUser(fake, email);
    // The answer has to carry an invented id. Returning the real one would both reveal the account
    // and leak its identifier.
    EXPECT_NE(fake.value(QStringLiteral("id")).toString(), realId);
    EXPECT_FALSE(fake.contains(QStringLiteral("email_confirmed_at")));
    // toArray turns a missing field into an empty array, so both a missing and an empty list of
    // identities fail here.
    EXPECT_EQ(fake.value(QStringLiteral("identities")).toArray().size(), 1);
    // One row for the address shows that nothing was added. The empty outbox then shows that no
    // code was mailed, which also relies on confirmedUser sending no mail of its own.
    EXPECT_EQ(server->sql(QStringLiteral("select count(*) from auth.users where email = ?"), {email}).at(0)[0].toInt(), 1);
    EXPECT_TRUE(server->outbox(email).isEmpty());
    // The real account keeps its password.
    EXPECT_FALSE(signIn(email, password).isEmpty());
}

TEST_F(AuthFlows, RecoveryCodeSignsInAndThePasswordChanges)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("recover"));
    confirmedUser(email, password);
    // An address without an account gets the same 200 as the real one below, so the status does
    // not tell whether an account exists.
    const HttpResult unknown = call("POST", QStringLiteral("/auth/v1/recover"),
                                    {{QStringLiteral("email"), DevServerControl::uniqueEmail(QStringLiteral("nobody"))}});
    EXPECT_EQ(unknown.status, 200);
    ASSERT_EQ(call("POST", QStringLiteral("/auth/v1/recover"), {{QStringLiteral("email"), email}}).status, 200);
    const QString code = server->latestCode(email, QStringLiteral("recovery"));
    ASSERT_EQ(code.size(), 8);
    const HttpResult verified = verify(email, code, QStringLiteral("recovery"));
    ASSERT_EQ(verified.status, 200) << verified.body.toStdString();
    // Verifying a recovery code yields an ordinary session, and its access token authorizes the
    // password change. The old password is not needed for that: the first PUT sends no
    // current_password.
    const QByteArray token = verified.json()[QStringLiteral("access_token")].toString().toLatin1();
    const QString newPassword = password + QStringLiteral("-2");
    const HttpResult changed = call("PUT", QStringLiteral("/auth/v1/user"),
                                    {{QStringLiteral("password"), newPassword},
                                     {QStringLiteral("data"), QJsonObject{{QStringLiteral("pdf_velmora_auth_scheme"), QStringLiteral("argon2id-hkdf-v1")}}}},
                                    token);
    ASSERT_EQ(changed.status, 200) << changed.body.toStdString();
    EXPECT_EQ(changed.json()[QStringLiteral("user_metadata")][QStringLiteral("pdf_velmora_auth_scheme")].toString(),
              QStringLiteral("argon2id-hkdf-v1"));
    // Both directions matter: the old password must stop working and the new one must start.
    EXPECT_TRUE(signIn(email, password).isEmpty());
    EXPECT_FALSE(signIn(email, newPassword).isEmpty());
    // A wrong current password refuses the change.
    const HttpResult wrongCurrent = call("PUT", QStringLiteral("/auth/v1/user"),
                                         {{QStringLiteral("password"), password}, {QStringLiteral("current_password"), QStringLiteral("nope")}},
                                         token);
    // The token from before the change is still accepted as a bearer; what is refused is the
    // current_password. So once that field is sent it is checked, even though it may be left out.
    EXPECT_EQ(wrongCurrent.status, 400);
    EXPECT_EQ(authErrorCode(wrongCurrent, true), QStringLiteral("invalid_credentials"));
}

TEST_F(AuthFlows, RefreshRotatesAndSignOutEndsTheSession)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("refresh"));
    confirmedUser(email, password);
    const QJsonObject first = signIn(email, password);
    ASSERT_FALSE(first.isEmpty());
    const HttpResult refreshed = refresh(first.value(QStringLiteral("refresh_token")).toString());
    ASSERT_EQ(refreshed.status, 200);
    const QJsonObject second = refreshed.json().object();
    // Rotation replaces the refresh token but stays within the same session: the token differs
    // while the session_id claim is unchanged.
    EXPECT_NE(second.value(QStringLiteral("refresh_token")), first.value(QStringLiteral("refresh_token")));
    EXPECT_EQ(tokenClaims(second.value(QStringLiteral("access_token")).toString()).value(QStringLiteral("session_id")),
              tokenClaims(first.value(QStringLiteral("access_token")).toString()).value(QStringLiteral("session_id")));
    // Refresh tokens are kept only as hashes.
    EXPECT_TRUE(server->sql(QStringLiteral("select 1 from auth.refresh_tokens where token_hash = ?"), {second.value(QStringLiteral("refresh_token"))})
                    .isEmpty());
    // This success before the sign-out is the baseline that lets the 403 further down be put down
    // to the sign-out.
    EXPECT_EQ(getUser(second).status, 200);

    // The second session has to exist before the sign-out, otherwise its survival would prove
    // nothing.
    const QJsonObject other = signIn(email, password);
    const HttpResult out = call("POST", QStringLiteral("/auth/v1/logout?scope=local"), {}, second.value(QStringLiteral("access_token")).toString().toLatin1());
    EXPECT_EQ(out.status, 204);
    // The access token has not run out; it is refused because the session it names is gone. A
    // check of signature and expiry alone would still let it through.
    EXPECT_EQ(getUser(second).status, 403);
    EXPECT_EQ(authErrorCode(getUser(second), true), QStringLiteral("session_not_found"));
    EXPECT_EQ(authErrorCode(refresh(second.value(QStringLiteral("refresh_token")).toString()), true), QStringLiteral("refresh_token_not_found"));
    // Only that session ended.
    EXPECT_EQ(getUser(other).status, 200);
}

TEST_F(AuthFlows, RequestsNeedThePublishableKey)
{
    // These requests go straight to the client because call adds the right key to each request.
    for (const QByteArray& key : {QByteArray(), QByteArray("sb_publishable_wrong")}) {
        QList<QPair<QByteArray, QByteArray>> headers;
        // For the empty case the header is left out entirely, so the loop covers a missing key and
        // a wrong key.
        if (!key.isEmpty()) {
            headers.append({"apikey", key});
        }
        const HttpResult result = client->request("GET", server->origin() + QStringLiteral("/auth/v1/health"), headers);
        EXPECT_EQ(result.status, 401) << key.constData();
    }
    // The same path with the right key answers 200, so the 401s above came from the key and not
    // from the path.
    EXPECT_EQ(call("GET", QStringLiteral("/auth/v1/health")).status, 200);
}

TEST_F(AuthFlows, ARefreshTokenPresentedAgainLaterEndsItsSession)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("reuse"));
    confirmedUser(email, password);
    // This session takes no part in the refreshing; it is there to show at the end that reuse ends
    // one session and not the whole account.
    const QJsonObject other = signIn(email, password);
    const QJsonObject first = signIn(email, password);
    const QString firstToken = first.value(QStringLiteral("refresh_token")).toString();
    const HttpResult second = refresh(firstToken);
    ASSERT_EQ(second.status, 200);
    // At once it is the same device refreshing twice: both answers hold.
    const HttpResult again = refresh(firstToken);
    // The first token was already used up by the previous refresh, yet presenting it again right
    // away still succeeds.
    ASSERT_EQ(again.status, 200) << again.body.toStdString();
    EXPECT_EQ(getUser(again.json().object()).status, 200);
    // Refreshing from the second answer shows that the repeated use of the first token did not
    // spoil it. It also leaves the third token as an unused one, which rotatedLongAgo does not
    // touch, because it only changes revoked rows.
    const HttpResult third = refresh(second.json()[QStringLiteral("refresh_token")].toString());
    ASSERT_EQ(third.status, 200);

    // Later it is a copy someone kept: refused, and every newer token of the session goes too.
    rotatedLongAgo(*server, email);
    const HttpResult reused = refresh(firstToken);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(authErrorCode(reused, true), QStringLiteral("refresh_token_already_used"));
    // The third token was never presented before, so it fails only because its session was ended
    // by the reuse of the first one.
    EXPECT_EQ(authErrorCode(refresh(third.json()[QStringLiteral("refresh_token")].toString()), true), QStringLiteral("refresh_token_not_found"));
    EXPECT_EQ(authErrorCode(getUser(third.json().object()), true), QStringLiteral("session_not_found"));
    EXPECT_EQ(getUser(other).status, 200) << "the account's other session stays";
}

// A local address of its own, so the guesses of this test do not count against the run's others.
QHostAddress ownLoopbackAddress()
{
    QRandomGenerator* random = QRandomGenerator::system();
    return QHostAddress(QStringLiteral("127.%1.%2.%3").arg(1 + random->bounded(254)).arg(random->bounded(256)).arg(1 + random->bounded(254)));
}

TEST_F(AuthFlows, GuessesAreCutShort)
{
    // A mailed code: ten wrong tries void it, nine do not.
    for (const int wrongTries : {9, 10}) {
        // A new account for each round keeps the nine wrong tries of the first from counting in
        // the second.
        const QString email = DevServerControl::uniqueEmail(QStringLiteral("guess-code"));
        confirmedUser(email, password);
        ASSERT_EQ(call("POST", QStringLiteral("/auth/v1/recover"), {{QStringLiteral("email"), email}}).status, 200);
        const QString code = server->latestCode(email, QStringLiteral("recovery"));
        QString wrong = code;
        // Moves the first digit on by one and wraps at ten, so 3 becomes 4 and 9 becomes 0. The
        // result is still eight digits but never equals the real code.
        wrong[0] = QChar(u'0' + (code[0].unicode() - u'0' + 1) % 10);
        for (int i = 0; i < wrongTries; ++i) {
            ASSERT_EQ(verify(email, wrong, QStringLiteral("recovery")).status, 403);
        }
        // The right code comes last: after nine wrong tries it still gives 200, after ten it gets
        // the same 403 as a wrong one.
        EXPECT_EQ(verify(email, code, QStringLiteral("recovery")).status, wrongTries < 10 ? 200 : 403) << wrongTries << " wrong tries";
    }

    // Passwords: ten wrong ones for one account, or thirty from one address, and then even the
    // right one waits.
    struct Case {
        QString what;
        int accounts; // the wrong passwords are spread over this many accounts
        int wrongTries;
    };
    // The second case spreads its tries so that no account comes near ten: even at the cap of 35
    // tries over 30 accounts, the first five see two each. Only the address limit can then stop
    // it, and the last check can tell the two limits apart.
    const std::vector<Case> cases = {{QStringLiteral("per account"), 1, 10}, {QStringLiteral("per address"), 30, 30}};
    for (const Case& c : cases) {
        const QHostAddress from = ownLoopbackAddress();
        QStringList emails;
        for (int i = 0; i < c.accounts; ++i) {
            emails.append(DevServerControl::uniqueEmail(QStringLiteral("guess")));
        }
        // Only the first address gets an account. Wrong sign-ins for the others must answer 400 as
        // well, or the loop below would stop early.
        confirmedUser(emails.first(), password);
        const auto signInFrom = [&](const QString& email, const QString& secret) {
            const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), secret}}).toJson();
            bool closed = false;
            // The request is written out by hand because the source address has to be chosen.
            // Content-Length counts the bytes of the body, so any change to how it is built must
            // keep taking the size from the final array.
            return client->rawExchange(server->origin(),
                                       "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " +
                                           server->publishableKey().toLatin1() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                                       &closed, 10000, from);
        };
        // The bucket drains while the tries go on, so a slow run may get a few more before it is full.
        int tries = 0;
        // Counts the tries answered with 400 and stops at the first other answer or at the cap. If
        // the eleventh wrong password for one account is refused, tries is 10; the checks below
        // accept 10 to 14 there and 30 to 34 per address.
        while (tries < c.wrongTries + 5 && signInFrom(emails[tries % c.accounts], password + QStringLiteral("-wrong")).startsWith("HTTP/1.1 400 ")) {
            ++tries;
        }
        EXPECT_GE(tries, c.wrongTries) << c.what.toStdString();
        EXPECT_LT(tries, c.wrongTries + 5) << c.what.toStdString();
        // This is the correct password, so a 429 shows that the limit also holds back a sign-in
        // that would otherwise succeed.
        const QByteArray refused = signInFrom(emails.first(), password);
        EXPECT_TRUE(refused.startsWith("HTTP/1.1 429 ")) << c.what.toStdString() << ": " << refused.left(300).constData();
        EXPECT_TRUE(refused.contains("\r\nRetry-After: ")) << c.what.toStdString();
        EXPECT_TRUE(refused.contains("over_request_rate_limit")) << c.what.toStdString();
        // From another address only the account's own wrong passwords count.
        EXPECT_EQ(signIn(emails.first(), password).isEmpty(), c.accounts == 1) << c.what.toStdString();
    }
}

} // namespace
