// Guards the hand-off between launches: a later launch's files reach the running program as absolute PDF paths, once, and nothing from another user, a malformed peer or a stale socket gets in the way.
#include "host_program.h"
#include "host_test_support.h"
#include "single_instance.h"

#include <channels/method_channel.h>
#include <channels/standard_codec.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <unistd.h>

namespace host {
namespace {

using testing::patienceMs;

// A private runtime folder (as the session manager makes it: 0700) with the socket folder in it.
struct Runtime {
    QTemporaryDir dir;
    [[nodiscard]] QString folder() const { return dir.path() + QStringLiteral("/palvex_pdf-instance"); }
    [[nodiscard]] QString socket() const { return folder() + QStringLiteral("/socket"); }
};

// Claims from a worker thread, so the server on this thread can answer meanwhile.
SingleInstance::Outcome claimFromAnotherLaunch(const QString& folder, const QList<QUrl>& urls)
{
    QFuture<SingleInstance::Outcome> claim = QtConcurrent::run([folder, urls] { return SingleInstance::claim(folder, urls, 5000).outcome; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return claim.isFinished(); }, patienceMs));
    return claim.result();
}

TEST(SingleInstance, ArgumentsBecomeAbsoluteUrlsAgainstTheLaunchFolder)
{
    const QList<QUrl> urls = urlsFromArguments(
        {QStringLiteral("informe.pdf"), QStringLiteral("../otros/a.PDF"), QStringLiteral("/abs/b.pdf"),
         QStringLiteral("file:///abs/c%20d.pdf"), QStringLiteral("https://example.org/e.pdf"), QStringLiteral("C:x.pdf"), QString()},
        QStringLiteral("/home/ana/docs"));
    const QList<QUrl> expected = {QUrl::fromLocalFile(QStringLiteral("/home/ana/docs/informe.pdf")),
                                  QUrl::fromLocalFile(QStringLiteral("/home/ana/docs/../otros/a.PDF")),
                                  QUrl::fromLocalFile(QStringLiteral("/abs/b.pdf")),
                                  QUrl::fromLocalFile(QStringLiteral("/abs/c d.pdf")),
                                  QUrl(QStringLiteral("https://example.org/e.pdf")),
                                  QUrl::fromLocalFile(QStringLiteral("/home/ana/docs/C:x.pdf"))};
    EXPECT_EQ(urls, expected);
}

TEST(SingleInstance, ALaterLaunchHandsItsUrlsToTheFirst)
{
    const Runtime runtime;
    SingleInstance::Claim first = SingleInstance::claim(runtime.folder(), {});
    ASSERT_EQ(first.outcome, SingleInstance::Outcome::primary);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(runtime.folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    QList<QList<QUrl>> received;
    {
        const SingleInstanceServer server(std::move(*first.listener), [&](const QList<QUrl>& urls) { received.append(urls); });
        const QList<QUrl> urls = {QUrl::fromLocalFile(QStringLiteral("/a/b.pdf")), QUrl(QStringLiteral("https://x.org/y"))};
        EXPECT_EQ(claimFromAnotherLaunch(runtime.folder(), urls), SingleInstance::Outcome::handedOff);
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received.first(), urls);
    }
    // A program that ended cleanly leaves no socket; one that was killed leaves a stale one, which
    // the next launch replaces.
    EXPECT_FALSE(QFile::exists(runtime.socket()));
    SingleInstance::Claim next = SingleInstance::claim(runtime.folder(), {});
    ASSERT_EQ(next.outcome, SingleInstance::Outcome::primary);
    next.listener.reset(); // closed without removing the file, as a killed program would
    ASSERT_TRUE(QFile::exists(runtime.socket()));
    EXPECT_EQ(SingleInstance::claim(runtime.folder(), {}).outcome, SingleInstance::Outcome::primary);
}

TEST(SingleInstance, AFolderOpenToOthersIsNotUsed)
{
    const Runtime runtime;
    ASSERT_TRUE(QDir().mkpath(runtime.folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.folder()).constData(), 0755), 0);
    EXPECT_EQ(SingleInstance::claim(runtime.folder(), {}).outcome, SingleInstance::Outcome::standalone);
    EXPECT_FALSE(QFile::exists(runtime.socket()));
}

TEST(SingleInstance, PeersOfAnotherUserAndMalformedMessagesAreDropped)
{
    const Runtime runtime;
    SingleInstance::Claim first = SingleInstance::claim(runtime.folder(), {});
    ASSERT_EQ(first.outcome, SingleInstance::Outcome::primary);
    QList<QList<QUrl>> received;
    // A server that accepts only some other user sees this test's connections as foreign.
    {
        const SingleInstanceServer server(std::move(*first.listener), [&](const QList<QUrl>& urls) { received.append(urls); }, ::getuid() + 1);
        EXPECT_EQ(claimFromAnotherLaunch(runtime.folder(), {QUrl::fromLocalFile(QStringLiteral("/a.pdf"))}),
                  SingleInstance::Outcome::refused);
    }
    EXPECT_TRUE(received.isEmpty());

    SingleInstance::Claim again = SingleInstance::claim(runtime.folder(), {});
    ASSERT_EQ(again.outcome, SingleInstance::Outcome::primary);
    const SingleInstanceServer server(std::move(*again.listener), [&](const QList<QUrl>& urls) { received.append(urls); });
    const QByteArray textInsteadOfList = channels::StandardMessageCodec::encode(channels::EncodableValue(QStringLiteral("x")));
    const struct {
        const char* label;
        QByteArray message;
    } cases[] = {
        {"oversized length", QByteArray("\x7f\xff\xff\xff", 4)},
        {"not the codec", QByteArray("\0\0\0\3abc", 7)},
        {"not a list", QByteArray("\0\0\0", 3) + char(textInsteadOfList.size()) + textInsteadOfList},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QLocalSocket raw;
        raw.connectToServer(runtime.socket());
        ASSERT_TRUE(raw.waitForConnected(5000));
        raw.write(c.message);
        raw.flush();
        EXPECT_TRUE(QTest::qWaitFor([&] { return raw.state() == QLocalSocket::UnconnectedState; }, patienceMs));
        EXPECT_EQ(raw.readAll(), QByteArray());
    }
    EXPECT_TRUE(received.isEmpty());
}

// With the privilege to act as another user, a real process of another uid connects: the check
// rests on the kernel's credentials of the connection, not on anything the peer says.
TEST(SingleInstance, ARealProcessOfAnotherUserIsRefused)
{
    if (::getuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    constexpr uid_t nobody = 65534;
    // The socket folder is normally closed to other users; this one lets them reach the socket,
    // so that only the credential check stands in the way.
    const QTemporaryDir open;
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0711), 0);
    const QString path = open.path() + QStringLiteral("/socket");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::chmod(address.sun_path, 0777), 0);
    QList<QList<QUrl>> received;
    const SingleInstanceServer server(SingleInstance::Listener(fd, path), [&](const QList<QUrl>& urls) { received.append(urls); });

    const QByteArray body = channels::StandardMessageCodec::encode(channels::EncodableList{QStringLiteral("file:///a.pdf")});
    const QByteArray message = QByteArray("\0\0\0", 3) + char(body.size()) + body;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on: exit 0 = accepted, 1 = dropped, 2 = could not even try.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            ::_exit(2);
        }
        const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (peer < 0 || ::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::write(peer, message.constData(), static_cast<std::size_t>(message.size())) != message.size()) {
            ::_exit(2);
        }
        char answer = 0;
        ::_exit(::read(peer, &answer, 1) == 1 ? 0 : 1);
    }
    int status = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, patienceMs));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(received.isEmpty());
}

} // namespace
} // namespace host
