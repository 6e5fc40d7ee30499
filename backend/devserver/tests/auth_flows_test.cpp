// Guards the sign-in flows the account service runs, step by step over HTTPS: confirmation by
// code, recovery by code, refresh rotation, sign-out, and sign-ups that must not reveal or
// create anything for an address that already has an account.
#include "devserver_fixture.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace backend::testing;

namespace {

const QString password = QStringLiteral("derived-password-of-forty-seven-characters-0001");

class AuthFlows : public DevServerTest {
protected:
    HttpResult verify(const QString& email, const QString& code, const QString& type)
    {
        return call("POST", QStringLiteral("/auth/v1/verify"),
                    {{QStringLiteral("email"), email}, {QStringLiteral("token"), code}, {QStringLiteral("type"), type}});
    }
    HttpResult getUser(const QJsonObject& session)
    {
        return call("GET", QStringLiteral("/auth/v1/user"), {}, session.value(QStringLiteral("access_token")).toString().toLatin1());
    }
    HttpResult refresh(const QString& token)
    {
        return call("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {{QStringLiteral("refresh_token"), token}});
    }
};

void expectPlatformUser(const QJsonObject& user, const QString& email)
{
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$"));
    EXPECT_TRUE(uuid.match(user.value(QStringLiteral("id")).toString()).hasMatch()) << user.value(QStringLiteral("id")).toString().toStdString();
    EXPECT_EQ(user.value(QStringLiteral("email")).toString(), email);
    EXPECT_EQ(user.value(QStringLiteral("aud")).toString(), QStringLiteral("authenticated"));
    EXPECT_FALSE(user.value(QStringLiteral("is_anonymous")).toBool(true));
    for (const QString& key : {QStringLiteral("created_at"), QStringLiteral("updated_at")}) {
        EXPECT_TRUE(time.match(user.value(key).toString()).hasMatch()) << key.toStdString();
    }
    if (user.contains(QStringLiteral("email_confirmed_at"))) {
        EXPECT_TRUE(time.match(user.value(QStringLiteral("email_confirmed_at")).toString()).hasMatch());
        EXPECT_EQ(user.value(QStringLiteral("confirmed_at")), user.value(QStringLiteral("email_confirmed_at")));
    }
}

TEST_F(AuthFlows, SignUpIsConfirmedByTheMailedCodeAndThenSignsIn)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("signup"));
    const HttpResult signedUp = call("POST", QStringLiteral("/auth/v1/signup"),
                                     {{QStringLiteral("email"), QStringLiteral("  ") + email.toUpper()},
                                      {QStringLiteral("password"), password},
                                      {QStringLiteral("data"), QJsonObject{{QStringLiteral("display_name"), QStringLiteral("Ana")}}},
                                      {QStringLiteral("code_challenge"), QStringLiteral("challenge")},
                                      {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}});
    ASSERT_EQ(signedUp.status, 200) << signedUp.body.toStdString();
    const QJsonObject user = signedUp.json().object();
    EXPECT_FALSE(user.contains(QStringLiteral("access_token")));
    expectPlatformUser(user, email);
    EXPECT_FALSE(user.contains(QStringLiteral("email_confirmed_at")));
    EXPECT_EQ(user.value(QStringLiteral("user_metadata"))[QStringLiteral("display_name")].toString(), QStringLiteral("Ana"));

    EXPECT_TRUE(signIn(email, password).isEmpty());
    const QString code = server->latestCode(email, QStringLiteral("signup"));
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}$")).match(code).hasMatch()) << code.toStdString();
    // Codes are kept only as hashes.
    EXPECT_TRUE(server->sql(QStringLiteral("select 1 from auth.one_time_tokens where token_hash = ?"), {code}).isEmpty());
    const HttpResult verified = verify(email, code, QStringLiteral("signup"));
    ASSERT_EQ(verified.status, 200) << verified.body.toStdString();
    const QJsonObject session = verified.json().object();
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
    EXPECT_GT(claims.value(QStringLiteral("exp")).toInteger(), claims.value(QStringLiteral("iat")).toInteger());
    EXPECT_EQ(signedIn.value(QStringLiteral("expires_at")).toInteger(), claims.value(QStringLiteral("exp")).toInteger());
}

TEST_F(AuthFlows, ASignUpForARegisteredAddressLooksNewAndCreatesNothing)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("fake"));
    const QString realId = confirmedUser(email, password);
    const HttpResult answer = call("POST", QStringLiteral("/auth/v1/signup"),
                                   {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("another password")}});
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    const QJsonObject fake = answer.json().object();
    expectPlatformUser(fake, email);
    EXPECT_NE(fake.value(QStringLiteral("id")).toString(), realId);
    EXPECT_FALSE(fake.contains(QStringLiteral("email_confirmed_at")));
    EXPECT_EQ(fake.value(QStringLiteral("identities")).toArray().size(), 1);
    EXPECT_EQ(server->sql(QStringLiteral("select count(*) from auth.users where email = ?"), {email}).at(0)[0].toInt(), 1);
    EXPECT_TRUE(server->outbox(email).isEmpty());
    // The real account keeps its password.
    EXPECT_FALSE(signIn(email, password).isEmpty());
}

TEST_F(AuthFlows, RecoveryCodeSignsInAndThePasswordChanges)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("recover"));
    confirmedUser(email, password);
    const HttpResult unknown = call("POST", QStringLiteral("/auth/v1/recover"),
                                    {{QStringLiteral("email"), DevServerControl::uniqueEmail(QStringLiteral("nobody"))}});
    EXPECT_EQ(unknown.status, 200);
    ASSERT_EQ(call("POST", QStringLiteral("/auth/v1/recover"), {{QStringLiteral("email"), email}}).status, 200);
    const QString code = server->latestCode(email, QStringLiteral("recovery"));
    ASSERT_EQ(code.size(), 8);
    const HttpResult verified = verify(email, code, QStringLiteral("recovery"));
    ASSERT_EQ(verified.status, 200) << verified.body.toStdString();
    const QByteArray token = verified.json()[QStringLiteral("access_token")].toString().toLatin1();
    const QString newPassword = password + QStringLiteral("-2");
    const HttpResult changed = call("PUT", QStringLiteral("/auth/v1/user"),
                                    {{QStringLiteral("password"), newPassword},
                                     {QStringLiteral("data"), QJsonObject{{QStringLiteral("pdf_velmora_auth_scheme"), QStringLiteral("argon2id-hkdf-v1")}}}},
                                    token);
    ASSERT_EQ(changed.status, 200) << changed.body.toStdString();
    EXPECT_EQ(changed.json()[QStringLiteral("user_metadata")][QStringLiteral("pdf_velmora_auth_scheme")].toString(),
              QStringLiteral("argon2id-hkdf-v1"));
    EXPECT_TRUE(signIn(email, password).isEmpty());
    EXPECT_FALSE(signIn(email, newPassword).isEmpty());
    // A wrong current password refuses the change.
    const HttpResult wrongCurrent = call("PUT", QStringLiteral("/auth/v1/user"),
                                         {{QStringLiteral("password"), password}, {QStringLiteral("current_password"), QStringLiteral("nope")}},
                                         token);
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
    EXPECT_NE(second.value(QStringLiteral("refresh_token")), first.value(QStringLiteral("refresh_token")));
    EXPECT_EQ(tokenClaims(second.value(QStringLiteral("access_token")).toString()).value(QStringLiteral("session_id")),
              tokenClaims(first.value(QStringLiteral("access_token")).toString()).value(QStringLiteral("session_id")));
    // Refresh tokens are kept only as hashes.
    EXPECT_TRUE(server->sql(QStringLiteral("select 1 from auth.refresh_tokens where token_hash = ?"), {second.value(QStringLiteral("refresh_token"))})
                    .isEmpty());
    EXPECT_EQ(getUser(second).status, 200);

    const QJsonObject other = signIn(email, password);
    const HttpResult out = call("POST", QStringLiteral("/auth/v1/logout?scope=local"), {}, second.value(QStringLiteral("access_token")).toString().toLatin1());
    EXPECT_EQ(out.status, 204);
    EXPECT_EQ(getUser(second).status, 403);
    EXPECT_EQ(authErrorCode(getUser(second), true), QStringLiteral("session_not_found"));
    EXPECT_EQ(authErrorCode(refresh(second.value(QStringLiteral("refresh_token")).toString()), true), QStringLiteral("refresh_token_not_found"));
    // Only that session ended.
    EXPECT_EQ(getUser(other).status, 200);
}

TEST_F(AuthFlows, RequestsNeedThePublishableKey)
{
    for (const QByteArray& key : {QByteArray(), QByteArray("sb_publishable_wrong")}) {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!key.isEmpty()) {
            headers.append({"apikey", key});
        }
        const HttpResult result = client->request("GET", server->origin() + QStringLiteral("/auth/v1/health"), headers);
        EXPECT_EQ(result.status, 401) << key.constData();
    }
    EXPECT_EQ(call("GET", QStringLiteral("/auth/v1/health")).status, 200);
}

} // namespace
