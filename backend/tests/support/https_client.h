#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>

namespace backend::testing {

struct HttpResult {
    int status = 0; // 0 when no answer arrived (refused, reset, TLS failure)
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QString networkError;

    [[nodiscard]] QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

// A blocking HTTP(S) client for tests: it trusts the test CA of the peers (and nothing else is
// ignored), follows no redirects and waits at most `timeoutMs` for each answer.
class HttpsClient {
public:
    explicit HttpsClient(const QString& caFile = {});

    HttpResult request(const QByteArray& method, const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers = {},
                       const QByteArray& body = {}, int timeoutMs = 30000);

    // Sends raw bytes over one new TLS connection and returns what came back until the server
    // closed it or `timeoutMs` passed; `closed` tells which. For faults a normal client would hide
    // (it retries a closed request by itself). `from`, when set, is the local address to send
    // from (any 127.x.y.z reaches a loopback server).
    QByteArray rawExchange(const QString& origin, const QByteArray& bytes, bool* closed, int timeoutMs = 10000,
                           const QHostAddress& from = {});

private:
    QString caFile_;
    QNetworkAccessManager manager_;
};

} // namespace backend::testing
