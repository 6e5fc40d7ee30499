// Guards the WebDAV client against a real Apache mod_dav: folders made twice or blocked by a file,
// an upload that would replace a file, a download of a version that changed before or while it was
// read (and the partial file it must not leave), a delete of a changed file, and refusals of the
// server (credentials, a redirect, TLS, no server) that must fail as what they are.
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/vault_sync/dav_exception.h"
#include "vault_sync/peer/dav_peer_fixture.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>

namespace app {
namespace {

using testing::DavApacheTest;
using testing::failureOfTask;
using testing::run;

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size));
    for (char& byte : bytes) {
        byte = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

using NextcloudDavApache = DavApacheTest;

TEST_F(NextcloudDavApache, FoldersAreMadeOnceAndAFileInTheirWayIsNamed)
{
    const QStringList snapshots = remote({QStringLiteral("snapshots")});
    run(client->ensureDirectory(snapshots));
    // Again: every folder is there now and answers 405, which a look at it accepts.
    run(client->ensureDirectory(snapshots));
    const std::optional<DavRemoteItem> folder = run(client->stat(snapshots));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isCollection);
    EXPECT_EQ(folder->path, snapshots);
    const QList<DavRemoteItem> children = run(client->listDirectory(remote({})));
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children[0].path, snapshots);
    EXPECT_TRUE(children[0].isCollection);

    EXPECT_EQ(run(client->stat(remote({QStringLiteral("missing")}))), std::nullopt);
    EXPECT_EQ(failureOfTask<DavNotFoundException>(client->listDirectory(remote({QStringLiteral("missing")}))).message(),
              QStringLiteral("The remote file was not found."));
    placeFile(remote({QStringLiteral("blocked")}), "x");
    EXPECT_EQ(failureOfTask<DavProtocolException>(client->ensureDirectory(remote({QStringLiteral("blocked"), QStringLiteral("inner")}))).message(),
              QStringLiteral("A file occupies a folder path."));
}

TEST_F(NextcloudDavApache, AnUploadIsListedNeverReplacedAndDownloadsAsTheVersionItNames)
{
    testing::TempFolder local;
    const QByteArray bytes = randomBytes(300'000);
    testing::writeFile(local.file(QStringLiteral("outgoing.aead")), bytes);
    testing::writeFile(local.file(QStringLiteral("other.aead")), "other bytes");
    const QStringList snapshots = remote({QStringLiteral("snapshots")});
    const QStringList bundle = snapshots + QStringList{QStringLiteral("b1.aead")};
    run(client->ensureDirectory(snapshots));

    const DavRemoteItem uploaded = run(client->uploadNewFile(bundle, local.file(QStringLiteral("outgoing.aead"))));
    EXPECT_EQ(uploaded.path, bundle);
    EXPECT_FALSE(uploaded.isCollection);
    EXPECT_EQ(uploaded.contentLength, bytes.size());
    EXPECT_TRUE(uploaded.etag && uploaded.lastModified);
    EXPECT_EQ(testing::readFile(onDisk(bundle)), bytes);
    const QList<DavRemoteItem> listed = run(client->listDirectory(snapshots));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].path, bundle);
    EXPECT_EQ(listed[0].contentLength, bytes.size());

    // A second upload to the taken path fails on its first look, before any byte goes out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsLogged("PUT", bundle) == 1; }, 60000));
    EXPECT_EQ(failureOfTask<DavConflictException>(client->uploadNewFile(bundle, local.file(QStringLiteral("other.aead")))).message(),
              QStringLiteral("The file already exists or changed."));
    EXPECT_EQ(requestsLogged("PUT", bundle), 1);
    EXPECT_EQ(testing::readFile(onDisk(bundle)), bytes);

    // Another device looks a while later, when the server's tag for the file has turned strong.
    ageFile(bundle);
    const std::optional<DavRemoteItem> current = run(client->stat(bundle));
    ASSERT_TRUE(current && current->etag);
    const QString tagged = local.file(QStringLiteral("tagged.aead"));
    const DavRemoteItem downloaded = run(client->downloadFile(tagged, current->etag, bundle));
    EXPECT_EQ(downloaded, *current);
    EXPECT_EQ(testing::readFile(tagged), bytes);
    const QString untagged = local.file(QStringLiteral("untagged.aead"));
    EXPECT_EQ(run(client->downloadFile(untagged, std::nullopt, bundle)), *current);
    EXPECT_EQ(testing::readFile(untagged), bytes);
    // A destination that exists is never written.
    EXPECT_EQ(failureOfTask<DavConflictException>(client->downloadFile(untagged, std::nullopt, bundle)).message(),
              QStringLiteral("The destination already exists."));
    EXPECT_EQ(testing::readFile(untagged), bytes);
}

TEST_F(NextcloudDavApache, AChangedFileIsRefusedAndLeavesNoDestinationAndIsNotDeleted)
{
    testing::TempFolder local;
    const QStringList bundle = remote({QStringLiteral("snapshots"), QStringLiteral("b2.aead")});
    const QByteArray first = randomBytes(2'000'000);
    const QByteArray second = randomBytes(2'000'001);
    placeFile(bundle, first);
    const std::optional<QString> firstTag = run(client->stat(bundle))->etag;
    ASSERT_TRUE(firstTag);

    // Replaced before the download: the server refuses the stale tag.
    placeFile(bundle, second);
    const QString stale = local.file(QStringLiteral("stale.aead"));
    EXPECT_EQ(failureOfTask<DavConflictException>(client->downloadFile(stale, firstTag, bundle)).message(), QStringLiteral("The remote PDF changed."));
    EXPECT_FALSE(posix::exists(stale));

    // Replaced while the download runs: the server goes on sending the version it opened, and the
    // final look finds another.
    testing::HookedTimers timers;
    const std::unique_ptr<NextcloudDavClient> watched = clientWith(peer->appPassword, timers);
    const QString during = local.file(QStringLiteral("during.aead"));
    bool replaced = false;
    timers.hook = [&] {
        if (!replaced && posix::status(during).size > 0) {
            replaced = true;
            placeFile(bundle, first);
        }
    };
    EXPECT_EQ(failureOfTask<DavConflictException>(watched->downloadFile(during, std::nullopt, bundle)).message(),
              QStringLiteral("The remote PDF changed."));
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(posix::exists(during));

    // A delete names the version it means: a stale tag leaves the file alone.
    const std::optional<QString> replacedTag = run(client->stat(bundle))->etag;
    ASSERT_TRUE(replacedTag);
    placeFile(bundle, second);
    EXPECT_EQ(failureOfTask<DavConflictException>(client->deleteFile(bundle, *replacedTag)).message(), QStringLiteral("The remote PDF changed."));
    EXPECT_EQ(testing::readFile(onDisk(bundle)), second);
    const std::optional<QString> lastTag = run(client->stat(bundle))->etag;
    EXPECT_TRUE(run(client->deleteFile(bundle, *lastTag)));
    EXPECT_FALSE(posix::exists(onDisk(bundle)));
    EXPECT_FALSE(run(client->deleteFile(bundle, *lastTag)));
}

TEST_F(NextcloudDavApache, RefusalsAreFailuresOfTheirKindAndARedirectIsNotFollowed)
{
    const AppStrings english{QLocale(QLocale::English)};
    const std::unique_ptr<NextcloudDavClient> wrongPassword = clientWith(QStringLiteral("not-the-app-password"));
    const DavHttpException refused = failureOfTask<DavHttpException>(wrongPassword->stat(remote({})));
    EXPECT_EQ(refused.status(), 401);
    EXPECT_EQ(refused.message(), QStringLiteral("Nextcloud could not read metadata (HTTP 401)."));
    EXPECT_EQ(localizedOperationError(english, refused), english.t(QStringLiteral("feedback.cloudAuth")));

    // The server redirects this path to the user's root, which would answer a listing.
    const QStringList redirected{QStringLiteral("redirected")};
    const DavHttpException moved = failureOfTask<DavHttpException>(client->stat(redirected));
    EXPECT_EQ(moved.status(), 302);
    EXPECT_EQ(failureOfTask<DavHttpException>(client->ensureDirectory(redirected)).message(),
              QStringLiteral("Nextcloud could not create folder (HTTP 302)."));

    // A certificate the client does not trust, and a port nobody listens on.
    NextcloudDavClient untrusting({peer->instanceUrl, peer->loginName, peer->userId, peer->appPassword});
    EXPECT_EQ(failureOfTask<DavTransportException>(untrusting.stat(remote({}))).message(), QStringLiteral("Could not verify Nextcloud TLS."));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    NextcloudDavClient nobody({QStringLiteral("https://127.0.0.1:%1").arg(port), peer->loginName, peer->userId, peer->appPassword},
                              std::make_unique<HttpsTransport>(peer->caFile));
    EXPECT_EQ(failureOfTask<DavTransportException>(nobody.stat(remote({}))).message(), QStringLiteral("Could not connect to Nextcloud."));
}

} // namespace
} // namespace app
