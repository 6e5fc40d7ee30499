// Guards the WebDAV synchronisation's state file against a process killed at each step of its
// replacement: the next run reads the old state or the new one, never a damaged file, and goes on.
#include "vault/crash_child_runner.h"
#include "vault_sync/peer/vault_sync_service_fixture.h"

namespace app {
namespace {

using testing::run;

using VaultSyncServiceCrashTest = testing::DavVaultSyncTest;

TEST_F(VaultSyncServiceCrashTest, AStateWriteKilledAtAnyStepLeavesTheOldOrTheNewState)
{
    const QString vault = first->vault->vaultId();
    const detail::DavVaultSyncState before{vault, account->comparableInstanceUrl(), account->userId(), {Sha256::hexOf("1")}};
    detail::DavVaultSyncState after = before;
    after.seen.insert(Sha256::hexOf("2"));
    const QStringList arguments = {QStringLiteral("davSyncState"), first->stateDirectory(), vault, before.instanceUrl, before.userId, QStringLiteral("2")};
    QDir().mkpath(first->stateDirectory());

    run(before.write(first->stateDirectory()));
    const int points = testing::runCrashChild(arguments, 0).points;
    EXPECT_EQ(first->state(*account), after);
    ASSERT_GE(points, 3) << "the write, the rename and the folder flush are points";

    for (int killAt = 1; killAt <= points; ++killAt) {
        SCOPED_TRACE(killAt);
        run(before.write(first->stateDirectory()));
        ASSERT_TRUE(testing::runCrashChild(arguments, killAt).killed);
        const detail::DavVaultSyncState found = first->state(*account);
        EXPECT_TRUE(found == before || found == after);
        // The next run goes on from it: the names it never saw listed are dropped.
        ageBundles();
        (void)sync(*first);
        EXPECT_EQ(first->state(*account).seen.size(), 1U);
    }
}

} // namespace
} // namespace app
