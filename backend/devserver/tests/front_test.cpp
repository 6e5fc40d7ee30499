// Guards the server's front: the control port's own access rule, faults armed for one account,
// and the cap on request size that protects a server reading requests whole.
#include "devserver_fixture.h"

#include "support/peer_environment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

using namespace backend::testing;

namespace {

const QString password = QStringLiteral("derived-password-of-forty-seven-characters-0003");

using Front = DevServerTest;

TEST_F(Front, TheControlPortNeedsItsToken)
{
    const QString control = peerValue(QStringLiteral("VELMORA_DEVSERVER_CONTROL")).value_or(QString());
    for (const QByteArray& token : {QByteArray(), QByteArray("0000"), server->publishableKey().toLatin1()}) {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!token.isEmpty()) {
            headers.append({"Authorization", "Bearer " + token});
        }
        EXPECT_EQ(client->request("GET", control + QStringLiteral("/requests"), headers).status, 401) << token.constData();
    }
}

TEST_F(Front, FaultsHitOnlyTheAccountTheyWereArmedFor)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("faults"));
    const QString bystander = DevServerControl::uniqueEmail(QStringLiteral("bystander"));
    confirmedUser(email, password);
    confirmedUser(bystander, password);
    const QByteArray token = signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
    const QByteArray otherToken = signIn(bystander, password).value(QStringLiteral("access_token")).toString().toLatin1();
    const QString user = QStringLiteral("/auth/v1/user");

    server->addFault({{QStringLiteral("kind"), QStringLiteral("status")}, {QStringLiteral("status"), 503},
                      {QStringLiteral("path"), user}, {QStringLiteral("scope"), email}});
    EXPECT_EQ(call("GET", user, {}, otherToken).status, 200);
    EXPECT_EQ(call("GET", user, {}, token).status, 503);
    EXPECT_EQ(call("GET", user, {}, token).status, 200) << "a failure armed once happens once";

    server->addFault({{QStringLiteral("kind"), QStringLiteral("close")}, {QStringLiteral("path"), user}, {QStringLiteral("scope"), email}});
    bool closed = false;
    const QByteArray answer = client->rawExchange(server->origin(),
                                                  "GET /auth/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server->publishableKey().toLatin1() +
                                                      "\r\nAuthorization: Bearer " + token + "\r\n\r\n",
                                                  &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answer.isEmpty()) << answer.constData();

    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 300},
                      {QStringLiteral("path"), user}, {QStringLiteral("scope"), email}});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(call("GET", user, {}, token).status, 200);
    EXPECT_GE(timer.elapsed(), 300);

    // The request log keeps the path, the status and the request's shape, never a credential or
    // a password: the sign-ins above sent both.
    const QJsonArray log = server->requestLog();
    bool sawFailure = false;
    bool sawShape = false;
    for (const QJsonValue& entry : log) {
        sawFailure |= entry[QStringLiteral("scope")].toString() == email && entry[QStringLiteral("status")].toInt() == 503;
        const QJsonObject shape = entry[QStringLiteral("shape")].toObject();
        sawShape |= entry[QStringLiteral("scope")].toString() == email && entry[QStringLiteral("path")].toString() == user &&
                    shape[QStringLiteral("headers")][QStringLiteral("authorization")].toString() == QStringLiteral("bearer") &&
                    shape[QStringLiteral("headers")][QStringLiteral("apikey")].toString() == QStringLiteral("key");
        const QByteArray text = QJsonDocument(entry.toObject()).toJson();
        EXPECT_FALSE(text.contains(server->publishableKey().toLatin1()));
        EXPECT_FALSE(text.contains(token));
        EXPECT_FALSE(text.contains(password.toLatin1()));
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawShape);
}

TEST_F(Front, ARequestAboveTheCapIsRefusedWith413)
{
    // A declared length above the cap is refused from the head alone, before any body is read.
    bool closed = false;
    const QByteArray answer = client->rawExchange(server->origin(),
                                                  "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " +
                                                      server->publishableKey().toLatin1() + "\r\nContent-Length: 60000000\r\n\r\n{",
                                                  &closed);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 ")) << answer.constData();
    EXPECT_TRUE(closed);
    // A body without a declared length is cut off once more than the cap has arrived. (Raw
    // sockets: a client library would send the refused request again by itself.)
    const qint64 cap = 52428800 + 1048576;
    const QByteArray chunked = "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server->publishableKey().toLatin1() +
                               "\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(cap + 1, 16) + "\r\n" +
                               QByteArray(cap + 1, 'x') + "\r\n0\r\n\r\n";
    closed = false;
    const QByteArray cut = client->rawExchange(server->origin(), chunked, &closed, 60000);
    EXPECT_TRUE(cut.startsWith("HTTP/1.1 413 ")) << cut.left(200).constData();
    EXPECT_TRUE(closed);
    // The server is still there for the next request.
    EXPECT_EQ(call("GET", QStringLiteral("/auth/v1/health")).status, 200);
}

} // namespace
