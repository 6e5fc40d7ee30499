// Guards the transport under every request of the backend client: a redirect is never followed,
// an untrusted certificate is refused, a stalled or cut answer fails instead of hanging or
// passing as complete, an answer beyond its bound is cancelled, and a chunk callback that
// throws ends the transfer with its own error.
#include "account/peer/backend_fixture.h"
#include "palvex_pdf/core/network_exception.h"
#include "support/manual_timer_source.h"

#include <QBuffer>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::BackendTest;
using testing::run;
using Kind = NetworkException::Kind;

// Exercises HttpsTransport with hand-built requests, below the storage and database clients. The
// fixture signs in and uploads one object, then its tests download that object, often after
// armFault has told the server to misbehave. Failures surface as exceptions: networkFailureOf
// reduces a NetworkException to its kind, while Cancelled, thrown by the tests' own callbacks,
// must come out unchanged. The last test uses a TLS server of its own, because it needs control
// over the certificate and the redirect.
struct Cancelled {};

class HttpsTransportTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // Without this, a skipped test would still sign in and upload.
        if (IsSkipped()) {
            return;
        }
        signInOwner(QStringLiteral("transport"));
        token = owner->auth().currentSession()->accessToken.clone();
        objectPath = QStringLiteral("/storage/v1/object/pdf-velmora-library/%1/object.pdf").arg(*owner->auth().currentUserId());
        // 262,144 bytes, more than both fault points used below (1000 and 100000), so a fault
        // strikes in the middle of the body.
        object = QByteArray(256 * 1024, 'v');
        // The request holds a plain pointer to this buffer, so it must stay open and alive until
        // run returns.
        QBuffer body(&object);
        body.open(QIODevice::ReadOnly);
        HttpsRequest upload = request(QByteArrayLiteral("POST"), objectPath);
        upload.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/pdf")});
        upload.body = &body;
        // The 4096 bounds the answer, not the much larger upload. A fatal failure here keeps the
        // test body from running without its object.
        ASSERT_EQ(run(transport->fetch(std::move(upload), 4096)).head.status, 200);
    }

    // Assigns the whole header list, so further headers such as Content-Type have to be appended
    // afterwards, as SetUp does.
    HttpsRequest request(const QByteArray& method, const QString& path) const
    {
        HttpsRequest out;
        out.method = method;
        out.url = QUrl(server->origin() + path);
        out.headers = {{QByteArrayLiteral("apikey"), server->publishableKey().toLatin1()},
                       {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.view().toByteArray()}};
        return out;
    }

    // Has to be called before the request it is meant to disturb.
    void armFault(const QString& kind, qint64 afterBytes)
    {
        server->addFault({{QStringLiteral("kind"), kind},
                          {QStringLiteral("path"), objectPath},
                          {QStringLiteral("scope"), ownerEmail},
                          {QStringLiteral("after_bytes"), afterBytes}});
    }

    SecureBytes token;
    QString objectPath;
    QByteArray object;
};

// Gives nullopt when the task succeeds, which equals no expected kind, so an unexpected success
// fails the comparison. Exceptions of other types pass through.
template <typename T> std::optional<Kind> networkFailureOf(QCoro::Task<T> task)
{
    try {
        (void)run(std::move(task));
    } catch (const NetworkException& failure) {
        return failure.kind();
    }
    return std::nullopt;
}

TEST_F(HttpsTransportTest, DownloadFailuresAreTheirKindAndStatusesReachTheCaller)
{
    // The object went up as a streamed body; it comes back whole.
    const HttpsBodyResponse whole = run(transport->fetch(request("GET", objectPath), object.size()));
    EXPECT_EQ(whole.head.status, 200);
    EXPECT_EQ(whole.body.view().toByteArray(), object);
    // An answer that is not a success is the caller's to read, body and all.
    const HttpsBodyResponse missing = run(transport->fetch(request("GET", objectPath + QStringLiteral(".gone")), 4096));
    // The storage service may answer an absent object with 404 or 400, so the exact status is left
    // open.
    EXPECT_GE(missing.head.status, 400);
    EXPECT_FALSE(missing.body.empty());

    struct Case {
        const char* name;
        QString fault;
        qint64 bound;
        Kind expected;
    };
    // The bound is inclusive: the download above passes with exactly 262,144 bytes allowed, while
    // 262,143 must fail. That second case arms no fault, so the bound alone is tested.
    const Case cases[] = {
        {"cut after 1000 bytes", QStringLiteral("truncate"), object.size(), Kind::connection},
        {"larger than its bound", {}, object.size() - 1, Kind::protocol},
    };
    for (const Case& c : cases) {
        if (!c.fault.isEmpty()) {
            armFault(c.fault, 1000);
        }
        EXPECT_EQ(networkFailureOf(transport->fetch(request("GET", objectPath), c.bound)), c.expected) << c.name;
    }
}

TEST_F(HttpsTransportTest, AStallBeyondTheIdleLimitFailsAsATimeOut)
{
    // Time on this source moves by advance(), so the idle limit is tested without real waiting. It
    // is declared before the transport that refers to it and so outlives it.
    testing::ManualTimerSource timers;
    HttpsTransport stalling(server->caFile(), timers);
    armFault(QStringLiteral("stall"), 100000);
    HttpsRequest download = request("GET", objectPath);
    download.limits.idle = 5s;
    qint64 received = 0;
    std::optional<Kind> failure;
    bool done = false;
    HttpsTransport::HeadCallback onHead = [](const HttpsResponse&) {};
    HttpsTransport::ChunkCallback onChunk = [&received](QByteArrayView chunk) { received += chunk.size(); };
    // The coroutine reaches its captures through this lambda object, so the lambda must stay in
    // scope until done is set.
    auto watch = [&]() -> QCoro::Task<> {
        try {
            co_await stalling.stream(std::move(download), std::move(onHead), std::move(onChunk));
        } catch (const NetworkException& error) {
            failure = error.kind();
        }
        done = true;
    };
    auto task = watch();
    // Waits in real time until the server has gone silent; the steps of the manual clock after
    // this then count as idle time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received >= 100000; }, 20000));
    // Below the limit the transfer waits on.
    timers.advance(4s);
    // Gives a timeout that fired too early the chance to set done before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    // 4 s and 2 s make 6 s of silence, past the 5 s limit.
    timers.advance(2s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_EQ(failure, Kind::timeout);
    EXPECT_EQ(received, 100000);
}

TEST_F(HttpsTransportTest, AThrowingChunkCallbackEndsTheTransferWithItsError)
{
    int chunks = 0;
    HttpsTransport::ChunkCallback refuse = [&chunks](QByteArrayView) {
        ++chunks;
        throw Cancelled{};
    };
    EXPECT_THROW(run(transport->stream(request("GET", objectPath), [](const HttpsResponse&) {}, refuse)), Cancelled);
    // A second call after the throw would raise this to 2.
    EXPECT_EQ(chunks, 1);
    // So does a head callback that refuses the answer.
    HttpsTransport::HeadCallback refuseHead = [](const HttpsResponse&) { throw Cancelled{}; };
    EXPECT_THROW(run(transport->stream(request("GET", objectPath), refuseHead, [&chunks](QByteArrayView) { ++chunks; })), Cancelled);
    // Still 1 from the first transfer: once the head is refused, no chunk may be delivered.
    EXPECT_EQ(chunks, 1);
}

// A TLS server of the test's own that answers every request with a redirect to itself.
class RedirectingServer {
public:
    // Builds a throwaway certificate, then listens. It checks with EXPECT because ASSERT cannot be
    // used in a constructor, so a failed step is reported and the rest still runs.
    explicit RedirectingServer(const QString& folder)
    {
        certificateFile = folder + QStringLiteral("/cert.pem");
        const QString keyFile = folder + QStringLiteral("/key.pem");
        QProcess openssl;
        // The address must be in subjectAltName because clients connect by IP, CA:TRUE lets the
        // same file serve as the trusted root, and -nodes leaves the key without a passphrase so
        // that it loads below.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                       QStringLiteral("-keyout"), keyFile, QStringLiteral("-out"), certificateFile});
        EXPECT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0) << openssl.readAllStandardError().constData();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // value(0) yields a null certificate if the file held none, where indexing would be out of
        // range.
        tls.setLocalCertificate(QSslCertificate::fromPath(certificateFile).value(0));
        QFile key(keyFile);
        EXPECT_TRUE(key.open(QIODevice::ReadOnly));
        tls.setPrivateKey(QSslKey(&key, QSsl::Rsa));
        server.setSslConfiguration(tls);
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this] {
            // Several connections may be waiting behind one signal, so the queue is drained.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
                    if (socket->readAll().contains("\r\n\r\n")) {
                        ++requests;
                        // Pointing back at this server makes a followed redirect visible as a
                        // second request. The zero Content-Length completes the answer without
                        // closing the connection.
                        socket->write("HTTP/1.1 302 Found\r\nLocation: " + origin().toLatin1() + "/elsewhere\r\nContent-Length: 0\r\n\r\n");
                    }
                });
            }
        });
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    }

    // Valid only after listen(), which was given no port and lets the system choose one.
    [[nodiscard]] QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()); }

    QString certificateFile;
    QSslServer server;
    int requests = 0;
};

// A plain TEST, since it needs neither the devserver nor a signed-in owner.
TEST(HttpsTransport, ARedirectIsRefusedAndAnUnknownCertificateTooWithoutARequest)
{
    testing::TempFolder folder;
    RedirectingServer redirecting(folder.path());
    HttpsRequest get;
    get.method = "GET";
    get.url = QUrl(redirecting.origin() + QStringLiteral("/start"));

    // Trusts the server's own certificate, so the handshake succeeds and the redirect is the only
    // thing left to refuse.
    HttpsTransport trusting(redirecting.certificateFile);
    EXPECT_EQ(networkFailureOf(trusting.fetch(get, 4096)), Kind::protocol);
    EXPECT_EQ(redirecting.requests, 1) << "the redirect was followed";

    HttpsTransport systemOnly;
    EXPECT_EQ(networkFailureOf(systemOnly.fetch(get, 4096)), Kind::connection);
    // The count stays at 1 from the first transport, so this one must have given up before sending
    // its request.
    EXPECT_EQ(redirecting.requests, 1) << "a request went to a server whose certificate is not trusted";
}

} // namespace
} // namespace app
