// Guards the synchronisation's state file against a process killed at each step of its
// replacement: the next run reads the old state or the new one, never a damaged file.
#include "vault/crash_child_runner.h"
#include "vault_sync/peer/supabase_vault_sync_fixture.h"

namespace app {
namespace {

using testing::run;

class SupabaseVaultSyncCrashTest : public testing::VaultSyncPeerTest {};

TEST_F(SupabaseVaultSyncCrashTest, AStateWriteKilledAtAnyStepLeavesTheOldOrTheNewState)
{
    const QString origin = first->store().projectOrigin();
    const detail::VaultSyncState before{vaultId, ownerId, origin, {testing::rowName(1)}, std::nullopt, {}};
    detail::VaultSyncState after = before;
    after.seen.insert(testing::rowName(2));
    const QStringList arguments = {QStringLiteral("syncState"), first->statePath(), ownerId, vaultId, origin, QStringLiteral("2")};

    first->writeState(before);
    const int points = testing::runCrashChild(arguments, 0).points;
    EXPECT_EQ(first->state(), after);
    ASSERT_GE(points, 3) << "the write, the rename and the folder flush are points";

    for (int killAt = 1; killAt <= points; ++killAt) {
        SCOPED_TRACE(killAt);
        first->writeState(before);
        ASSERT_TRUE(testing::runCrashChild(arguments, killAt).killed);
        const detail::VaultSyncState found = first->state();
        EXPECT_TRUE(found == before || found == after);
        // The next run goes on from it.
        (void)first->sync();
    }
}

} // namespace
} // namespace app
