/*
 * Drives the development server over its control port for tests. fromPeers builds an object from
 * the values in the peers file, and the methods that talk to the server then send a JSON request
 * through call, directly or by way of outbox and requestLog. call reports a bad answer to
 * GoogleTest without stopping the test, so callers then read default values from whatever object
 * came back. State set here lives on the server, which tests share, so it outlasts this object.
 */
#include "support/dev_server_control.h"

#include "support/peer_environment.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <unistd.h>

namespace backend::testing {

// All five values are needed. peerValue treats an empty value like a missing one, so a
// half-written peers file also gives nullptr, and the caller can skip with the reason.
std::unique_ptr<DevServerControl> DevServerControl::fromPeers(QString* reason)
{
    const auto origin = peerValue(QStringLiteral("VELMORA_DEVSERVER_ORIGIN"));
    const auto key = peerValue(QStringLiteral("VELMORA_DEVSERVER_KEY"));
    const auto ca = peerValue(QStringLiteral("VELMORA_DEVSERVER_CA"));
    const auto control = peerValue(QStringLiteral("VELMORA_DEVSERVER_CONTROL"));
    const auto token = peerValue(QStringLiteral("VELMORA_DEVSERVER_CONTROL_TOKEN"));
    if (!origin || !key || !ca || !control || !token) {
        if (reason) {
            *reason = QStringLiteral("the development server is not running: build it and start it with scripts/peers start");
        }
        return nullptr;
    }
    auto server = std::make_unique<DevServerControl>();
    server->origin_ = *origin;
    server->key_ = *key;
    server->caFile_ = *ca;
    server->control_ = *control;
    // The token is kept as bytes because call puts it straight into a header.
    server->token_ = token->toLatin1();
    return server;
}

// The path is appended to the control origin as it stands, so it must begin with a slash and
// already be encoded. A GET drops `body`; other methods send it as compact JSON, "{}" when none
// was given.
QJsonObject DevServerControl::call(const QByteArray& method, const QString& path, const QJsonObject& body)
{
    const HttpResult result = client_.request(method, control_ + path,
                                              {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}},
                                              method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact));
    // EXPECT does not end the test, so the code goes on after a failure. A body that is not a JSON
    // object becomes an empty one, from which callers read "", 0 or an empty array.
    EXPECT_EQ(result.status, 200) << method.constData() << ' ' << path.toStdString() << ": " << result.body.constData()
                                  << result.networkError.toStdString();
    return result.json().object();
}

QJsonArray DevServerControl::outbox(const QString& email)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("email"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
    return call("GET", QStringLiteral("/outbox?") + query.toString(QUrl::FullyEncoded)).value(QStringLiteral("mails")).toArray();
}

QString DevServerControl::latestCode(const QString& email, const QString& kind)
{
    // The loop does not stop at the first match, so the last matching mail wins. That is the
    // newest only while the outbox lists mails oldest first.
    QString code;
    for (const QJsonValue& mail : outbox(email)) {
        if (mail[QStringLiteral("kind")].toString() == kind) {
            code = mail[QStringLiteral("token")].toString();
        }
    }
    return code;
}

// Gives the new user's id, or an empty string when the answer holds none.
QString DevServerControl::createUser(const QString& email, const QString& password, bool confirmed, const QJsonObject& metadata)
{
    return call("POST", QStringLiteral("/users"),
                {{QStringLiteral("email"), email},
                 {QStringLiteral("password"), password},
                 {QStringLiteral("confirmed"), confirmed},
                 {QStringLiteral("metadata"), metadata}})
        .value(QStringLiteral("id"))
        .toString();
}

void DevServerControl::confirmUser(const QString& email)
{
    call("POST", QStringLiteral("/users/confirm"), {{QStringLiteral("email"), email}});
}

int DevServerControl::revokeSessions(const QString& email)
{
    return call("POST", QStringLiteral("/sessions/revoke"), {{QStringLiteral("email"), email}}).value(QStringLiteral("revoked")).toInt();
}

void DevServerControl::setSwitches(const QJsonObject& values, const QString& scope)
{
    call("POST", QStringLiteral("/switches"), {{QStringLiteral("scope"), scope}, {QStringLiteral("values"), values}});
}

// Posts to the same path as setSwitches, with a reset flag in place of values.
void DevServerControl::resetSwitches(const QString& scope)
{
    call("POST", QStringLiteral("/switches"), {{QStringLiteral("scope"), scope}, {QStringLiteral("reset"), true}});
}

QString DevServerControl::addFault(const QJsonObject& fault)
{
    return call("POST", QStringLiteral("/faults"), fault).value(QStringLiteral("id")).toString();
}

void DevServerControl::clearFaults()
{
    call("DELETE", QStringLiteral("/faults"));
}

// The part's name becomes the last path segment. An empty scope is still sent, as an empty string.
void DevServerControl::setSchemaPart(const QString& part, bool present, const QString& scope)
{
    call("POST", QStringLiteral("/schema/") + part, {{QStringLiteral("present"), present}, {QStringLiteral("scope"), scope}});
}

QJsonArray DevServerControl::sql(const QString& statement, const QJsonArray& values)
{
    return call("POST", QStringLiteral("/sql"), {{QStringLiteral("statement"), statement}, {QStringLiteral("values"), values}})
        .value(QStringLiteral("rows"))
        .toArray();
}

// No scope and an empty scope differ: nullopt leaves the query out, while an empty string still
// sends a scope parameter.
QJsonArray DevServerControl::requestLog(const std::optional<QString>& scope)
{
    QString path = QStringLiteral("/requests");
    if (scope) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("scope"), QString::fromLatin1(QUrl::toPercentEncoding(*scope)));
        path += QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
    }
    return call("GET", path).value(QStringLiteral("requests")).toArray();
}

int DevServerControl::countRequests(const QString& scope, const QString& path, PathMatch match, const QString& method)
{
    int count = 0;
    for (const QJsonValue& entry : requestLog(scope)) {
        const QString logged = entry[QStringLiteral("path")].toString();
        // Each entry adds 1 when all three tests hold, otherwise 0. For a logged "/a/b/c", the
        // path "/a/b" counts with PathMatch::contains but not with exact.
        count += entry[QStringLiteral("scope")].toString() == scope && (match == PathMatch::exact ? logged == path : logged.contains(path)) &&
                 (method.isEmpty() || entry[QStringLiteral("method")].toString() == method);
    }
    return count;
}

QString DevServerControl::uniqueEmail(const QString& label)
{
    return QStringLiteral("%1-%2-%3@velmora.test")
        .arg(label.toLower())
        .arg(::getpid())
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

} // namespace backend::testing
