#pragma once

#include "dev_server_switches.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

class QSslSocket;

namespace backend {

// What the front watches on one connection while Qt's server reads it, as a child of the socket
// so that it and its timers end with the connection: the size of the request being read, whether
// its head asks for the websocket, and how long its head and body take. The head must be
// complete within the head time from the moment the connection is ready for a request (opened,
// or done answering the last one); the body must not pause longer than the body idle time. An
// idle connection is closed when the head time passes with nothing arriving.
class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    // 30 s and 30 s unless the control port's global switches "head_timeout_ms" and
    // "body_idle_timeout_ms" say otherwise (read when a timer starts).
    static constexpr int defaultHeadTimeoutMs = 30000;
    static constexpr int defaultBodyIdleTimeoutMs = 30000;

    enum class Verdict { reading, webSocket, tooLarge };
    enum class Timeout { head, body, idle };

    ConnectionGuard(QSslSocket* socket, const DevServerSwitches& switches, qint64 maximumRequestBytes,
                    std::function<void(Timeout)> onTimeout);

    // Before Qt's server reads newly arrived bytes: what to do with the connection.
    Verdict bytesArrived();
    // Qt's server has read a whole request; its answer is being made.
    void requestRead();
    // The answer is on its way (written, or streaming): the connection waits for its next request.
    void answered();

    // The guard of a socket, or none.
    static ConnectionGuard* of(QObject* socket);

private:
    void timedOut(Timeout kind);
    [[nodiscard]] int timeoutMs(const char* name, int fallback) const;
    [[nodiscard]] bool busy() const;

    QSslSocket* socket_;
    const DevServerSwitches& switches_;
    qint64 maximumRequestBytes_;
    std::function<void(Timeout)> onTimeout_;
    qint64 requestBytes_ = 0; // bytes of the request being read
    QByteArray head_;         // its head so far, until complete
    bool headComplete_ = false;
    bool answering_ = false;
    QTimer headTimer_;
    QTimer bodyTimer_;
};

// The Content-Length of a complete request head, or -1 when it has none.
qint64 declaredLength(const QByteArray& head);
// A complete request head that asks for the realtime websocket.
bool isWebSocketUpgrade(const QByteArray& head);

} // namespace backend
