// Guards the backend client's storage against the devserver: an existing object is never
// overwritten and both forms of the service's "exists" and "absent" answers read as 409 and 404,
// a bucket's limit reads as 413, the avatar is replaced and read back past any cache, listings show
// folders as such, pruning deletes only what the owner may delete, and a download that stalls, is
// cut short or is refused by its own callback fails instead of hanging or passing as complete.
#include "account/peer/backend_fixture.h"
#include "palvex_pdf/account/platform/backend/backend_storage_error.h"
#include "palvex_pdf/core/network_exception.h"
#include "support/manual_timer_source.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::BackendTest;
using testing::failureOfTask;
using testing::run;

const QString libraryBucket = QStringLiteral("pdf-velmora-library");
const QString vaultBucket = QStringLiteral("pdf-velmora-vault");
const QString avatarBucket = QStringLiteral("pdf-velmora-avatars");
const QString vaultId = QStringLiteral("0123456789abcdef0123456789abcdef");

struct Refused {};

class BackendStorageTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        signInOwner(QStringLiteral("storage"));
        ownerId = *owner->auth().currentUserId();
    }

    BackendStorage& storage() { return owner->client->storage(); }

    // The log entries of the owner's requests with the method to the object.
    QList<QJsonObject> requestsTo(const QString& method, const QString& bucket, const QString& path)
    {
        QList<QJsonObject> out;
        const QString route = QStringLiteral("/storage/v1/object/") + bucket + QLatin1Char('/') + path;
        for (const QJsonValue& entry : server->requestLog(ownerEmail)) {
            if (entry[QStringLiteral("method")].toString() == method && entry[QStringLiteral("path")].toString() == route &&
                entry[QStringLiteral("scope")].toString() == ownerEmail) {
                out.append(entry.toObject());
            }
        }
        return out;
    }

    void armFault(const QString& kind, const QString& bucket, const QString& path, qint64 afterBytes)
    {
        server->addFault({{QStringLiteral("kind"), kind},
                          {QStringLiteral("path"), QStringLiteral("/storage/v1/object/") + bucket + QLatin1Char('/') + path},
                          {QStringLiteral("scope"), ownerEmail},
                          {QStringLiteral("after_bytes"), afterBytes}});
    }

    QString ownerId;
};

TEST_F(BackendStorageTest, ObjectsAreNeverOverwrittenAndEveryRefusalReadsAsItsRealStatus)
{
    testing::TempFolder folder;
    const QString pdfPath = ownerId + QStringLiteral("/document.pdf");
    const QByteArray pdf = "%PDF-1.7\n" + QByteArray(200000, 'p');
    testing::writeFile(folder.file(QStringLiteral("document.pdf")), pdf);
    const BackendUploadOptions asPdf{QByteArrayLiteral("application/pdf"), QStringLiteral("3600"), false};
    run(storage().uploadFile(libraryBucket, pdfPath, folder.file(QStringLiteral("document.pdf")), asPdf));
    EXPECT_EQ(run(storage().info(libraryBucket, pdfPath)).size, pdf.size());
    EXPECT_TRUE(run(storage().downloadBytes(libraryBucket, pdfPath, pdf.size())).view() == pdf);

    // The service answers a duplicate as 400 or as 409 and an absent object as 404 or 400; the
    // body names the real status in both forms.
    struct Form {
        QString switchName;
        QString value;
    };
    for (const Form& form : {Form{QStringLiteral("storage_duplicate_form"), QStringLiteral("400")},
                             Form{QStringLiteral("storage_duplicate_form"), QStringLiteral("409")}}) {
        server->setSwitches({{form.switchName, form.value}}, ownerEmail);
        const auto duplicate = failureOfTask<BackendStorageError>(storage().upload(libraryBucket, pdfPath, "other bytes", asPdf));
        EXPECT_EQ(duplicate.status(), 409) << form.value.toStdString();
        EXPECT_EQ(duplicate.httpStatus(), form.value.toInt());
    }
    for (const Form& form : {Form{QStringLiteral("storage_absent_form"), QStringLiteral("404")},
                             Form{QStringLiteral("storage_absent_form"), QStringLiteral("400")}}) {
        server->setSwitches({{form.switchName, form.value}}, ownerEmail);
        const auto absent = failureOfTask<BackendStorageError>(storage().info(libraryBucket, ownerId + QStringLiteral("/missing.pdf")));
        EXPECT_EQ(absent.status(), 404) << form.value.toStdString();
        const auto download = failureOfTask<BackendStorageError>(storage().downloadBytes(libraryBucket, ownerId + QStringLiteral("/missing.pdf"), 10));
        EXPECT_EQ(download.status(), 404) << form.value.toStdString();
    }
    server->resetSwitches(ownerEmail);
    EXPECT_TRUE(run(storage().downloadBytes(libraryBucket, pdfPath, pdf.size())).view() == pdf) << "the refused upload changed the object";

    // One byte over the library bucket's limit, streamed from a sparse file.
    const QString large = folder.file(QStringLiteral("large.pdf"));
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(52428801));
    }
    EXPECT_EQ(failureOfTask<BackendStorageError>(storage().uploadFile(libraryBucket, ownerId + QStringLiteral("/large.pdf"), large, asPdf)).status(), 413);

    // Paths that are not object paths never reach the service.
    for (const QString& path : {QStringLiteral("../x.pdf"), ownerId + QStringLiteral("//x.pdf"), QString(), ownerId + QStringLiteral("/./x.pdf")}) {
        EXPECT_THROW(run(storage().info(libraryBucket, path)), ArgumentError) << path.toStdString();
    }
    EXPECT_THROW(run(storage().uploadFile(libraryBucket, ownerId + QStringLiteral("/folder.pdf"), folder.path(), asPdf)), FileSystemException);
}

TEST_F(BackendStorageTest, TheAvatarIsReplacedAndReadBackPastAnyCache)
{
    const QString avatar = ownerId + QStringLiteral("/avatar.jpg");
    const BackendUploadOptions asPhoto{QByteArrayLiteral("image/jpeg"), QStringLiteral("0"), true};
    run(storage().upload(avatarBucket, avatar, "first photo", asPhoto));
    run(storage().upload(avatarBucket, avatar, "second photo", asPhoto));
    BackendDownloadOptions uncached;
    uncached.cacheNonce = DateTime::nowUtc().microsecondsSinceEpoch();
    EXPECT_EQ(run(storage().downloadBytes(avatarBucket, avatar, 2097152, uncached)).view().toByteArray(), QByteArray("second photo"));
    const BackendObjectInfo info = run(storage().info(avatarBucket, avatar));
    EXPECT_EQ(info.size, 12);
    EXPECT_EQ(info.raw.value("cache_control", ""), "max-age=0");
    EXPECT_EQ(info.raw.value("content_type", ""), "image/jpeg");

    const QList<QJsonObject> downloads = requestsTo(QStringLiteral("GET"), avatarBucket, avatar);
    ASSERT_FALSE(downloads.isEmpty());
    EXPECT_EQ(downloads.last()[QStringLiteral("query")].toString(), QStringLiteral("cacheNonce=%1").arg(*uncached.cacheNonce));
    const QList<QJsonObject> uploads = requestsTo(QStringLiteral("POST"), avatarBucket, avatar);
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads.first()[QStringLiteral("shape")][QStringLiteral("headers")][QStringLiteral("x-upsert")].toString(), QStringLiteral("true"));
    // Beyond the caller's bound the download stops as a failure.
    EXPECT_THROW(run(storage().downloadBytes(avatarBucket, avatar, 11)), NetworkException);
}

TEST_F(BackendStorageTest, ListingsShowFoldersAndPruningDeletesOnlyTheOwnersSnapshots)
{
    const QString folder = ownerId + QLatin1Char('/') + vaultId;
    const QString snapshot = folder + QStringLiteral("/snapshots-v2/") + QString(64, QLatin1Char('a')) + QStringLiteral(".json");
    const QString part = folder + QStringLiteral("/objects/") + QString(64, QLatin1Char('b')) + QStringLiteral(".aead");
    const BackendUploadOptions sealed{QByteArrayLiteral("application/octet-stream"), QStringLiteral("0"), false};
    run(storage().upload(vaultBucket, snapshot, "descriptor", sealed));
    run(storage().upload(vaultBucket, part, "sealed part", sealed));
    const QString pdf = ownerId + QStringLiteral("/kept.pdf");
    run(storage().upload(libraryBucket, pdf, "%PDF-1.7 kept", {QByteArrayLiteral("application/pdf"), QStringLiteral("3600"), false}));

    const QList<BackendStorageEntry> owners = run(storage().list(vaultBucket, ownerId, {1025, 0, QStringLiteral("name"), true}));
    ASSERT_EQ(owners.size(), 1);
    EXPECT_EQ(owners[0].name, vaultId);
    EXPECT_TRUE(owners[0].isFolder());
    EXPECT_TRUE(owners[0].metadata.is_null());
    EXPECT_FALSE(owners[0].size());

    const QList<BackendStorageEntry> inside = run(storage().list(vaultBucket, folder + QLatin1Char('/'), {100, 0, QStringLiteral("name"), false}));
    ASSERT_EQ(inside.size(), 2);
    EXPECT_EQ(inside[0].name, QStringLiteral("snapshots-v2")) << "sorted descending";
    const QList<BackendStorageEntry> snapshots = run(storage().list(vaultBucket, folder + QStringLiteral("/snapshots-v2")));
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_EQ(snapshots[0].name, QString(64, QLatin1Char('a')) + QStringLiteral(".json"));
    EXPECT_FALSE(snapshots[0].isFolder());
    EXPECT_EQ(snapshots[0].size(), 10);
    ASSERT_TRUE(snapshots[0].createdAt);
    EXPECT_LT(std::abs(snapshots[0].createdAt->microsecondsSinceEpoch() - DateTime::nowUtc().microsecondsSinceEpoch()), 600'000'000);
    EXPECT_TRUE(run(storage().list(vaultBucket, folder + QStringLiteral("/snapshots-v2"), {100, 1, QStringLiteral("name"), true})).isEmpty());

    // The snapshot goes; the part, and the library's PDF, stay.
    EXPECT_EQ(run(storage().remove(vaultBucket, {snapshot, part})), QStringList{snapshot});
    EXPECT_TRUE(run(storage().remove(libraryBucket, {pdf})).isEmpty());
    EXPECT_EQ(failureOfTask<BackendStorageError>(storage().info(vaultBucket, snapshot)).status(), 404);
    EXPECT_EQ(run(storage().info(vaultBucket, part)).size, 11);
    EXPECT_EQ(run(storage().info(libraryBucket, pdf)).size, 13);
}

TEST_F(BackendStorageTest, ADownloadThatStallsIsCutOrIsRefusedEndsAtOnce)
{
    const QString path = ownerId + QLatin1Char('/') + vaultId + QStringLiteral("/objects/part.aead");
    const QByteArray bytes(300000, 'z');
    run(storage().upload(vaultBucket, path, bytes, {}));

    // A stall fails at the idle bound given for the call, timed by the transport's own timers.
    testing::ManualTimerSource timers;
    HttpsTransport manualTransport(server->caFile(), timers);
    testing::FakeSecureKeyStore keyring;
    testing::BackendDevice stalling(*config, manualTransport, keyring, timers);
    ASSERT_TRUE(run(stalling.auth().signInWithPassword(ownerEmail, testing::devicePassword)).session);
    armFault(QStringLiteral("stall"), vaultBucket, path, 100000);
    qint64 received = 0;
    std::optional<NetworkException::Kind> failure;
    bool done = false;
    BackendDownloadOptions vaultBound;
    vaultBound.idle = 45s;
    BackendStorage::ChunkCallback count = [&received](QByteArrayView chunk) { received += chunk.size(); };
    auto watch = [&]() -> QCoro::Task<> {
        try {
            co_await stalling.client->storage().download(vaultBucket, path, std::move(count), vaultBound);
        } catch (const NetworkException& error) {
            failure = error.kind();
        }
        done = true;
    };
    auto task = watch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received >= 100000; }, 20000));
    timers.advance(44s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    timers.advance(2s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_EQ(failure, NetworkException::Kind::timeout);
    EXPECT_EQ(received, 100000);

    // A body cut short is a failure, not a short object.
    armFault(QStringLiteral("truncate"), vaultBucket, path, 1000);
    EXPECT_EQ(failureOfTask<NetworkException>(storage().downloadBytes(vaultBucket, path, bytes.size())).kind(), NetworkException::Kind::connection);

    // A callback that refuses the first piece ends the download then, though the server would
    // hold the rest (no timer of this transport ever fires), and nothing is asked again.
    const qsizetype before = requestsTo(QStringLiteral("GET"), vaultBucket, path).size();
    armFault(QStringLiteral("stall"), vaultBucket, path, 100000);
    int pieces = 0;
    bool refused = false;
    done = false;
    BackendStorage::ChunkCallback refuse = [&pieces](QByteArrayView) {
        ++pieces;
        throw Refused{};
    };
    auto refusing = [&]() -> QCoro::Task<> {
        try {
            co_await stalling.client->storage().download(vaultBucket, path, std::move(refuse), vaultBound);
        } catch (const Refused&) {
            refused = true;
        }
        done = true;
    };
    auto second = refusing();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_TRUE(refused);
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), vaultBucket, path).size(), before + 1);
    // No release of the stalls: that would resume every test's stalled download, not only these
    // (their connections are gone with the aborted requests).
}

} // namespace
} // namespace app
