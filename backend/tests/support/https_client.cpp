/*
 * Turns Qt's asynchronous networking into blocking calls by running a local event loop until the
 * answer, the close or a timer ends the wait. Other events of the thread are handled during that
 * wait. request goes through the access manager, while rawExchange opens its own TLS socket to
 * send bytes unchanged.
 */
#include "support/https_client.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>
#include <QTimer>

namespace backend::testing {

HttpsClient::HttpsClient(const QString& caFile) : caFile_(caFile)
{
    manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    if (!caFile.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // This replaces the list of trusted certificates rather than adding to it, and does so in
        // the default configuration, so it holds for the whole process.
        configuration.setCaCertificates(QSslCertificate::fromPath(caFile));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
}

HttpResult HttpsClient::request(const QByteArray& method, const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                                const QByteArray& body, int timeoutMs)
{
    QNetworkRequest request{QUrl(url)};
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply* reply = manager_.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // On timeout, abort makes the reply emit finished, so the same signal ends the loop in both
    // cases.
    QObject::connect(&timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // A finished reply does not emit the signal again, so entering the loop then would leave
    // nothing to end it.
    if (!reply->isFinished()) {
        loop.exec();
    }
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        result.headers.insert(name.toLower(), value);
    }
    result.body = reply->readAll();
    // Qt also reports an error for answers such as 404. Those have a status, so networkError is
    // filled only when no HTTP status arrived.
    if (reply->error() != QNetworkReply::NoError && result.status == 0) {
        result.networkError = reply->errorString();
    }
    reply->deleteLater();
    return result;
}

QByteArray HttpsClient::rawExchange(const QString& origin, const QByteArray& bytes, bool* closed, int timeoutMs, const QHostAddress& from)
{
    const QUrl url(origin);
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(caFile_));
    socket.setSslConfiguration(configuration);
    QByteArray received;
    *closed = false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Writing waits for the handshake to end. The lambdas may hold references to locals because
    // the loop runs inside this function.
    QObject::connect(&socket, &QSslSocket::encrypted, &socket, [&socket, &bytes] { socket.write(bytes); });
    QObject::connect(&socket, &QSslSocket::readyRead, &socket, [&socket, &received] { received += socket.readAll(); });
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, [&] {
        // Bytes can still be buffered when the connection closes, so they are collected before the
        // loop ends.
        received += socket.readAll();
        *closed = true;
        loop.quit();
    });
    if (!from.isNull() && !socket.bind(from)) {
        return {};
    }
    // The origin must name its port, since port() gives -1 for a URL without one.
    socket.connectToHostEncrypted(url.host(), static_cast<quint16>(url.port()));
    timer.start(timeoutMs);
    loop.exec();
    return received;
}

} // namespace backend::testing
