// Guards the toolbar's photo cache: one per service and gone with it; the old photo stays while
// an unchanged account is announced again and is replaced only by a download that succeeds;
// sign-out empties it at once; announcements during a download fold into one more download; a
// download or account load past 15 seconds is given up; account loads are shared.
#include "account/scripted_account_service.h"
#include "palvex_pdf/account/profile_photo_cache.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/time_limit.h"
#include "support/manual_timer_source.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::run;

const VelmoraAccount ana{QStringLiteral("6f1c0d1e-0000-4000-8000-000000000001"), QStringLiteral("ana@example.com"), true, QStringLiteral("Ana"),
                         QStringLiteral("6f1c0d1e-0000-4000-8000-000000000001/avatar.jpg")};

// Downloads and account loads that wait until the test answers them; an answer of nothing fails.
class PhotoService : public testing::ScriptedAccountService {
public:
    std::vector<std::shared_ptr<Completer<QByteArray>>> downloads;
    std::vector<std::shared_ptr<Completer<bool>>> accountLoads;

    QCoro::Task<std::optional<QByteArray>> loadProfilePhoto(bool refreshAccount) override
    {
        EXPECT_FALSE(refreshAccount);
        const auto answer = std::make_shared<Completer<QByteArray>>();
        downloads.push_back(answer);
        std::optional<QByteArray> bytes = co_await *answer;
        if (!bytes) {
            throw VelmoraAccountException(VelmoraAccountErrorCode::network);
        }
        co_return bytes;
    }
    QCoro::Task<std::optional<VelmoraAccount>> loadCurrentAccount() override
    {
        const auto answer = std::make_shared<Completer<bool>>();
        accountLoads.push_back(answer);
        (void)co_await *answer;
        // A copy: GCC 12 moves a member named by co_return.
        std::optional<VelmoraAccount> account = current;
        co_return account;
    }
    // Answers every open request with a failure, so nothing waits past the test.
    ~PhotoService() override
    {
        for (const auto& download : downloads) {
            download->complete(std::nullopt);
        }
        for (const auto& load : accountLoads) {
            load->complete(false);
        }
        QCoreApplication::processEvents();
    }
};

class ProfilePhotoCacheTest : public ::testing::Test {
protected:
    testing::ManualTimerSource timers;
    PhotoService service;

    ProfilePhotoCache& cache() { return ProfilePhotoCache::forService(service, &timers); }
    // Waits (bounded) until the service was asked for `count` downloads in all.
    bool downloadsReach(std::size_t count) { return QTest::qWaitFor([&] { return service.downloads.size() >= count; }, 60000); }
    bool showing(const QByteArray& bytes) { return QTest::qWaitFor([&] { return cache().bytes() == bytes; }, 60000); }
    // Lets every queued step run, for checks that nothing more happens.
    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(ProfilePhotoCacheTest, OneCachePerServiceThatGoesWithIt)
{
    ProfilePhotoCache& first = cache();
    EXPECT_EQ(&first, &cache());
    PhotoService other;
    EXPECT_NE(&first, &ProfilePhotoCache::forService(other, &timers));
    QPointer<ProfilePhotoCache> gone;
    {
        PhotoService shortLived;
        gone = &ProfilePhotoCache::forService(shortLived, &timers);
    }
    EXPECT_TRUE(gone.isNull());
}

TEST_F(ProfilePhotoCacheTest, TheOldPhotoStaysUntilANewDownloadSucceedsAndSignOutEmptiesItAtOnce)
{
    service.current = ana;
    // Made while signed in: nothing is downloaded until the account is announced.
    (void)cache();
    settle();
    EXPECT_TRUE(service.downloads.empty());

    service.announce(ana);
    ASSERT_TRUE(downloadsReach(1));
    service.downloads[0]->complete(QByteArray("first"));
    ASSERT_TRUE(showing("first"));

    // Announced again unchanged: the photo stays while the new download runs and when it fails.
    service.announce(ana);
    EXPECT_EQ(cache().bytes(), QByteArray("first"));
    ASSERT_TRUE(downloadsReach(2));
    service.downloads[1]->complete(std::nullopt);
    settle();
    EXPECT_EQ(cache().bytes(), QByteArray("first"));
    service.announce(ana);
    ASSERT_TRUE(downloadsReach(3));
    service.downloads[2]->complete(QByteArray("second"));
    ASSERT_TRUE(showing("second"));

    // Signed out: empty at once, and a late answer for the old account is dropped.
    service.announce(ana);
    ASSERT_TRUE(downloadsReach(4));
    service.announce(std::nullopt);
    EXPECT_EQ(cache().bytes(), std::nullopt);
    service.downloads[3]->complete(QByteArray("late"));
    settle();
    EXPECT_EQ(cache().bytes(), std::nullopt);

    // An avatar outside the user's own path is never downloaded.
    VelmoraAccount elsewhere = ana;
    elsewhere.avatarPath = QStringLiteral("someone-else/avatar.jpg");
    service.announce(elsewhere);
    settle();
    EXPECT_EQ(service.downloads.size(), 4U);
}

TEST_F(ProfilePhotoCacheTest, AnnouncementsDuringADownloadFoldIntoOneMore)
{
    service.announce(ana);
    (void)cache();
    service.announce(ana);
    ASSERT_TRUE(downloadsReach(1));
    for (int i = 0; i < 3; ++i) {
        service.announce(ana);
    }
    settle();
    EXPECT_EQ(service.downloads.size(), 1U);
    service.downloads[0]->complete(QByteArray("first"));
    ASSERT_TRUE(downloadsReach(2));
    service.downloads[1]->complete(QByteArray("second"));
    ASSERT_TRUE(showing("second"));
    settle();
    EXPECT_EQ(service.downloads.size(), 2U);
}

TEST_F(ProfilePhotoCacheTest, ADownloadPast15SecondsIsGivenUp)
{
    service.current = ana;
    (void)cache();
    service.announce(ana);
    ASSERT_TRUE(downloadsReach(1));
    timers.advance(std::chrono::seconds(14));
    service.announce(ana);
    settle();
    EXPECT_EQ(service.downloads.size(), 1U);
    // At 15 seconds the first gives up and the announcement that came meanwhile downloads again;
    // the first one's late answer is dropped.
    timers.advance(std::chrono::seconds(1));
    ASSERT_TRUE(downloadsReach(2));
    service.downloads[0]->complete(QByteArray("late"));
    settle();
    EXPECT_EQ(cache().bytes(), std::nullopt);
    service.downloads[1]->complete(QByteArray("fresh"));
    ASSERT_TRUE(showing("fresh"));
}

TEST_F(ProfilePhotoCacheTest, AccountLoadsAreSharedAndBounded)
{
    service.current = ana;
    QCoro::Task<std::optional<VelmoraAccount>> first = cache().loadAccount();
    QCoro::Task<std::optional<VelmoraAccount>> second = cache().loadAccount(true);
    ASSERT_EQ(service.accountLoads.size(), 1U);
    service.accountLoads[0]->complete(true);
    EXPECT_EQ(run(std::move(first)), ana);
    EXPECT_EQ(run(std::move(second)), ana);
    // Once loaded, the service's account is answered without a load unless a refresh is asked.
    EXPECT_EQ(run(cache().loadAccount()), ana);
    EXPECT_EQ(service.accountLoads.size(), 1U);

    QCoro::Task<std::optional<VelmoraAccount>> slow = cache().loadAccount(true);
    ASSERT_EQ(service.accountLoads.size(), 2U);
    timers.advance(std::chrono::seconds(15));
    EXPECT_THROW((void)run(std::move(slow)), TimeLimitError);
}

} // namespace
} // namespace app
