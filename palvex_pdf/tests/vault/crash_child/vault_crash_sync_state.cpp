// Sync-state mode of the crash child: one write of the account synchronisation's state file, with
// every step of the crash-safe replacement as a point.
//
//   vault_crash_child syncState <state file> <owner> <vault id> <project origin> <seen count> <point>
//       writes the state of that identity whose "seen" holds the SHA-256 hex of "1" .. "<count>"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_state.h"
#include "support/run_task.h"
#include "vault/crash_child/crash_points.h"

namespace app {

int runSyncStateMode(const QStringList& args, CrashPoints& points)
{
    if (args.size() != 8) {
        return 2;
    }
    detail::VaultSyncState state{args.at(4), args.at(3), args.at(5), {}, std::nullopt, {}};
    for (int i = 1; i <= args.at(6).toInt(); ++i) {
        state.seen.insert(Sha256::hexOf(QByteArray::number(i)));
    }
    DurableFile::Hooks hooks;
    hooks.runStep = [&points](DurableFile::Step, std::function<void()> work) -> QCoro::Task<> {
        points.pass();
        work();
        co_return;
    };
    testing::run(state.write(args.at(2), std::move(hooks)));
    return 0;
}

} // namespace app
