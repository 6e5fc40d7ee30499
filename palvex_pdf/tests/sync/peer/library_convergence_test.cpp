// Guards the cloud library as two devices of one account use it at once: each changes its own
// library at random (documents and folders), with runs at random moments, some of them still
// going while the user goes on; then both run until quiet and must hold the same library, except
// items an engine reports as conflicts, and no imported document may be lost. The run is seeded:
// the seed is in every failure, and VELMORA_SYNC_SEED replays one. A second run has one device
// in a program of its own, killed (SIGKILL) at random file steps and started again.
#include "sync/peer/library_convergence.h"
#include "vault/crash_child_runner.h"

namespace app::testing {
namespace {

using backend::testing::DevServerControl;

class LibraryConvergenceTest : public TwoDeviceSyncTest {
protected:
    // A fresh account, so every seed starts from an empty cloud.
    void newAccount(std::uint32_t seed)
    {
        email = DevServerControl::uniqueEmail(QStringLiteral("library-convergence-%1").arg(seed));
        server->createUser(email, devicePassword);
    }

    // One turn of a user: an operation, then now and then a run, waited for or left going.
    static void turn(LibraryRandomUser& user, SyncedDevice& device)
    {
        user.act();
        switch (user.below(6)) {
        case 0: device.sync(); break;
        case 1: (void)device.engine->syncNow(); break;
        default: break;
        }
    }
};

TEST_F(LibraryConvergenceTest, TwoDevicesChangingOneLibraryAtRandomEndAlike)
{
    for (const std::uint32_t seed : convergenceSeeds({7, 1913})) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " (VELMORA_SYNC_SEED replays it)");
        newAccount(seed);
        ImportLog log;
        auto a = startedDevice();
        auto b = startedDevice();
        LibraryRandomUser userA(a->library(), seed, "A", log.notes());
        LibraryRandomUser userB(b->library(), seed ^ 0x9e3779b9U, "B", log.notes());
        for (int step = 0; step < 24; ++step) {
            turn(userA, *a);
            turn(userB, *b);
        }
        ASSERT_TRUE(syncToQuiet({a.get(), b.get()})) << "the devices never stop changing";
        expectConverged(*a, *b, log);
        if (HasFailure()) {
            return;
        }
    }
}

// What a run of the child printed: the documents it imported (once the library held them) and
// those it began to remove.
void readChildNotes(const QByteArray& output, ImportLog& log)
{
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() >= 3 && words.at(0) == "imported") {
            log.imported.insert(QString::fromLatin1(words.at(1)), LibraryRandomUser::bytesOf(line.mid(words.at(0).size() + words.at(1).size() + 2)));
        } else if (words.size() == 2 && words.at(0) == "removing") {
            log.removed.insert(QString::fromLatin1(words.at(1)));
        }
    }
}

TEST_F(LibraryConvergenceTest, ADeviceKilledAtRandomPointsEndsAlikeToo)
{
    for (const std::uint32_t seed : convergenceSeeds({31})) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " (VELMORA_SYNC_SEED replays it)");
        newAccount(seed);
        ImportLog log;
        LibraryRoot rootA;
        auto b = startedDevice();
        LibraryRandomUser userB(b->library(), seed ^ 0x9e3779b9U, "B", log.notes());
        std::mt19937 kills(seed);
        for (int life = 0; life < 3; ++life) {
            // Every state write, journal append and library file step of the child is a point.
            const int killAt = std::uniform_int_distribution<int>(1, 240)(kills);
            const CrashRun child = runCrashProgram(QStringLiteral(LIBRARY_CONVERGENCE_CHILD),
                                                   {rootA.path(), email, QString::number(seed * 10 + life), QStringLiteral("A%1-").arg(life)}, killAt);
            SCOPED_TRACE(::testing::Message() << "life " << life << " killed at point " << killAt << ": " << child.killed);
            readChildNotes(child.output, log);
            for (int step = 0; step < 6; ++step) {
                turn(userB, *b);
            }
        }
        auto a = startedDevice(rootA.path());
        ASSERT_TRUE(syncToQuiet({a.get(), b.get()})) << "the devices never stop changing";
        expectConverged(*a, *b, log);
        if (HasFailure()) {
            return;
        }
    }
}

} // namespace
} // namespace app::testing
