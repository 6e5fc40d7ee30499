// The convergence test runs one device of its account in this program and lets it end itself
// with SIGKILL at the numbered point given on its command line: every blocking step of a state
// write, of a journal append and of the library's own file work is a point. Run with point 0 it
// finishes and prints how many points there were.
//
//   library_convergence_child <library root> <account e-mail> <seed> <device mark> <point>
//       signs in to the run's devserver, opens the library in the folder, starts its cloud
//       engine and changes the library at random (seeded), running a sync now and then. Prints
//       "imported <id> <tag>" once the library holds an import and "removing <id>" before a
//       removal begins.
#include "sync/library_engine_support.h"
#include "sync/peer/library_device.h"
#include "sync/peer/library_random_user.h"
#include "support/manual_timer_source.h"
#include "vault/crash_child/crash_points.h"
#include "palvex_pdf/vault/vault_idle_settings.h"

#include <QCoreApplication>

#include <cstdio>

namespace app {
namespace {

int runDevice(const QStringList& args)
{
    CrashPoints points(args.at(5).toInt());
    QString reason;
    const std::unique_ptr<backend::testing::DevServerControl> server = backend::testing::DevServerControl::fromPeers(&reason);
    if (!server) {
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        return 3;
    }
    const VelmoraAccountConfig config = VelmoraAccountConfig::fromValues(server->origin(), server->publishableKey());
    HttpsTransport transport(server->caFile());
    const testing::TempFolder support;
    VaultIdleSettings idle([&support] { return support.path(); });
    VaultRouteGrace grace(idle);
    testing::LibraryDevice device(config, transport, args.at(2), grace, {}, {}, true, args.at(1));
    device.repository->setFileStepHook([&points](LibraryFileStep) { points.pass(); });

    testing::ManualTimerSource timers;
    const auto engine = device.engine(std::make_unique<testing::CountingSignal>(std::make_shared<testing::CountingSignal::Counts>()), timers);
    LibraryAccountSync::FileSteps steps;
    steps.stateStep = [&points](DurableFile::Step, std::function<void()> work) -> QCoro::Task<> {
        points.pass();
        work();
        co_return;
    };
    steps.journalStep = [&points](LibrarySyncJournal::Step, std::function<void()> work) -> QCoro::Task<> {
        points.pass();
        work();
        co_return;
    };
    engine->setFileSteps(steps);
    testing::run(engine->start());
    if (!engine->started()) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(testing::lastErrorText(*engine)));
        return 1;
    }

    testing::LibraryRandomUser::Notes notes;
    notes.imported = [](const QString& id, const QByteArray& tag) {
        std::printf("imported %s %s\n", qPrintable(id), tag.constData());
        std::fflush(stdout);
    };
    notes.removing = [](const QString& id) {
        std::printf("removing %s\n", qPrintable(id));
        std::fflush(stdout);
    };
    testing::LibraryRandomUser user(*device.repository, args.at(3).toUInt(), args.at(4).toLatin1(), notes);
    for (int step = 0; step < 12; ++step) {
        user.act();
        if (user.below(3) == 0) {
            testing::run(engine->syncNow());
        }
    }
    testing::run(engine->syncNow());
    engine->dispose();
    std::printf("points=%d\n", points.passed());
    return 0;
}

} // namespace
} // namespace app

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: library_convergence_child <library root> <e-mail> <seed> <device mark> <point>\n");
        return 2;
    }
    return app::runDevice(args);
}
