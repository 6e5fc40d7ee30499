// The cloud library engine's crash tests run this program on a library folder and let it end
// itself with SIGKILL at the numbered point given on its command line: every blocking step of a
// state write and of a journal append is a point. Run with point 0 it finishes and prints how
// many points there were.
//
//   library_sync_crash_child <library root> <point>
//       starts an engine (its account never active), creates two folders whose changes go into
//       the state file, then two whose state writes fail, so that they go into the journal.
//       Prints "recorded <folder id>" once the library announced a folder, that is once the
//       engine holds its change on disk.
#include "support/run_task.h"
#include "sync/offline_library_engine.h"
#include "vault/crash_child/crash_points.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

using namespace app;

void recordFolders(DocumentRepository& repository, int from, int to)
{
    for (int n = from; n <= to; ++n) {
        const LibraryFolder folder = app::testing::run(repository.createFolder(QStringLiteral("Carpeta %1").arg(n)));
        std::printf("recorded %s\n", qPrintable(folder.id()));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: library_sync_crash_child <library root> <point>\n");
        return 2;
    }
    CrashPoints points(args.at(2).toInt());
    DocumentRepository repository(args.at(1), app::testing::acceptAll);
    app::testing::run(repository.load());
    app::testing::OfflineBackend backend;
    VelmoraLibrarySyncService service(backend.client, backend.accounts, repository, app::testing::engineOwner);
    app::testing::ManualTimerSource timers;
    const auto engine = app::testing::offlineEngine(service, repository, timers, std::make_shared<app::testing::CountingSignal::Counts>());
    bool failStateWrites = false;
    LibraryAccountSync::FileSteps steps;
    steps.stateStep = [&](DurableFile::Step, std::function<void()> work) -> QCoro::Task<> {
        points.pass();
        if (failStateWrites) {
            throw FileSystemException(QStringLiteral("write refused"), QString(), EIO);
        }
        work();
        co_return;
    };
    steps.journalStep = [&](LibrarySyncJournal::Step, std::function<void()> work) -> QCoro::Task<> {
        points.pass();
        work();
        co_return;
    };
    engine->setFileSteps(steps);
    app::testing::run(engine->start());
    if (!engine->started()) {
        std::fprintf(stderr, "start failed\n");
        return 1;
    }
    recordFolders(repository, 1, 2);
    failStateWrites = true;
    recordFolders(repository, 3, 4);
    engine->dispose();
    std::printf("points=%d\n", points.passed());
    return 0;
}
