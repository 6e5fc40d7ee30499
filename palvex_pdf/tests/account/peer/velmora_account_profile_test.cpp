// Guards the profile operations against the devserver: the first change of a user without a
// profiles row inserts one (a photo keeps the sign-up name beside it), later ones update it and
// the row's name wins over the sign-up name; a photo replaces the one object at the user's path;
// sizes outside 1 byte to 2 MiB and avatar paths outside the user's own are refused without a
// request.
#include "account/peer/account_service_fixture.h"

#include <QBuffer>
#include <QImage>

namespace app {
namespace {

using testing::FakeSecureKeyStore;
using testing::run;
using Code = VelmoraAccountErrorCode;

QByteArray jpegOf(Qt::GlobalColor colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

class VelmoraAccountProfileTest : public testing::AccountServiceTest {
protected:
    // The user's profiles row as the database holds it: display name and avatar path (null as
    // "null"); empty without a row.
    QStringList storedRow(const QString& userId)
    {
        const QJsonArray rows = server->sql(
            QStringLiteral("select coalesce(display_name, 'null'), coalesce(avatar_path, 'null') from public.profiles where id = ?::uuid"), {userId});
        if (rows.isEmpty()) {
            return {};
        }
        return {rows[0].toArray()[0].toString(), rows[0].toArray()[1].toString()};
    }
    int storageRequests(const QString& method, const QString& email)
    {
        int count = 0;
        for (const QJsonValue& entry : server->requestLog(email)) {
            count += entry[QStringLiteral("method")].toString() == method && entry[QStringLiteral("path")].toString().startsWith(QStringLiteral("/storage/v1/object/")) &&
                     entry[QStringLiteral("scope")].toString() == email;
        }
        return count;
    }
};

TEST_F(VelmoraAccountProfileTest, TheFirstChangeInsertsTheRowAndLaterOnesUpdateIt)
{
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    (void)signedUp(*device, QStringLiteral("profile-name"));
    const QString userId = device->service->currentAccount()->id;
    ASSERT_EQ(storedRow(userId), QStringList());

    VelmoraAccount account = run(device->service->updateDisplayName(QStringLiteral("  Bea  ")));
    EXPECT_EQ(account.displayName, QStringLiteral("Bea"));
    EXPECT_EQ(account.avatarPath, std::nullopt);
    EXPECT_EQ(storedRow(userId), (QStringList{QStringLiteral("Bea"), QStringLiteral("null")}));
    account = run(device->service->updateDisplayName(QStringLiteral("Cris")));
    EXPECT_EQ(storedRow(userId), (QStringList{QStringLiteral("Cris"), QStringLiteral("null")}));
    // The row's name wins over the sign-up name, also for the next load.
    EXPECT_EQ(run(device->service->loadCurrentAccount())->displayName, QStringLiteral("Cris"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device->published.empty() && device->published.back() == account; }, 20000));

    // A photo for a user without a row keeps the sign-up name beside the path.
    FakeSecureKeyStore otherKeys;
    auto other = accountDevice(otherKeys);
    (void)signedUp(*other, QStringLiteral("profile-photo-first"));
    const QString otherId = other->service->currentAccount()->id;
    account = run(other->service->uploadProfilePhoto(jpegOf(Qt::red)));
    EXPECT_EQ(account.avatarPath, otherId + QStringLiteral("/avatar.jpg"));
    EXPECT_EQ(storedRow(otherId), (QStringList{QStringLiteral("Ana"), otherId + QStringLiteral("/avatar.jpg")}));
}

TEST_F(VelmoraAccountProfileTest, APhotoReplacesTheOneObjectAtTheUsersPath)
{
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    const QString email = signedUp(*device, QStringLiteral("profile-photo"));
    const QString userId = device->service->currentAccount()->id;

    (void)run(device->service->uploadProfilePhoto(jpegOf(Qt::red)));
    EXPECT_EQ(run(device->service->loadProfilePhoto()), jpegOf(Qt::red));
    (void)run(device->service->uploadProfilePhoto(jpegOf(Qt::blue)));
    EXPECT_EQ(run(device->service->loadProfilePhoto(false)), jpegOf(Qt::blue));
    const QJsonArray objects = server->sql(QStringLiteral("select name from storage.objects where bucket_id = 'pdf-velmora-avatars' and name like ?"),
                                           {userId + QStringLiteral("/%")});
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0].toArray()[0].toString(), userId + QStringLiteral("/avatar.jpg"));

    // Sizes outside 1 byte to 2 MiB reach no storage.
    const int uploads = storageRequests(QStringLiteral("POST"), email) + storageRequests(QStringLiteral("PUT"), email);
    for (const qsizetype size : {qsizetype{0}, qsizetype{2'097'153}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(device->failureOf(device->service->uploadProfilePhoto(QByteArray(size, '\xff'))), Code::invalidInput);
    }
    EXPECT_EQ(storageRequests(QStringLiteral("POST"), email) + storageRequests(QStringLiteral("PUT"), email), uploads);

    // A row naming another object of the user's folder is never followed.
    server->sql(QStringLiteral("update public.profiles set avatar_path = ? where id = ?::uuid"), {userId + QStringLiteral("/other.jpg"), userId});
    const int downloads = storageRequests(QStringLiteral("GET"), email);
    EXPECT_EQ(run(device->service->loadProfilePhoto()), std::nullopt);
    EXPECT_EQ(storageRequests(QStringLiteral("GET"), email), downloads);
}

} // namespace
} // namespace app
