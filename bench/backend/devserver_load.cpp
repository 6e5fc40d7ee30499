// Requests per second of one route of the development server: N keep-alive TLS connections,
// each sending the next request as soon as the previous answer is complete, for T seconds.
//   devserver_load ORIGIN APIKEY CA_FILE PATH [BEARER] [CONNECTIONS] [SECONDS]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Connection {
    std::unique_ptr<QSslSocket> socket;
    QByteArray buffer;
};

// Removes complete responses from the buffer; how many there were.
int takeResponses(QByteArray& buffer, int* failures)
{
    int complete = 0;
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return complete;
        }
        const QByteArray head = buffer.left(headEnd).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qint64 length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        if (buffer.size() < headEnd + 4 + length) {
            return complete;
        }
        if (!head.startsWith("http/1.1 200")) {
            ++*failures;
        }
        buffer.remove(0, headEnd + 4 + length);
        ++complete;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: devserver_load ORIGIN APIKEY CA_FILE PATH [BEARER] [CONNECTIONS] [SECONDS]\n");
        return 2;
    }
    const QUrl origin(args[1]);
    const QByteArray bearer = args.size() > 5 ? args[5].toLatin1() : QByteArray();
    const int connections = args.size() > 6 ? args[6].toInt() : 8;
    const int seconds = args.size() > 7 ? args[7].toInt() : 5;
    QByteArray request = "GET " + args[4].toLatin1() + " HTTP/1.1\r\nHost: " + origin.host().toLatin1() + "\r\napikey: " + args[2].toLatin1() + "\r\n";
    if (!bearer.isEmpty() && bearer != "-") {
        request += "Authorization: Bearer " + bearer + "\r\n";
    }
    request += "\r\n";

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(args[3]));
    std::vector<Connection> pool(static_cast<size_t>(connections));
    qint64 answered = 0;
    int failures = 0;
    bool running = true;
    QElapsedTimer clock;
    for (Connection& connection : pool) {
        connection.socket = std::make_unique<QSslSocket>();
        connection.socket->setSslConfiguration(configuration);
        QSslSocket* socket = connection.socket.get();
        QObject::connect(socket, &QSslSocket::encrypted, socket, [socket, &request] { socket->write(request); });
        QObject::connect(socket, &QSslSocket::readyRead, socket, [&connection, &answered, &failures, &running, &request] {
            connection.buffer += connection.socket->readAll();
            const int done = takeResponses(connection.buffer, &failures);
            answered += done;
            for (int i = 0; i < done && running; ++i) {
                connection.socket->write(request);
            }
        });
        socket->connectToHostEncrypted(origin.host(), static_cast<quint16>(origin.port()));
    }
    clock.start();
    QTimer::singleShot(seconds * 1000, &application, [&] {
        running = false;
        const double rate = static_cast<double>(answered) * 1000.0 / static_cast<double>(clock.elapsed());
        std::printf("%.1f\n", rate);
        if (failures > 0) {
            std::fprintf(stderr, "devserver_load: %d answers were not 200\n", failures);
        }
        application.exit(failures > 0 ? 1 : 0);
    });
    return application.exec();
}
