// Sync-state modes of the crash child: one write of a synchronisation's state file, with every
// step of the crash-safe replacement as a point.
//
//   vault_crash_child syncState <state file> <owner> <vault id> <project origin> <seen count> <point>
//       writes the account synchronisation's state of that identity whose "seen" holds the
//       SHA-256 hex of "1" .. "<count>"
//   vault_crash_child davSyncState <state folder> <vault id> <instance url> <user id> <seen count> <point>
//       the same for the WebDAV synchronisation's state file in that folder
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault_sync/dav_vault_sync_state.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_state.h"
#include "support/run_task.h"
#include "vault/crash_child/crash_points.h"

namespace app {
namespace {

DurableFile::Hooks pointsAtEveryStep(CrashPoints& points)
{
    DurableFile::Hooks hooks;
    hooks.runStep = [&points](DurableFile::Step, std::function<void()> work) -> QCoro::Task<> {
        points.pass();
        work();
        co_return;
    };
    return hooks;
}

std::set<QString> seenUpTo(int count)
{
    std::set<QString> seen;
    for (int i = 1; i <= count; ++i) {
        seen.insert(Sha256::hexOf(QByteArray::number(i)));
    }
    return seen;
}

} // namespace

int runSyncStateMode(const QStringList& args, CrashPoints& points)
{
    if (args.size() != 8) {
        return 2;
    }
    const detail::VaultSyncState state{args.at(4), args.at(3), args.at(5), seenUpTo(args.at(6).toInt()), std::nullopt, {}};
    testing::run(state.write(args.at(2), pointsAtEveryStep(points)));
    return 0;
}

int runDavSyncStateMode(const QStringList& args, CrashPoints& points)
{
    if (args.size() != 8) {
        return 2;
    }
    const detail::DavVaultSyncState state{args.at(3), args.at(4), args.at(5), seenUpTo(args.at(6).toInt())};
    testing::run(state.write(args.at(2), pointsAtEveryStep(points)));
    return 0;
}

} // namespace app
