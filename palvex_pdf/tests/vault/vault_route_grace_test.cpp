// Guards the grace that keeps an unlocked vault across a visit to another screen: it is handed
// back only to the same account and folder before the deadline, and it locks when the deadline
// passes, also when the system slept through it, when a shorter idle time has already run out,
// and when the application quits.
#include "palvex_pdf/vault/vault_route_grace.h"
#include "vault/vault_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

using State = VaultRouteGrace::AppLifecycleState;

class VaultRouteGraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
        key = testing::run(vault->exportMasterKeyForBiometricEnrollment());
    }
    void unlockAgain() { testing::run(vault->unlockWithBiometricKey(key.clone())); }
    DateTime in(std::int64_t seconds) const { return DateTime::fromMicrosecondsSinceEpoch(start.microsecondsSinceEpoch() + seconds * 1'000'000, false); }
    void holdFor30Seconds() { grace.hold(vault, QStringLiteral("ana"), world.now, in(30), std::nullopt, world.root()); }

    testing::VaultWorld world;
    std::shared_ptr<VaultRepository> vault = world.repository();
    SecureBytes key;
    testing::TempFolder support;
    VaultIdleSettings settings{[this] { return support.path(); }};
    VaultRouteGrace grace{settings, [this] { return world.now; }};
    const DateTime start = world.now;
};

TEST_F(VaultRouteGraceTest, TheSameAccountAndFolderGetTheSameVaultBackBeforeTheDeadline)
{
    holdFor30Seconds();
    world.advanceSeconds(10);
    const std::optional<VaultRouteLease> lease = grace.takeLease(QStringLiteral("ana"), world.now, world.root());
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->vault, vault);
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_EQ(lease->idleDeadline, in(30));
    EXPECT_EQ(lease->lastActivity.microsecondsSinceEpoch(), in(30).microsecondsSinceEpoch() - 3 * 60 * 1'000'000);
    EXPECT_FALSE(grace.holding());
    grace.clear();
    EXPECT_TRUE(vault->isUnlocked()) << "a lease is no longer the grace's to lock";
}

TEST_F(VaultRouteGraceTest, AnyOtherRequestLocksTheHeldVault)
{
    const struct {
        const char* what;
        std::optional<QString> account;
        QString folder;
        std::int64_t after;
    } cases[] = {
        {"another account", QStringLiteral("bea"), QString(), 10},
        {"signed out", std::nullopt, QString(), 10},
        {"another folder", QStringLiteral("ana"), QStringLiteral("/elsewhere/vault"), 10},
        {"after the deadline", QStringLiteral("ana"), QString(), 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        world.now = start;
        unlockAgain();
        holdFor30Seconds();
        world.advanceSeconds(c.after);
        EXPECT_EQ(grace.takeLease(c.account, world.now, c.folder.isEmpty() ? world.root() : c.folder), std::nullopt);
        EXPECT_FALSE(vault->isUnlocked());
        EXPECT_FALSE(grace.holding());
    }
}

TEST_F(VaultRouteGraceTest, AShorterIdleTimeCountsFromTheLastActivity)
{
    testing::run(settings.setMinutes(15));
    grace.hold(vault, std::nullopt, world.now, std::nullopt, std::nullopt, world.root());
    EXPECT_EQ(grace.idleDeadline(), in(15 * 60));
    world.advanceSeconds(90);
    testing::run(settings.setMinutes(10));
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_EQ(grace.idleDeadline(), in(10 * 60));
    testing::run(settings.setMinutes(1));
    EXPECT_FALSE(vault->isUnlocked());
}

TEST_F(VaultRouteGraceTest, WakingOrResumingAfterTheDeadlineLocksAndQuittingAlwaysLocks)
{
    holdFor30Seconds();
    world.advanceSeconds(10);
    grace.didChangeAppLifecycleState(State::resumed);
    grace.didChangeAppLifecycleState(State::inactive);
    EXPECT_TRUE(vault->isUnlocked());

    // The machine slept: the wall clock moved on, the timer did not fire.
    world.advanceSeconds(3600);
    grace.didChangeAppLifecycleState(State::resumed);
    EXPECT_FALSE(vault->isUnlocked());

    world.now = start;
    unlockAgain();
    holdFor30Seconds();
    world.advanceSeconds(31);
    grace.systemResumed();
    EXPECT_FALSE(vault->isUnlocked());

    world.now = start;
    unlockAgain();
    holdFor30Seconds();
    grace.didChangeAppLifecycleState(State::detached);
    EXPECT_FALSE(vault->isUnlocked());
}

TEST_F(VaultRouteGraceTest, TheTimerLocksAtTheDeadlineAndANewHoldLocksTheOldVault)
{
    grace.hold(vault, std::nullopt, world.now, DateTime::fromMicrosecondsSinceEpoch(start.microsecondsSinceEpoch() + 20'000, false), std::nullopt,
               world.root());
    world.advanceSeconds(1);
    // The grace's own timer fires 20 ms on; a loaded machine may take longer to run it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grace.holding(); }, 60'000));
    EXPECT_FALSE(vault->isUnlocked());

    world.now = start;
    unlockAgain();
    holdFor30Seconds();
    testing::VaultWorld otherWorld;
    std::shared_ptr<VaultRepository> other = otherWorld.repository();
    testing::run(other->createPin(testing::securePin(QStringLiteral("5678"))));
    grace.hold(other, QStringLiteral("ana"), world.now, in(30), std::nullopt, otherWorld.root());
    EXPECT_FALSE(vault->isUnlocked());
    EXPECT_TRUE(other->isUnlocked());

    // A deadline that is not after now locks at once.
    grace.hold(other, QStringLiteral("ana"), world.now, world.now, std::nullopt, otherWorld.root());
    EXPECT_FALSE(other->isUnlocked());
}

} // namespace
} // namespace app
