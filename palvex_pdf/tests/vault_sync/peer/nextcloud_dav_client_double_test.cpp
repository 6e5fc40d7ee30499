// Guards the WebDAV client against answers no honest server gives: listings that point at another
// server, above the user's files, through an escaped "/" or below a child; listings too large or not
// UTF-8; downloads without or with another tag, or larger than allowed; an upload the server
// refuses; and a download that stalls. The answers come from a TLS double with the run's server
// certificate; time is the test's own.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/vault_sync/dav_exception.h"
#include "support/manual_timer_source.h"
#include "vault_sync/peer/dav_peer_fixture.h"

#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>

#include <variant>

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::failureOfTask;
using testing::run;

// One request as take() parsed it. The body itself is not kept, only the length its Content-Length
// declares, which is 0 when the header is absent.
struct DoubleRequest {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    qint64 bodyBytes = 0;
};

// A TLS server on a loopback port with the run's server certificate. Each request is answered by
// `answer` with the raw bytes of a whole answer, after which the connection closes; an answer
// marked as held stays half-sent with the connection open.
class DavDouble {
public:
    // What the script sends back: raw bytes, written to the socket as they are, so a script can
    // declare a length the body does not have.
    struct Answer {
        QByteArray bytes;
        bool held = false;
    };
    using Script = std::function<Answer(const DoubleRequest&)>;

    // Failures here are EXPECTs, because GoogleTest's ASSERT macros return from the function and a
    // constructor cannot use them.
    DavDouble(const QString& certificateFile, const QString& keyFile, Script script) : script_(std::move(script))
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // fromPath() gives a list; value(0) yields a null certificate instead of an out-of-range
        // access when nothing was read.
        tls.setLocalCertificate(QSslCertificate::fromPath(certificateFile).value(0));
        QFile key(keyFile);
        EXPECT_TRUE(key.open(QIODevice::ReadOnly));
        tls.setPrivateKey(QSslKey(&key, QSsl::Rsa));
        server_.setSslConfiguration(tls);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] { take(socket); });
            }
        });
        // No port is given, so the system picks a free one; origin() reads it back and is of use
        // only after this call.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    }

    [[nodiscard]] QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort()); }

    QList<DoubleRequest> requests;

private:
    // Runs on each readyRead, which may bring any part of a request. Bytes gather per socket and
    // the head is parsed afresh each time, until head and declared body are both there; only then
    // is the request recorded and answered, so a large upload counts once.
    void take(QTcpSocket* socket)
    {
        QByteArray& pending = buffers_[socket];
        pending += socket->readAll();
        const qsizetype headEnd = pending.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        DoubleRequest request;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes. "GET /x HTTP/1.1" then gives method "GET" and path "/x".
        const QList<QByteArray> lines = pending.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        request.bodyBytes = request.headers.value("content-length").toLongLong();
        // The 4 is the blank line's "\r\n\r\n", which headEnd points at the start of.
        if (pending.size() - headEnd - 4 < request.bodyBytes) {
            return;
        }
        // Emptied before answering, so that later bytes on this socket are not read as part of the
        // same request.
        pending.clear();
        requests.append(request);
        const Answer answer = script_(request);
        socket->write(answer.bytes);
        if (!answer.held) {
            // Bytes already written still go out before the socket closes.
            socket->disconnectFromHost();
        }
    }

    Script script_;
    QSslServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

// Builds a whole answer with a true Content-Length: the body "data" declares 4. Each line in
// `headers` must bring its own "\r\n", since the blank line that ends the head follows directly.
QByteArray answerOf(const QByteArray& status, const QByteArray& body, const QByteArray& headers = {})
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" +
           body;
}

// The prefixes D, lp1 and g0 are declared by listing(), so an entry is valid XML only inside it.
// `href` and `etag` go in unescaped; the caller escapes what XML requires.
QByteArray entry(const QByteArray& href, bool collection, const QByteArray& etag = {})
{
    // Apache's layout: the properties it has in one propstat, those it lacks in another.
    return "<D:response><D:href>" + href +
           "</D:href>"
           "<D:propstat><D:prop><g0:getcontentlength/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>"
           "<D:propstat><D:prop><lp1:resourcetype>" +
           (collection ? QByteArray("<D:collection/>") : QByteArray()) + "</lp1:resourcetype><lp1:getetag>" + etag +
           "</lp1:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// All three prefixes name the same "DAV:" namespace, so lp1:getetag and D:getetag are the same
// property.
QByteArray listing(const QByteArray& entries)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" xmlns:lp1=\"DAV:\" xmlns:g0=\"DAV:\">" +
           entries + "</D:multistatus>";
}

// The folder {"f"} of user "ana" as a server names a collection, with a closing slash; the
// client's own request for it has none.
const QByteArray folderHref = "/remote.php/dav/files/ana/f/";

class NextcloudDavDouble : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and the test body does not run, so the tests may rely on all
    // three paths being set.
    void SetUp() override
    {
        const auto certificate = backend::testing::peerValue(QStringLiteral("VELMORA_TEST_SERVER_CERT"));
        const auto key = backend::testing::peerValue(QStringLiteral("VELMORA_TEST_SERVER_KEY"));
        const auto ca = backend::testing::peerValue(QStringLiteral("VELMORA_TEST_CA"));
        if (!certificate || !key || !ca) {
            GTEST_SKIP() << "no test CA: run scripts/peers start";
        }
        certificateFile = *certificate;
        keyFile = *key;
        caFile = *ca;
    }

    std::unique_ptr<DavDouble> serving(DavDouble::Script script)
    {
        return std::make_unique<DavDouble>(certificateFile, keyFile, std::move(script));
    }

    // The transport gets the test CA, so the double's certificate verifies. A caller that passes
    // its own timers must keep them alive longer than the client.
    std::unique_ptr<NextcloudDavClient> clientOf(const DavDouble& server, TimerSource& timers = TimerSource::system())
    {
        return std::make_unique<NextcloudDavClient>(
            NextcloudDavClient::Parameters{server.origin(), QStringLiteral("ana"), QStringLiteral("ana"), QStringLiteral("pw")},
            std::make_unique<HttpsTransport>(caFile, timers));
    }

    QString certificateFile;
    QString keyFile;
    QString caFile;
    const QStringList bundle{testing::vaultFolder, QStringLiteral("id"), QStringLiteral("a.aead")};
};

// What a case expects: the children listed, or the failure's message (an argument error's too).
using Outcome = std::variant<QList<DavRemoteItem>, QString>;

// Runs the task and turns its result or its failure into one comparable value. The "argument"
// prefix keeps an ArgumentError apart from a DavException; any other exception escapes and fails
// the test.
template <typename T> std::variant<T, QString> outcomeOf(QCoro::Task<T> task)
{
    try {
        return run(std::move(task));
    } catch (const DavException& error) {
        return error.message();
    } catch (const ArgumentError& error) {
        return QStringLiteral("argument %1: %2").arg(error.name(), error.message());
    }
}

TEST_F(NextcloudDavDouble, AListingThatLeavesItsFolderOrItsBoundsFailsWhole)
{
    // The last two fields stay empty: entry() names the content length only in its 404 block and
    // sends no modification date.
    const QList<DavRemoteItem> child{{{QStringLiteral("f"), QStringLiteral("a.aead")}, false, QStringLiteral("\"t\""), std::nullopt, std::nullopt}};
    const QByteArray self = entry(folderHref, true);
    const QByteArray valid = listing(self + entry(folderHref + "a.aead", false, "&quot;t&quot;"));
    // 8 MiB, 8 × 1024 × 1024 bytes. The padding of limit - valid.size() spaces brings `atLimit` to
    // exactly this size, and one more space makes 8'388'609.
    constexpr qsizetype limit = 8'388'608;
    // Padding between the entries keeps the listing valid at any size.
    const QByteArray atLimit = listing(self + QByteArray(limit - valid.size(), ' ') + entry(folderHref + "a.aead", false, "&quot;t&quot;"));
    struct Case {
        const char* name;
        QByteArray body;
        Outcome expected;
    };
    // Most bad entries follow a valid entry for the folder, so a client that merely dropped the
    // bad one would return an empty list and not the expected failure. In the last case the byte
    // 0xff occurs nowhere in UTF-8.
    const Case cases[] = {
        {"properties in separate propstat blocks", valid, child},
        {"exactly at the size limit", atLimit, child},
        {"one byte over the size limit", atLimit + ' ', QStringLiteral("DAV response is too large.")},
        {"another host", listing(self + entry("https://elsewhere.example/remote.php/dav/files/ana/f/a.aead", false)),
         QStringLiteral("DAV path belongs to another server.")},
        {"above the file root", listing(self + entry("/remote.php/dav/files/a.aead", false)), QStringLiteral("DAV path escaped account storage.")},
        {"an escaped slash in a segment", listing(self + entry(folderHref + "a%2Fb.aead", false)), QStringLiteral("argument path: Unsafe path segment")},
        {"a grandchild", listing(self + entry(folderHref + "g/a.aead", false)), QStringLiteral("DAV listing escaped its folder.")},
        {"a sibling", listing(self + entry("/remote.php/dav/files/ana/g", true)), QStringLiteral("DAV listing escaped its folder.")},
        {"the folder as a file", listing(entry("/remote.php/dav/files/ana/f", false)), QStringLiteral("DAV response is not a folder listing.")},
        {"not UTF-8", listing(self + entry(folderHref + "\xff.aead", false)), QStringLiteral("Invalid DAV response encoding.")},
    };
    for (const Case& c : cases) {
        const auto server = serving([&c](const DoubleRequest&) { return DavDouble::Answer{answerOf("207 Multi-Status", c.body)}; });
        // The temporary client lives to the end of this full expression, and outcomeOf() has run
        // the task to its end by then.
        EXPECT_EQ(outcomeOf(clientOf(*server)->listDirectory({QStringLiteral("f")})), c.expected) << c.name;
        ASSERT_EQ(server->requests.size(), 1) << c.name;
        EXPECT_EQ(server->requests[0].method, "PROPFIND");
        EXPECT_EQ(server->requests[0].path, "/remote.php/dav/files/ana/f");
        // Depth 1 asks for the folder and its direct children, which is why the grandchild above
        // is out of bounds.
        EXPECT_EQ(server->requests[0].headers.value("depth"), "1");
        // The double never sends a 401 challenge, so the credentials must come with the first
        // request.
        EXPECT_EQ(server->requests[0].headers.value("authorization"), "Basic " + QByteArray("ana:pw").toBase64());
    }
}

TEST_F(NextcloudDavDouble, ADownloadTheServerAnswersWronglyLeavesNoDestination)
{
    const QByteArray tagged = "ETag: \"t\"\r\n";
    // Carries the same tag "t" as `tagged`, so the final look cannot be what fails the cases that
    // use it.
    const QByteArray found = answerOf("207 Multi-Status", listing(entry("/remote.php/dav/files/ana/.pdfvelmora-vault-v1/id/a.aead", false, "\"t\"")));
    struct Case {
        const char* name;
        std::optional<QString> expectedTag;
        QByteArray get;
        QByteArray propfind;
        QString expected;
    };
    // The oversized answer is written by hand because answerOf() would declare the 4 bytes really
    // sent. 262144001 is 250 MiB (262144000) plus one byte, so the declared length alone must be
    // enough to refuse it.
    const Case cases[] = {
        {"no tag", std::nullopt, answerOf("200 OK", "data"), found, QStringLiteral("Missing PDF ETag.")},
        {"another tag than asked for", QStringLiteral("\"s\""), answerOf("200 OK", "data", tagged), found, QStringLiteral("The remote PDF changed.")},
        {"declared over the limit", std::nullopt, "HTTP/1.1 200 OK\r\nETag: \"t\"\r\nContent-Length: 262144001\r\n\r\ndata", found,
         QStringLiteral("PDF exceeds the download limit.")},
        {"a server failure", std::nullopt, answerOf("500 Internal Server Error", "oops"), found, QStringLiteral("Nextcloud could not download PDF (HTTP 500).")},
        {"gone at the final look", QStringLiteral("\"t\""), answerOf("200 OK", "data", tagged), answerOf("404 Not Found", "gone"),
         QStringLiteral("Downloaded PDF was not found.")},
    };
    for (const Case& c : cases) {
        // A new folder for each case, because a destination that already exists is itself a
        // failure.
        testing::TempFolder local;
        const QString destination = local.file(QStringLiteral("received.aead"));
        const auto server = serving([&c](const DoubleRequest& request) {
            return DavDouble::Answer{request.method == "GET" ? c.get : c.propfind};
        });
        // The parentheses around the variant keep the comma in its template arguments from
        // splitting the macro's arguments.
        EXPECT_EQ(outcomeOf(clientOf(*server)->downloadFile(destination, c.expectedTag, bundle)), (std::variant<DavRemoteItem, QString>(c.expected)))
            << c.name;
        EXPECT_FALSE(posix::exists(destination)) << c.name;
        ASSERT_FALSE(server->requests.isEmpty());
        const DoubleRequest& get = server->requests[0];
        // A missing header reads as empty, so with no expected tag this checks that no If-Match
        // value was sent.
        EXPECT_EQ(get.headers.value("if-match"), c.expectedTag.value_or(QString()).toUtf8()) << c.name;
        EXPECT_EQ(get.headers.value("accept-encoding"), "identity");
    }
}

TEST_F(NextcloudDavDouble, AnUploadGoesOutOnlyAsANewFileAndARefusalIsAConflict)
{
    testing::TempFolder local;
    testing::writeFile(local.file(QStringLiteral("outgoing.aead")), QByteArray(70'000, 'b'));
    // The first look finds the path free, then the PUT is refused, as when another device creates
    // the file in between.
    const auto server = serving([](const DoubleRequest& request) {
        return DavDouble::Answer{request.method == "PROPFIND" ? answerOf("404 Not Found", {}) : answerOf("412 Precondition Failed", {})};
    });
    EXPECT_EQ(failureOfTask<DavConflictException>(clientOf(*server)->uploadNewFile(bundle, local.file(QStringLiteral("outgoing.aead")))).message(),
              QStringLiteral("The file already exists or changed."));
    // Exactly the look and one PUT: the refusal is not retried.
    ASSERT_EQ(server->requests.size(), 2);
    const DoubleRequest& put = server->requests[1];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.path, "/remote.php/dav/files/ana/.pdfvelmora-vault-v1/id/a.aead");
    // With "*" the server must refuse the PUT if anything exists at the path, which closes the gap
    // after the look.
    EXPECT_EQ(put.headers.value("if-none-match"), "*");
    EXPECT_EQ(put.headers.value("content-type"), "application/octet-stream");
    EXPECT_EQ(put.bodyBytes, 70'000);
}

TEST_F(NextcloudDavDouble, AStalledDownloadFailsAtTheIdleLimitAndLeavesNoDestination)
{
    testing::ManualTimerSource timers;
    const auto server = serving([](const DoubleRequest&) {
        // Declares 1000 bytes, sends 100 and holds the connection open, so neither an end nor an
        // error reaches the client.
        return DavDouble::Answer{"HTTP/1.1 200 OK\r\nETag: \"t\"\r\nContent-Length: 1000\r\n\r\n" + QByteArray(100, 'p'), true};
    });
    const std::unique_ptr<NextcloudDavClient> client = clientOf(*server, timers);
    testing::TempFolder local;
    const QString destination = local.file(QStringLiteral("received.aead"));
    std::optional<QString> outcome;
    // The outcome is taken inside a task of its own, so the download runs while the test waits.
    auto watch = [&]() -> QCoro::Task<> {
        try {
            (void)co_await client->downloadFile(destination, std::nullopt, bundle);
            outcome = QStringLiteral("downloaded");
        } catch (const DavException& error) {
            outcome = error.message();
        }
    };
    // `watch` has to stay a named local: the coroutine reaches its captures through the lambda
    // object after it first suspends.
    auto task = watch();
    // The clock moves only once all 100 bytes are on disk, so no late data can arrive after the
    // advance. The 60000 ms are real time, not the test's clock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return posix::status(destination).size == 100; }, 60000));
    // Below the idle limit the download waits on.
    timers.advance(29s);
    EXPECT_FALSE(outcome);
    // 29 s and 1 s make the 30 s at which the stall is reported; the failure then needs the event
    // loop to reach `outcome`.
    timers.advance(1s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 60000));
    EXPECT_EQ(*outcome, QStringLiteral("Nextcloud transfer stalled."));
    EXPECT_FALSE(posix::exists(destination));
}

} // namespace
} // namespace app
