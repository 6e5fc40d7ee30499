// Fan-out of one broadcast to 1, 10 and 100 subscribed sockets: delivery latency p50/p99 from the
// HTTP broadcast sent to the development server until each socket received it, against the same
// fan-out through a minimal QWebSocketServer relay over TLS in this process (no protocol, no
// authorisation). Prints one line per size with both, their ratio and this process's RSS.
//   realtime_fanout ORIGIN APIKEY CA_FILE TOPIC ACCESS_TOKEN CERT KEY [ROUNDS]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Used for the sockets to both servers and for the HTTP posts, so the relay's certificate must
// also chain to an authority in this file.
QSslConfiguration clientConfiguration(const QString& caFile)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(caFile));
    return configuration;
}

// Runs the event loop until done() holds or ms have passed. Clients and relay share this thread,
// so their handlers run only while it is being called. It polls without sleeping, which keeps
// wake-up delays out of the latencies. A timeout is not reported: the caller goes on with whatever
// has arrived.
void spin(int ms, const std::function<bool()>& done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Takes a copy, so the caller's order is kept. The rank is rounded down: 30 values at p 0.99 give
// 0.99 * 29 = 28.71, so index 28.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Takes the number from a line such as "VmRSS:   51200 kB", giving 51200, or 0 when there is no
// such line.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return 0;
}

// What one side of the comparison received for one size. Latencies are in milliseconds, and
// received keeps counting across the rounds, so each round waits for an increase and not for a
// fixed value.
struct Receivers {
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    std::vector<double> latencies;
    int received = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 8) {
        std::fprintf(stderr, "usage: realtime_fanout ORIGIN APIKEY CA_FILE TOPIC ACCESS_TOKEN CERT KEY [ROUNDS]\n");
        return 2;
    }
    const QString origin = args[1];
    const QString key = args[2];
    const QSslConfiguration tls = clientConfiguration(args[3]);
    const QString topic = args[4];
    const QString token = args[5];
    const int rounds = args.size() > 8 ? args[8].toInt() : 30;
    // Send and receive times are both read from this one clock, so subtracting them gives the
    // latency directly. That works because sender and receivers live in the same process.
    QElapsedTimer clock;
    clock.start();

    // The relay: every text message is sent to every other connected socket.
    QWebSocketServer relay(QStringLiteral("relay"), QWebSocketServer::SecureMode);
    QSslConfiguration serverTls = QSslConfiguration::defaultConfiguration();
    QFile cert(args[6]);
    QFile keyFile(args[7]);
    cert.open(QIODevice::ReadOnly);
    keyFile.open(QIODevice::ReadOnly);
    serverTls.setLocalCertificate(QSslCertificate(cert.readAll()));
    serverTls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    relay.setSslConfiguration(serverTls);
    // Port 0 lets the system pick a free port, which serverPort() gives back when the relay URL is
    // built.
    relay.listen(QHostAddress::LocalHost, 0);
    std::vector<QWebSocket*> relayed;
    QObject::connect(&relay, &QWebSocketServer::newConnection, &relay, [&] {
        QWebSocket* socket = relay.nextPendingConnection();
        relayed.push_back(socket);
        // The list is captured by reference, so a socket that connects later is also sent the
        // messages.
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [&relayed, socket](const QString& text) {
            for (QWebSocket* other : relayed) {
                // The sender gets no echo, which is why the relay run opens one socket more than
                // it measures.
                if (other != socket) {
                    other->sendTextMessage(text);
                }
            }
        });
    });

    QNetworkAccessManager http;
    for (const int size : {1, 10, 100}) {
        // Through the development server.
        Receivers server;
        QUrl url(origin + QStringLiteral("/realtime/v1/websocket?apikey=") + key + QStringLiteral("&vsn=1.0.0"));
        // Only the scheme of the HTTP origin changes; host, port and query stay.
        url.setScheme(QStringLiteral("wss"));
        int joined = 0;
        for (int i = 0; i < size; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            socket->setSslConfiguration(tls);
            QWebSocket* raw = socket.get();
            QObject::connect(raw, &QWebSocket::connected, raw, [raw, &topic, &token] {
                // The channel is joined as private, matching the private flag on the messages
                // posted below.
                const QJsonObject config{{QStringLiteral("broadcast"), QJsonObject{{QStringLiteral("ack"), false}, {QStringLiteral("self"), false}}},
                                         {QStringLiteral("private"), true}};
                // The join names the topic with a "realtime:" prefix, while the HTTP broadcast
                // further down uses it bare.
                raw->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("topic"), QStringLiteral("realtime:") + topic},
                                                                                  {QStringLiteral("event"), QStringLiteral("phx_join")},
                                                                                  {QStringLiteral("payload"), QJsonObject{{QStringLiteral("config"), config},
                                                                                                                          {QStringLiteral("access_token"), token}}},
                                                                                  {QStringLiteral("ref"), QStringLiteral("1")},
                                                                                  {QStringLiteral("join_ref"), QStringLiteral("1")}})
                                                           .toJson(QJsonDocument::Compact)));
            });
            QObject::connect(raw, &QWebSocket::textMessageReceived, raw, [&server, &joined, &clock](const QString& text) {
                const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
                // The join is the only message these sockets send, so a phx_reply is counted as
                // its answer.
                if (message[QStringLiteral("event")] == QStringLiteral("phx_reply")) {
                    ++joined;
                } else if (message[QStringLiteral("event")] == QStringLiteral("broadcast")) {
                    // The outer payload belongs to the broadcast frame, the inner one is the
                    // object posted over HTTP. Its sent time comes back unchanged: sent at 1248.0
                    // and received at 1250.5 is 2.5 ms.
                    const double sent = message[QStringLiteral("payload")][QStringLiteral("payload")][QStringLiteral("sent")].toDouble();
                    server.latencies.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6 - sent);
                    ++server.received;
                }
            });
            raw->open(url);
            server.sockets.push_back(std::move(socket));
        }
        // Broadcasting waits for the joins, since a socket that has not joined yet would miss the
        // message and the round would run into its timeout.
        spin(30000, [&] { return joined >= size; });
        for (int round = 0; round < rounds; ++round) {
            // With 10 sockets and two rounds fully delivered, before is 20 and the round ends at
            // 30.
            const int before = server.received;
            QNetworkRequest request{QUrl(origin + QStringLiteral("/realtime/v1/api/broadcast"))};
            request.setSslConfiguration(tls);
            request.setRawHeader("apikey", key.toLatin1());
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            // Read before the body is built and posted, so the latency covers the whole HTTP
            // request as well as the delivery.
            const double sent = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            const QJsonObject body{{QStringLiteral("messages"),
                                    QJsonArray{QJsonObject{{QStringLiteral("topic"), topic}, {QStringLiteral("event"), QStringLiteral("bench")},
                                                           {QStringLiteral("payload"), QJsonObject{{QStringLiteral("sent"), sent}}},
                                                           {QStringLiteral("private"), true}}}}};
            // The answer to the post is not examined; a round is judged by what the sockets
            // receive.
            QNetworkReply* reply = http.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
            spin(10000, [&] { return server.received >= before + size; });
            reply->deleteLater();
        }
        // Read while this size's server sockets are still open and before the relay's are created,
        // so the figure covers the former and not the latter.
        const long serverRss = residentKiB();

        // Through the relay.
        Receivers direct;
        QUrl relayUrl(QStringLiteral("wss://localhost:%1").arg(relay.serverPort()));
        std::vector<std::unique_ptr<QWebSocket>> all;
        int connected = 0;
        // Runs to size inclusive: socket 0 only sends and has no message handler, and the other
        // size sockets are measured.
        for (int i = 0; i <= size; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            socket->setSslConfiguration(tls);
            QWebSocket* raw = socket.get();
            QObject::connect(raw, &QWebSocket::connected, raw, [&connected] { ++connected; });
            if (i > 0) {
                QObject::connect(raw, &QWebSocket::textMessageReceived, raw, [&direct, &clock](const QString& text) {
                    direct.latencies.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6 - text.toDouble());
                    ++direct.received;
                });
            }
            raw->open(relayUrl);
            all.push_back(std::move(socket));
        }
        // Both ends must be ready. A client can be connected before the relay has put it on its
        // list, and a message sent then would not reach it.
        spin(30000, [&] { return connected > size && static_cast<int>(relayed.size()) > size; });
        for (int round = 0; round < rounds; ++round) {
            const int before = direct.received;
            // The message is nothing but its send time in milliseconds, with six decimals to keep
            // the clock's nanoseconds.
            all.front()->sendTextMessage(QString::number(static_cast<double>(clock.nsecsElapsed()) / 1e6, 'f', 6));
            spin(10000, [&] { return direct.received >= before + size; });
        }
        // Latencies of all rounds and sockets are pooled: 10 sockets over 30 rounds give up to 300
        // values. A lost message adds none, so the percentiles have to be read together with the
        // delivered count.
        const double p50 = percentile(server.latencies, 0.5);
        const double p99 = percentile(server.latencies, 0.99);
        const double r50 = percentile(direct.latencies, 0.5);
        const double r99 = percentile(direct.latencies, 0.99);
        // The ratio is printed as 0.0 when the relay has no median to divide by.
        std::printf("%3d sockets: devserver p50 %.2f ms p99 %.2f ms (%d/%d delivered)   relay p50 %.2f ms p99 %.2f ms   p50 ratio %.1f   bench RSS %ld KiB\n",
                    size, p50, p99, server.received, rounds * size, r50, r99, r50 > 0 ? p50 / r50 : 0.0, serverRss);
        // The list must be emptied before the next size: otherwise these sockets would count
        // towards its wait for connections, and the relay would go on sending to them.
        for (QWebSocket* socket : relayed) {
            socket->deleteLater();
        }
        relayed.clear();
    }
    return 0;
}
