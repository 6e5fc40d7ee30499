#include "dev_server.h"

#include "file_streamer.h"
#include "secure_random.h"
#include "sql.h"

#include <QHttpServerRequest>
#include <QJsonObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace backend {

namespace {

const char* const pendingBytesProperty = "velmoraPendingBytes";

HttpRequest toRequest(const QHttpServerRequest& request)
{
    HttpRequest out;
    static const QHash<QHttpServerRequest::Method, QByteArray> methods = {
        {QHttpServerRequest::Method::Get, "GET"},         {QHttpServerRequest::Method::Put, "PUT"},
        {QHttpServerRequest::Method::Delete, "DELETE"},   {QHttpServerRequest::Method::Post, "POST"},
        {QHttpServerRequest::Method::Head, "HEAD"},       {QHttpServerRequest::Method::Options, "OPTIONS"},
        {QHttpServerRequest::Method::Patch, "PATCH"},
    };
    out.method = methods.value(request.method(), QByteArrayLiteral("UNKNOWN"));
    out.path = request.url().path(QUrl::FullyDecoded);
    out.query = request.query();
    for (const auto& [name, value] : request.headers()) {
        out.headers.insert(name.toLower(), value);
    }
    out.body = request.body();
    out.peer = request.remoteAddress();
    return out;
}

HttpReply messageReply(int status, const QString& message, const QString& hint = {})
{
    QJsonObject body{{QStringLiteral("message"), message}};
    if (!hint.isEmpty()) {
        body.insert(QStringLiteral("hint"), hint);
    }
    return HttpReply::json(status, body);
}

// The Content-Length of a request head, or -1 when the head is incomplete or has none.
qint64 declaredLength(const QByteArray& head)
{
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        return -1;
    }
    const QByteArray lower = head.left(end).toLower();
    const qsizetype at = lower.indexOf("\r\ncontent-length:");
    if (at < 0) {
        return -1;
    }
    const qsizetype valueStart = at + 17;
    const qsizetype lineEnd = lower.indexOf("\r\n", valueStart);
    bool ok = false;
    const qint64 length = lower.mid(valueStart, lineEnd < 0 ? -1 : lineEnd - valueStart).trimmed().toLongLong(&ok);
    return ok ? length : -1;
}

// A complete request head that asks for the realtime websocket.
bool isWebSocketUpgrade(const QByteArray& head)
{
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0 || !head.startsWith("GET /realtime/v1/websocket")) {
        return false;
    }
    const QByteArray lower = head.left(end).toLower();
    return lower.contains("\r\nupgrade: websocket") || lower.contains("\r\nupgrade:websocket");
}

} // namespace

DevServer::DevServer(ServerContext& context, const QString& objectsFolder, QObject* parent) : QAbstractHttpServer(parent), context_(context), auth_(context), rest_(context), storage_(context, objectsFolder), realtime_(context),
      websockets_(QStringLiteral("velmora-devserver"), QWebSocketServer::NonSecureMode)
{
    connect(&websockets_, &QWebSocketServer::newConnection, this, [this] {
        while (websockets_.hasPendingConnections()) {
            realtime_.accept(std::unique_ptr<QWebSocket>(websockets_.nextPendingConnection()));
        }
    });
}

quint16 DevServer::listenTls(const QHostAddress& address, quint16 port, const QSslCertificate& certificate, const QSslKey& key)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Qt 6.4's server speaks HTTP/1.1 only; offering h2 would break clients that pick it.
    configuration.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    auto* server = new QSslServer(this);
    server->setSslConfiguration(configuration);
    // Connected before the HTTP server sees the socket, so the size guard reads first.
    connect(server, &QSslServer::startedEncryptionHandshake, this, &DevServer::guardRequestSize);
    if (!server->listen(address, port)) {
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

void DevServer::guardRequestSize(QSslSocket* socket)
{
    socket->setProperty(pendingBytesProperty, qint64(0));
    connect(socket, &QSslSocket::readyRead, this, [this, socket] {
        const qint64 before = socket->property(pendingBytesProperty).toLongLong();
        const qint64 pending = before + socket->bytesAvailable();
        socket->setProperty(pendingBytesProperty, pending);
        const QByteArray head = before == 0 ? socket->peek(16384) : QByteArray();
        if (isWebSocketUpgrade(head)) {
            takeWebSocket(socket);
            return;
        }
        const qint64 declared = before == 0 ? declaredLength(head) : -1;
        if (pending <= maximumRequestBytes && declared <= maximumRequestBytes) {
            return;
        }
        // Refused before Qt's server buffers any more of it.
        disconnect(socket, &QSslSocket::readyRead, nullptr, nullptr);
        log_.add(QStringLiteral("?"), QStringLiteral("(too large)"), {}, 413, {});
        send(socket, messageReply(413, QStringLiteral("The object exceeded the maximum allowed size")), true);
    });
}

// Qt 6.4's server does not hand this upgrade over (it answers it as a plain request), so the
// socket goes to the websocket server before Qt's reader sees the request, which is still unread.
void DevServer::takeWebSocket(QSslSocket* socket)
{
    disconnect(socket, &QSslSocket::readyRead, nullptr, nullptr);
    disconnect(socket, &QSslSocket::disconnected, nullptr, nullptr);
    websockets_.handleConnection(socket);
}

void DevServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    send(socket, messageReply(404, QStringLiteral("Not found")), false);
}

bool DevServer::handleRequest(const QHttpServerRequest& qtRequest, QTcpSocket* socket)
{
    socket->setProperty(pendingBytesProperty, qint64(0));
    const HttpRequest request = toRequest(qtRequest);
    const QString scope = requestScope(context_, request);
    const bool closeAfter = request.header("connection").toLower() == "close";
    const QString method = QString::fromLatin1(request.method);
    const QString query = request.query.toString(QUrl::FullyEncoded);

    const QJsonObject shape = requestShape(request, context_.publishableKey.toUtf8());

    if (context_.faults.take(Fault::Kind::close, method, request.path, scope)) {
        log_.add(method, request.path, query, 0, scope, shape);
        socket->abort();
        return true;
    }
    HttpReply reply;
    if (const auto fault = context_.faults.take(Fault::Kind::status, method, request.path, scope)) {
        reply = messageReply(fault->status, QStringLiteral("Injected failure"));
    } else {
        reply = dispatch(request);
    }
    log_.add(method, request.path, query, reply.status, scope, shape);
    if (!reply.streamFile.isEmpty()) {
        socket->write(serializeReply(reply, closeAfter));
        new FileStreamer(socket, reply.streamFile, reply.streamLength, closeAfter, &context_.faults,
                         context_.faults.take(Fault::Kind::stall, method, request.path, scope),
                         context_.faults.take(Fault::Kind::truncate, method, request.path, scope));
        return true;
    }
    if (const auto delay = context_.faults.take(Fault::Kind::delay, method, request.path, scope)) {
        QPointer<QTcpSocket> target(socket);
        QTimer::singleShot(delay->delayMs, this, [this, target, reply, closeAfter] {
            if (target) {
                send(target, reply, closeAfter);
            }
        });
        return true;
    }
    send(socket, reply, closeAfter);
    return true;
}

HttpReply DevServer::dispatch(const HttpRequest& request)
{
    try {
        QByteArray key = request.header("apikey");
        if (key.isEmpty()) {
            key = request.queryValue(QStringLiteral("apikey")).toUtf8();
        }
        if (key.isEmpty()) {
            return messageReply(401, QStringLiteral("No API key found in request"),
                                QStringLiteral("No `apikey` request header or url param was found."));
        }
        if (!constantTimeEquals(key, context_.publishableKey.toUtf8())) {
            return messageReply(401, QStringLiteral("Invalid API key"), QStringLiteral("Double check your API key."));
        }
        if (request.path.startsWith(QStringLiteral("/auth/v1/"))) {
            return auth_.handle(request, request.path.mid(8));
        }
        if (request.path.startsWith(QStringLiteral("/rest/v1/"))) {
            return rest_.handle(request, request.path.mid(8));
        }
        if (request.path == QStringLiteral("/realtime/v1/api/broadcast") && request.method == "POST") {
            return realtime_.broadcast(request);
        }
        if (request.path.startsWith(QStringLiteral("/storage/v1/"))) {
            return storage_.handle(request, request.path.mid(11));
        }
        return messageReply(404, QStringLiteral("Not found"));
    } catch (const HttpError& error) {
        return error.reply();
    } catch (const DatabaseError& error) {
        qWarning("database failure %s: %s", qPrintable(error.code()), qPrintable(error.message()));
        return messageReply(500, QStringLiteral("Database failure"));
    } catch (const std::exception& error) {
        qWarning("request failed: %s", error.what());
        return messageReply(500, QStringLiteral("Internal failure"));
    }
}

void DevServer::send(QTcpSocket* socket, const HttpReply& reply, bool closeAfter)
{
    socket->write(serializeReply(reply, closeAfter));
    if (closeAfter) {
        socket->disconnectFromHost();
    }
}

} // namespace backend
