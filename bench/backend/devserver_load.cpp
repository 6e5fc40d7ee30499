// Load on one route of the development server: N keep-alive TLS connections, each sending the
// next request as soon as the previous answer is complete, for T seconds. Prints requests per
// second and the p50 and p99 latency in milliseconds. A body may carry "{n}", replaced by a
// running number as 64 hex digits (unique ids for inserts).
//   devserver_load ORIGIN APIKEY CA_FILE METHOD PATH BEARER|- BODY|- [CONNECTIONS] [SECONDS]
// With CONNECTIONS 0 it pages instead: GET PATH&limit=200&offset=k*200 until a short page, once,
// and prints the pages and the total milliseconds.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// One socket's share of the load. Bytes wait in buffer until takeResponses finds a whole answer
// among them. A single sentAt is enough because a connection never has more than one request
// outstanding; it holds nanoseconds on main's clock, and the paging mode leaves it unused.
struct Connection {
    std::unique_ptr<QSslSocket> socket;
    QByteArray buffer;
    qint64 sentAt = 0;
};

struct Response {
    int status = 0;
    QByteArray body;
};

// Removes complete responses from the buffer.
std::vector<Response> takeResponses(QByteArray& buffer)
{
    // One read may end in the middle of an answer, so whatever is incomplete stays in the buffer
    // and is looked at again on the next readyRead.
    std::vector<Response> complete;
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return complete;
        }
        // Lowercased so the header is found however the server spells it; the body is cut from the
        // untouched buffer.
        const QByteArray head = buffer.left(headEnd).toLower();
        const qsizetype at = head.indexOf("content-length:");
        // 15 is the length of "content-length:". When it is the last header no line end follows in
        // head, the count passed to mid goes negative, and mid then takes the rest. Without the
        // header the body counts as empty.
        const qint64 length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        // The 4 bytes are the blank line: a head of 120 bytes announcing a body of 50 needs 174
        // bytes before it is taken.
        if (buffer.size() < headEnd + 4 + length) {
            return complete;
        }
        // In "http/1.1 200 ok" the status code starts at index 9.
        complete.push_back({head.mid(9, 3).toInt(), buffer.mid(headEnd + 4, length)});
        buffer.remove(0, headEnd + 4 + length);
    }
}

double percentile(std::vector<double>& values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 8) {
        std::fprintf(stderr, "usage: devserver_load ORIGIN APIKEY CA_FILE METHOD PATH BEARER|- BODY|- [CONNECTIONS] [SECONDS]\n");
        return 2;
    }
    const QUrl origin(args[1]);
    const QByteArray method = args[4].toLatin1();
    const QByteArray path = args[5].toLatin1();
    const QByteArray bearer = args[6] == QStringLiteral("-") ? QByteArray() : args[6].toLatin1();
    const QByteArray bodyTemplate = args[7] == QStringLiteral("-") ? QByteArray() : args[7].toUtf8();
    const int connections = args.size() > 8 ? args[8].toInt() : 8;
    const int seconds = args.size() > 9 ? args[9].toInt() : 5;
    // Shared by all connections, so no two requests of a run get the same number; a new run starts
    // at 1 again.
    qint64 counter = 0;
    const auto request = [&](const QByteArray& target) {
        QByteArray body = bodyTemplate;
        // Every "{n}" in one body gets the same number: the 16th request carries 62 zeros and then
        // "10". This comes before Content-Length is written, which must count the replaced text.
        body.replace("{n}", QByteArray::number(++counter, 16).rightJustified(64, '0'));
        QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: " + origin.host().toLatin1() + "\r\napikey: " + args[2].toLatin1() +
                          "\r\nPrefer: return=representation\r\n";
        if (!bearer.isEmpty()) {
            text += "Authorization: Bearer " + bearer + "\r\n";
        }
        if (!body.isEmpty()) {
            text += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        }
        return text + "\r\n" + body;
    };

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities, so the server's certificate must chain to one in this
    // file.
    configuration.setCaCertificates(QSslCertificate::fromPath(args[3]));
    QElapsedTimer clock;
    clock.start();
    int failures = 0;

    if (connections == 0) {
        Connection connection;
        connection.socket = std::make_unique<QSslSocket>();
        connection.socket->setSslConfiguration(configuration);
        int pages = 0;
        qint64 started = 0;
        // The offset follows from the answers already counted: after 3 pages it is 600. As
        // "&limit" is appended, PATH must already have a query.
        const auto next = [&] { connection.socket->write(request(path + "&limit=200&offset=" + QByteArray::number(pages * 200))); };
        // Timing starts once TLS is up, so the handshake is not part of the total.
        QObject::connect(connection.socket.get(), &QSslSocket::encrypted, connection.socket.get(), [&] {
            started = clock.nsecsElapsed();
            next();
        });
        QObject::connect(connection.socket.get(), &QSslSocket::readyRead, connection.socket.get(), [&] {
            connection.buffer += connection.socket->readAll();
            for (const Response& response : takeResponses(connection.buffer)) {
                ++pages;
                // Rows are counted by their "id" key without parsing the JSON. The opening quote
                // keeps "owner_id" from matching, but each row must hold the key exactly once.
                const bool full = response.status == 200 && response.body.count("\"id\"") == 200;
                // 450 rows end on the third page with 50, and 400 rows also need a third, empty
                // page. An answer other than 200 ends the run here too, with exit code 1.
                if (!full) {
                    std::printf("%d pages %.1f ms\n", pages, static_cast<double>(clock.nsecsElapsed() - started) / 1e6);
                    application.exit(response.status == 200 ? 0 : 1);
                    return;
                }
                next();
            }
        });
        connection.socket->connectToHostEncrypted(origin.host(), static_cast<quint16>(origin.port()));
        return application.exec();
    }

    // Sized once and never grown, because the handlers below keep references to its elements.
    std::vector<Connection> pool(static_cast<size_t>(connections));
    std::vector<double> latencies;
    bool running = true;
    for (Connection& connection : pool) {
        connection.socket = std::make_unique<QSslSocket>();
        connection.socket->setSslConfiguration(configuration);
        QSslSocket* socket = connection.socket.get();
        QObject::connect(socket, &QSslSocket::encrypted, socket, [&connection, &clock, &request, &path] {
            connection.sentAt = clock.nsecsElapsed();
            connection.socket->write(request(path));
        });
        QObject::connect(socket, &QSslSocket::readyRead, socket, [&] {
            connection.buffer += connection.socket->readAll();
            for (const Response& response : takeResponses(connection.buffer)) {
                // Measured up to the point where the whole answer has been read. Answers outside
                // 2xx are included here and in the rate.
                latencies.push_back(static_cast<double>(clock.nsecsElapsed() - connection.sentAt) / 1e6);
                if (response.status < 200 || response.status > 299) {
                    ++failures;
                }
                if (running) {
                    connection.sentAt = clock.nsecsElapsed();
                    connection.socket->write(request(path));
                }
            }
        });
        socket->connectToHostEncrypted(origin.host(), static_cast<quint16>(origin.port()));
    }
    // The time limit includes connecting and the handshakes. Requests still unanswered when it
    // fires are in neither the rate nor the percentiles.
    QTimer::singleShot(seconds * 1000, &application, [&] {
        running = false;
        // The clock counts milliseconds: 12000 answers in 5000 ms give 2400 per second.
        const double rate = static_cast<double>(latencies.size()) * 1000.0 / static_cast<double>(clock.elapsed());
        const double p50 = percentile(latencies, 0.50);
        const double p99 = percentile(latencies, 0.99);
        std::printf("%.1f %.3f %.3f\n", rate, p50, p99);
        if (failures > 0) {
            std::fprintf(stderr, "devserver_load: %d answers were not 2xx\n", failures);
        }
        application.exit(failures > 0 ? 1 : 0);
    });
    return application.exec();
}
