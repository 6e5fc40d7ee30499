#pragma once

#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/vault_sync/nextcloud_dav_client.h"
#include "support/peer_environment.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

namespace app::testing {

inline const QString vaultFolder = QStringLiteral(".pdfvelmora-vault-v1");

// The run's WebDAV peer (skipped with the reason when it is not there) and a folder of this test's
// own below the vault folder, so tests running at once never meet.
class DavApacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString reason;
        peer = backend::testing::davPeer(&reason);
        if (!peer) {
            GTEST_SKIP() << reason.toStdString();
        }
        vaultId = QUuid::createUuid().toString(QUuid::Id128);
        client = clientWith(peer->appPassword);
        // The vault folder is shared by every test, and mod_dav answers 403 to the loser of two
        // MKCOLs racing for one new folder: it is made here, so tests running at once only ever
        // make folders of their own.
        struct stat owner {};
        ASSERT_EQ(::stat(QFile::encodeName(peer->folder).constData(), &owner), 0);
        const QByteArray shared = QFile::encodeName(peer->folder + QLatin1Char('/') + vaultFolder);
        if (::mkdir(shared.constData(), 0755) == 0) {
            ASSERT_EQ(::chown(shared.constData(), owner.st_uid, owner.st_gid), 0);
        } else {
            ASSERT_EQ(errno, EEXIST);
        }
    }

    std::unique_ptr<NextcloudDavClient> clientWith(const QString& appPassword, TimerSource& timers = TimerSource::system()) const
    {
        return std::make_unique<NextcloudDavClient>(
            NextcloudDavClient::Parameters{peer->instanceUrl, peer->loginName, peer->userId, appPassword},
            std::make_unique<HttpsTransport>(peer->caFile, timers));
    }

    // A path below this test's folder of the vault.
    [[nodiscard]] QStringList remote(const QStringList& below) const { return QStringList{vaultFolder, vaultId} + below; }
    [[nodiscard]] QString onDisk(const QStringList& path) const { return peer->folder + QLatin1Char('/') + path.join(QLatin1Char('/')); }

    // Puts a file on the server's disk the way another device's upload an hour ago would have left
    // it: owned by the server's user, and old enough that the server's tag for it is strong.
    // Replacing goes through a rename, as a new upload does.
    void placeFile(const QStringList& path, const QByteArray& bytes) const
    {
        struct stat owner {};
        ASSERT_EQ(::stat(QFile::encodeName(peer->folder).constData(), &owner), 0);
        QString folder = peer->folder;
        for (const QString& segment : path.mid(0, path.size() - 1)) {
            folder += QLatin1Char('/') + segment;
            if (::mkdir(QFile::encodeName(folder).constData(), 0755) == 0) {
                ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), owner.st_uid, owner.st_gid), 0);
            }
        }
        const QString target = onDisk(path);
        const QString next = target + QStringLiteral(".placing");
        writeFile(next, bytes);
        const QByteArray encoded = QFile::encodeName(next);
        ASSERT_EQ(::chown(encoded.constData(), owner.st_uid, owner.st_gid), 0);
        ageFile(path.mid(0, path.size() - 1) << path.last() + QStringLiteral(".placing"));
        ASSERT_EQ(::rename(encoded.constData(), QFile::encodeName(target).constData()), 0);
    }

    // Moves a file's time an hour back, as if a while had passed since its upload: the server's
    // tag for it turns strong.
    void ageFile(const QStringList& path) const
    {
        const timespec anHourAgo{::time(nullptr) - 3600, 0};
        const timespec times[2] = {anHourAgo, anHourAgo};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(onDisk(path)).constData(), times, 0), 0);
    }

    // How many requests of `method` for `path` the server has logged so far.
    [[nodiscard]] int requestsLogged(const QByteArray& method, const QStringList& path) const
    {
        const QByteArray wanted = method + ' ' + QUrl(peer->instanceUrl).path().toUtf8() + "/remote.php/dav/files/" + peer->userId.toUtf8() +
                                  '/' + path.join(QLatin1Char('/')).toUtf8() + ' ';
        return static_cast<int>(readFile(peer->accessLog).count(wanted));
    }

    std::optional<backend::testing::DavPeer> peer;
    QString vaultId;
    std::unique_ptr<NextcloudDavClient> client;
};

// The real clock with a hook that runs whenever a timer starts. The transport starts one after each
// piece of a body it hands on, so a hook that waits for a download's first bytes acts between two
// pieces of that download, before the download can end.
class HookedTimers final : public TimerSource {
public:
    std::unique_ptr<TimerHandle> start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        if (hook) {
            hook();
        }
        return TimerSource::system().start(delay, std::move(callback));
    }

    std::function<void()> hook;
};

} // namespace app::testing
