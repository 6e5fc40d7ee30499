/*
 * Gives each test a connection to the running development server and the common steps for talking
 * to it. SetUp finds the server and builds an HTTPS client that trusts its CA; the other methods
 * need both. The requests made here go through call, while confirmedUser uses the control
 * connection, so accounts can be prepared without the mailed code.
 */
#include "devserver_fixture.h"

#include <QJsonDocument>

namespace backend::testing {

void DevServerTest::SetUp()
{
    QString reason;
    server = DevServerControl::fromPeers(&reason);
    if (!server) {
        // This returns from SetUp with client still null; GoogleTest then does not run the test
        // body.
        GTEST_SKIP() << reason.toStdString();
    }
    client = std::make_unique<HttpsClient>(server->caFile());
}

HttpResult DevServerTest::call(const QByteArray& method, const QString& path, const QJsonObject& body, const QByteArray& bearer,
                               bool versioned)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"apikey", server->publishableKey().toLatin1()}};
    if (!bearer.isEmpty()) {
        headers.append({"Authorization", "Bearer " + bearer});
    }
    if (versioned) {
        headers.append({QByteArrayLiteral("X-Supabase-Api-Version"), QByteArrayLiteral("2024-01-01")});
    }
    QByteArray payload;
    // A body passed with GET or DELETE is dropped. Other methods send JSON even when it is empty,
    // as "{}".
    if (method != "GET" && method != "DELETE") {
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    return client->request(method, server->origin() + path, headers, payload);
}

Account DevServerTest::account(const QString& label)
{
    Account a;
    a.email = DevServerControl::uniqueEmail(label);
    const QString password = QStringLiteral("derived-password-of-forty-seven-characters-9999");
    a.id = confirmedUser(a.email, password);
    a.token = signIn(a.email, password).value(QStringLiteral("access_token")).toString().toLatin1();
    return a;
}

QString DevServerTest::confirmedUser(const QString& email, const QString& password)
{
    return server->createUser(email, password, true);
}

QJsonObject DevServerTest::signIn(const QString& email, const QString& password)
{
    const HttpResult result = call("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                   {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    // Any status but 200 becomes an empty object, so use call directly where the reason matters.
    return result.status == 200 ? result.json().object() : QJsonObject();
}

QString authErrorCode(const HttpResult& result, bool versioned)
{
    const QJsonObject body = result.json().object();
    if (versioned) {
        // Only a text "code" counts; a numeric one gives an empty string.
        return body.value(QStringLiteral("code")).isString() ? body.value(QStringLiteral("code")).toString() : QString();
    }
    return body.value(QStringLiteral("error_code")).toString();
}

QJsonObject tokenClaims(const QString& accessToken)
{
    const QList<QString> parts = accessToken.split(QLatin1Char('.'));
    if (parts.size() != 3) {
        return {};
    }
    // The middle of the three parts holds the claims.
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding)).object();
}

void rotatedLongAgo(DevServerControl& server, const QString& email)
{
    // Only revoked tokens are moved, so the session's live token stays usable.
    server.sql(QStringLiteral("update auth.refresh_tokens set revoked_at = now() - interval '1 minute'"
                              " where revoked and user_id = (select id from auth.users where email = ?)"),
               {email});
}

} // namespace backend::testing
