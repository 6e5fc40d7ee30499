#pragma once

#include "auth_service.h"
#include "http_types.h"
#include "request_log.h"
#include "realtime_service.h"
#include "rest_service.h"
#include "storage_service.h"
#include "server_context.h"

#include <QAbstractHttpServer>
#include <QSslCertificate>
#include <QSslKey>
#include <QWebSocketServer>

class QSslSocket;

namespace backend {

// The HTTPS front of the development server: TLS (HTTP/1.1 only), the publishable key on every
// request, a cap on request size (Qt's server reads a request whole), time limits on a request's
// head and body, armed faults, the request log, and the services by path.
class DevServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // The largest request: the largest bucket's limit and 1 MiB for headers and form overhead.
    static constexpr qint64 maximumRequestBytes = 52428800 + 1048576;

    DevServer(ServerContext& context, const QString& objectsFolder, QObject* parent = nullptr);

    // Listens with TLS; the port taken, or 0.
    quint16 listenTls(const QHostAddress& address, quint16 port, const QSslCertificate& certificate, const QSslKey& key);

    [[nodiscard]] RequestLog& requestLog() { return log_; }
    [[nodiscard]] RestService& rest() { return rest_; }
    [[nodiscard]] RealtimeService& realtime() { return realtime_; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void guardConnection(QSslSocket* socket);
    void refuseUnread(QSslSocket* socket, const HttpReply& reply);
    void takeWebSocket(QSslSocket* socket);
    HttpReply dispatch(const HttpRequest& request);
    void send(QTcpSocket* socket, const HttpReply& reply, bool closeAfter, bool withBody = true);

    ServerContext& context_;
    RequestLog log_;
    AuthService auth_;
    RestService rest_;
    StorageService storage_;
    RealtimeService realtime_;
    QWebSocketServer websockets_; // the TLS is the HTTPS socket's own
};

} // namespace backend
