// Guards the cloud library engine against a process killed at any step of a state write or a
// journal append: a new engine always starts (never "invalid state") and holds every change the
// library had announced before the kill.
#include "sync/offline_library_engine.h"
#include "vault/crash_child_runner.h"

namespace app::testing {
namespace {

QStringList recordedIn(const QByteArray& output)
{
    QStringList ids;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("recorded ")) {
            ids.append(QString::fromLatin1(line.mid(9)));
        }
    }
    return ids;
}

TEST(LibraryAccountSyncCrashTest, AKillAtAnyStepLosesNoRecordedChange)
{
    const QString program = QStringLiteral(LIBRARY_SYNC_CRASH_CHILD);
    const CrashRun whole = [&] {
        LibraryRoot root;
        return runCrashProgram(program, {root.path()}, 0);
    }();
    ASSERT_EQ(recordedIn(whole.output).size(), 4);
    // Start, two state writes, then two writes that fail and two journal appends.
    ASSERT_GE(whole.points, 12);
    for (int point = 1; point <= whole.points; ++point) {
        SCOPED_TRACE(point);
        LibraryRoot root;
        const CrashRun killed = runCrashProgram(program, {root.path()}, point);
        ASSERT_TRUE(killed.killed);
        const std::unique_ptr<DocumentRepository> repository = openRepository(root);
        OfflineBackend backend;
        VelmoraLibrarySyncService service(backend.client, backend.accounts, *repository, engineOwner);
        ManualTimerSource timers;
        const auto engine = offlineEngine(service, *repository, timers, std::make_shared<CountingSignal::Counts>());
        run(engine->start());
        EXPECT_TRUE(engine->started());
        for (const QString& id : recordedIn(killed.output)) {
            EXPECT_TRUE(engine->state().newFolders.contains(id)) << id.toStdString();
        }
        engine->dispose();
    }
}

} // namespace
} // namespace app::testing
