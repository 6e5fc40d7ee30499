/*
 * Accepts TLS connections, watches what arrives on them and passes it to Qt's HTTP parser, to the
 * websocket server or to a refusal. listenTls sets up the listener, whose handshake signal gives a
 * new socket its ConnectionGuard before Qt reads from it. A complete request reaches
 * handleRequest, which lets armed faults replace, delay or cut the answer and has dispatch check
 * the API key and choose the service by path. The answer leaves through send or, for a stored
 * file, through a FileStreamer. Connections share the services, the log and the fault table, while
 * timers and streamers belong to their socket and end with it.
 */
#include "dev_server.h"

#include "connection_guard.h"
#include "file_streamer.h"
#include "secure_random.h"
#include "sql.h"

#include <QDeadlineTimer>
#include <QHttpServerRequest>
#include <QJsonObject>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace backend {

namespace {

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
    // Decoded once here, so routes and fault prefixes are compared as plain text: /rest/v1/a%20b
    // is matched as "/rest/v1/a b".
    out.path = request.url().path(QUrl::FullyDecoded);
    out.query = request.query();
    for (const auto& [name, value] : request.headers()) {
        // Header names may come in any case; dispatch and handleRequest look them up in lower
        // case.
        out.headers.insert(name.toLower(), value);
    }
    out.body = request.body();
    out.peer = request.remoteAddress();
    return out;
}

// Hint and code are left out of the JSON when empty, so a plain 404 carries the message field
// alone.
HttpReply messageReply(int status, const QString& message, const QString& hint = {}, const QString& code = {})
{
    QJsonObject body{{QStringLiteral("message"), message}};
    if (!hint.isEmpty()) {
        body.insert(QStringLiteral("hint"), hint);
    }
    if (!code.isEmpty()) {
        body.insert(QStringLiteral("code"), code);
    }
    return HttpReply::json(status, body);
}

} // namespace

DevServer::DevServer(ServerContext& context, const QString& objectsFolder, QObject* parent) : QAbstractHttpServer(parent), context_(context), auth_(context), rest_(context), storage_(context, objectsFolder), realtime_(context, log_),
      websockets_(QStringLiteral("velmora-devserver"), QWebSocketServer::NonSecureMode)
{
    // Set on the shared context, so code that holds only the context can have channels closed
    // without knowing the realtime service.
    context_.sessionsEnded = [this] { realtime_.closeRevokedChannels(); };
    connect(&websockets_, &QWebSocketServer::newConnection, this, [this] {
        // One signal may stand for several waiting sockets, so the queue is emptied; the
        // unique_ptr hands each socket's ownership to the realtime service.
        while (websockets_.hasPendingConnections()) {
            realtime_.accept(std::unique_ptr<QWebSocket>(websockets_.nextPendingConnection()));
        }
    });
}

// With port 0 the system picks a free port, and the result tells the caller which one.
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
    // The handshake counts towards the head's time (a busy server may take a while to finish it).
    server->setHandshakeTimeout(ConnectionGuard::defaultHeadTimeoutMs);
    // Connected before the HTTP server sees the socket, so the guard reads first.
    connect(server, &QSslServer::startedEncryptionHandshake, this, &DevServer::guardConnection);
    if (!server->listen(address, port)) {
        delete server;
        return 0;
    }
    // Binding comes after a successful listen, since Qt's HTTP server expects a server that is
    // already listening; a failed one is deleted before it is bound.
    bind(server);
    return server->serverPort();
}

void DevServer::guardConnection(QSslSocket* socket)
{
    auto* guard = new ConnectionGuard(socket, context_.switches, maximumRequestBytes, [this, socket](ConnectionGuard::Timeout kind) {
        // Cuts off Qt's reader first, so late bytes cannot still complete a request while the 408
        // is on its way.
        disconnect(socket, &QSslSocket::readyRead, nullptr, nullptr);
        // An idle connection has no request waiting for an answer, so it is closed without one.
        if (kind == ConnectionGuard::Timeout::idle) {
            socket->disconnectFromHost();
            return;
        }
        log_.add(QStringLiteral("?"), kind == ConnectionGuard::Timeout::head ? QStringLiteral("(head timeout)") : QStringLiteral("(body timeout)"), {},
                 408, {});
        send(socket, messageReply(408, QStringLiteral("The request did not arrive in time")), true);
    });
    connect(socket, &QSslSocket::readyRead, this, [this, socket, guard] {
        switch (guard->bytesArrived()) {
        case ConnectionGuard::Verdict::reading:
            return;
        case ConnectionGuard::Verdict::webSocket:
            // Deleted before the socket changes hands, so that the guard's time limits stop
            // applying. This slot still holds the pointer, which is why takeWebSocket and
            // refuseUnread both drop the readyRead slots, this one included: it must not run
            // again.
            delete guard;
            takeWebSocket(socket);
            return;
        case ConnectionGuard::Verdict::tooLarge:
            delete guard;
            log_.add(QStringLiteral("?"), QStringLiteral("(too large)"), {}, 413, {});
            refuseUnread(socket, messageReply(413, QStringLiteral("The object exceeded the maximum allowed size")));
            return;
        }
    });
}

// Refused before Qt's server buffers any more of it. The client may still be sending: closing at
// once would reset the connection and lose the answer on its way, so what still comes is read and
// dropped until it pauses (at most a few seconds), and only then is the connection closed.
void DevServer::refuseUnread(QSslSocket* socket, const HttpReply& reply)
{
    disconnect(socket, &QSslSocket::readyRead, nullptr, nullptr);
    socket->write(serializeReply(reply, true));
    auto* pause = new QTimer(socket);
    pause->setSingleShot(true);
    connect(pause, &QTimer::timeout, socket, [socket] { socket->disconnectFromHost(); });
    connect(socket, &QSslSocket::readyRead, pause, [socket, pause] {
        socket->skip(socket->bytesAvailable());
        pause->start(500);
    });
    pause->start(500);
    // The upper bound for a client that keeps sending: bytes every 300 ms would restart the 500 ms
    // timer again and again, so the connection is closed after 5 s in any case.
    QTimer::singleShot(5000, socket, [socket] { socket->disconnectFromHost(); });
}

// Qt 6.4's server does not hand this upgrade over (it answers it as a plain request), so the
// socket goes to the websocket server before Qt's reader sees the request, which is still unread.
void DevServer::takeWebSocket(QSslSocket* socket)
{
    disconnect(socket, &QSslSocket::readyRead, nullptr, nullptr);
    // The HTTP side must not react to the end of a socket that now belongs to the websocket
    // server. Once the upgrade is done, the socket comes back through newConnection, connected in
    // the constructor.
    disconnect(socket, &QSslSocket::disconnected, nullptr, nullptr);
    websockets_.handleConnection(socket);
}

void DevServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    send(socket, messageReply(404, QStringLiteral("Not found")), false);
}

// Returns true on each path, so a request for an unknown path gets its answer from dispatch and
// not from missingHandler. The order of the faults matters: close and status act before a service
// runs, the others on a finished reply.
bool DevServer::handleRequest(const QHttpServerRequest& qtRequest, QTcpSocket* socket)
{
    if (ConnectionGuard* guard = ConnectionGuard::of(socket)) {
        guard->requestRead();
    }
    const HttpRequest request = toRequest(qtRequest);
    const QString scope = requestScope(context_, request);
    const bool closeAfter = request.header("connection").toLower() == "close";
    const QString method = QString::fromLatin1(request.method);
    const QString query = request.query.toString(QUrl::FullyEncoded);

    const QJsonObject shape = requestShape(request, context_.publishableKey.toUtf8());

    // Taken before dispatch, so the request changes nothing on the server; the log shows it with
    // status 0.
    if (context_.faults.take(Fault::Kind::close, method, request.path, scope)) {
        log_.add(method, request.path, query, 0, scope, shape);
        socket->abort();
        return true;
    }
    HttpReply reply;
    // An injected status takes the place of dispatch: no service sees the request, and not even
    // the API key is checked.
    if (const auto fault = context_.faults.take(Fault::Kind::status, method, request.path, scope)) {
        reply = messageReply(fault->status, QStringLiteral("Injected failure"), {}, fault->code);
    } else {
        reply = dispatch(request);
    }
    log_.add(method, request.path, query, reply.status, scope, shape);
    // A HEAD answer is the head alone, with the Content-Length the GET would carry.
    const bool withBody = request.method != "HEAD";
    const bool streams = withBody && !reply.streamFile.isEmpty();
    // Taken only when a file will really be streamed, so a HEAD request or an error reply does not
    // use up a fault meant for a download.
    const std::optional<Fault> stall = streams ? context_.faults.take(Fault::Kind::stall, method, request.path, scope) : std::nullopt;
    const std::optional<Fault> truncate = streams ? context_.faults.take(Fault::Kind::truncate, method, request.path, scope) : std::nullopt;
    // Captures by value, because with a delay it runs from a timer after this method has returned.
    const auto answer = [this, socket, reply, closeAfter, withBody, streams, stall, truncate] {
        if (!streams) {
            send(socket, reply, closeAfter, withBody);
            return;
        }
        socket->write(serializeReply(reply, closeAfter));
        new FileStreamer(socket, reply.streamFile, reply.streamLength, closeAfter, &context_.faults, stall, truncate);
        if (ConnectionGuard* guard = ConnectionGuard::of(socket)) {
            guard->answered();
        }
    };
    // By now the service has run and the request is logged, so a delay holds back only the answer,
    // not the request's effects.
    if (const auto delay = context_.faults.take(Fault::Kind::delay, method, request.path, scope)) {
        // A streamed answer is delayed before its first byte. The answer goes out when the delay
        // has passed or, sooner, when the test releases the fault's scope: a test that must act
        // while a request is in flight holds it for as long as it needs and no longer. The timer
        // ends with the connection.
        const int releasedAt = context_.faults.releases(delay->scope);
        const QDeadlineTimer until(delay->delayMs);
        auto* wait = new QTimer(socket);
        wait->setInterval(20);
        // Polls every 20 ms and compares with the count read when the delay began, so earlier
        // releases do not count: if it was 3 then, a change to 4 sends the answer at the next
        // tick. A fault armed without a scope is let go only by a release for everyone.
        connect(wait, &QTimer::timeout, socket, [this, socket, answer, wait, until, releasedAt, scope = delay->scope] {
            if (!until.hasExpired() && context_.faults.releases(scope) == releasedAt) {
                return;
            }
            wait->stop();
            wait->deleteLater();
            // The client may have hung up during the wait, and the socket object can outlive its
            // connection.
            if (socket->state() == QAbstractSocket::ConnectedState) {
                answer();
            }
        });
        wait->start();
        return true;
    }
    answer();
    return true;
}

// Turns a request into a reply and lets no std::exception out into Qt's event loop. The API key
// comes first, so no service is reached without it.
HttpReply DevServer::dispatch(const HttpRequest& request)
{
    try {
        // The header wins; the query parameter is read only when the header is missing or empty.
        QByteArray key = request.header("apikey");
        if (key.isEmpty()) {
            key = request.queryValue(QStringLiteral("apikey")).toUtf8();
        }
        if (key.isEmpty()) {
            return messageReply(401, QStringLiteral("No API key found in request"),
                                QStringLiteral("No `apikey` request header or url param was found."));
        }
        // The time this comparison takes must not tell a caller how much of a guessed key was
        // right.
        if (!constantTimeEquals(key, context_.publishableKey.toUtf8())) {
            return messageReply(401, QStringLiteral("Invalid API key"), QStringLiteral("Double check your API key."));
        }
        if (request.path.startsWith(QStringLiteral("/auth/v1/"))) {
            // Cuts 8 characters, not the 9 of the prefix, to keep the leading slash:
            // /auth/v1/token becomes /token. The storage prefix is longer, so 11 are cut there.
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
        // Services report an expected refusal by throwing an HttpError that carries its own reply.
        // Other failures are described in the server's log, while the client gets only a general
        // 500.
        return error.reply();
    } catch (const DatabaseError& error) {
        qWarning("database failure %s: %s", qPrintable(error.code()), qPrintable(error.message()));
        return messageReply(500, QStringLiteral("Database failure"));
    } catch (const std::exception& error) {
        qWarning("request failed: %s", error.what());
        return messageReply(500, QStringLiteral("Internal failure"));
    }
}

// Ends an exchange in one of two ways: the connection closes, or the guard is told that the answer
// is out and the connection stays open for another request. disconnectFromHost first lets the
// written bytes go out, so closing does not cut the answer.
void DevServer::send(QTcpSocket* socket, const HttpReply& reply, bool closeAfter, bool withBody)
{
    socket->write(serializeReply(reply, closeAfter, withBody));
    if (closeAfter) {
        socket->disconnectFromHost();
    } else if (ConnectionGuard* guard = ConnectionGuard::of(socket)) {
        guard->answered();
    }
}

} // namespace backend
