// Guards the crash-safe index replacement: a failure or a kill at any step leaves exactly the old or the new index in force.
#include "crash_child.h"
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"

#include <gtest/gtest.h>

#include <random>

namespace app::testing {
namespace {

QByteArray state(int version)
{
    QList<LibraryDocument> documents;
    for (int n = 1; n <= 3; ++n) {
        documents.append(doc(docId(n), QStringLiteral("v%1.pdf").arg(version)));
    }
    return LibraryIndex::text(documents, {});
}

struct WriteFailure {
    const char* what;
    std::optional<LibraryFileStep> failingStep;
    int failingCheck; // 1-based call of beforeCommit that throws; 0 for none
};

TEST(LibraryIndexWriteTest, FailureAtEveryStepKeepsTheOldIndexInForce)
{
    const WriteFailure cases[] = {
        {"create root", LibraryFileStep::indexCreateRoot, 0},
        {"write next", LibraryFileStep::indexWriteNext, 0},
        {"keep backup", LibraryFileStep::indexKeepBackup, 0},
        {"commit rename", LibraryFileStep::indexCommit, 0},
        {"check before writing", std::nullopt, 1},
        {"check after writing", std::nullopt, 2},
        {"check right before the rename", std::nullopt, 3},
    };
    for (const WriteFailure& c : cases) {
        SCOPED_TRACE(c.what);
        const LibraryRoot root;
        for (int n = 1; n <= 3; ++n) {
            root.putPdf(docId(n));
        }
        writeFile(root.index(), state(1));
        writeFile(root.file(QStringLiteral("library.json.bak")), state(0));
        LibraryFileWork work;
        work.setStepHook([&](LibraryFileStep step) {
            if (step == c.failingStep) {
                throw FileSystemException(QStringLiteral("injected"), root.path(), 5);
            }
        });
        LibraryIndexFile file(root.path(), work);
        int checks = 0;
        bool committed = false;
        EXPECT_THROW(run(file.write(state(2),
                                    [&] {
                                        if (++checks == c.failingCheck) {
                                            throw StateError(QStringLiteral("injected"));
                                        }
                                    },
                                    [&] { committed = true; })),
                     AppException);
        EXPECT_FALSE(committed);
        EXPECT_EQ(readFile(root.index()), state(1));
        // An abandoned ".next" would be preferred to ".bak" by a later load.
        EXPECT_FALSE(QFileInfo::exists(root.file(QStringLiteral("library.json.next"))));
        const auto repository = openRepository(root);
        EXPECT_EQ(namesOf(repository->documents()).value(0), QStringLiteral("v1.pdf"));
    }
}

TEST(LibraryIndexWriteTest, SuccessfulWriteKeepsThePreviousAsBackup)
{
    const LibraryRoot root;
    writeFile(root.index(), state(1));
    LibraryFileWork work;
    LibraryIndexFile file(root.path(), work);
    int checks = 0;
    int commits = 0;
    run(file.write(state(2), [&] { ++checks; }, [&] { ++commits; }));
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(readFile(root.index()), state(2));
    EXPECT_EQ(readFile(root.file(QStringLiteral("library.json.bak"))), state(1));
    EXPECT_FALSE(QFileInfo::exists(root.file(QStringLiteral("library.json.next"))));
}

// A child rewrites the index in a loop and reports each finished write through a pipe; it is
// killed at a random moment. The index found afterwards must be the last finished state or the
// one being written, never anything in between.
TEST(LibraryIndexWriteTest, KillDuringWritesLeavesOldOrNewState)
{
    std::mt19937 random(20240305);
    std::uniform_int_distribution<int> delayMicros(0, 3000);
    int killedMidWrite = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const LibraryRoot root;
        for (int n = 1; n <= 3; ++n) {
            root.putPdf(docId(n));
        }
        writeFile(root.index(), state(0));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = forkChild([&] {
            ::close(fds[0]);
            LibraryFileWork inlineWork;
            inlineWork.setInline(true);
            // Widens the moment between the flushed ".next" and the rename, where a kill tests the
            // protocol hardest.
            inlineWork.setStepHook([](LibraryFileStep step) {
                if (step == LibraryFileStep::indexCommit) {
                    ::usleep(300);
                }
            });
            LibraryIndexFile file(root.path(), inlineWork);
            for (int version = 1; version < 100'000; ++version) {
                (void)file.write(state(version));
                if (::write(fds[1], &version, sizeof version) != sizeof version) {
                    ::_exit(1);
                }
            }
        });
        ::close(fds[1]);
        // Start the clock once the child is writing, so the kill lands among the writes.
        int first = 0;
        ASSERT_EQ(::read(fds[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
        ::usleep(static_cast<useconds_t>(delayMicros(random)));
        ::kill(child, SIGKILL);
        ASSERT_TRUE(reapKilled(child));
        int finished = first;
        int value = 0;
        while (::read(fds[0], &value, sizeof value) == sizeof value) {
            finished = value;
        }
        ::close(fds[0]);

        killedMidWrite += QFileInfo::exists(root.file(QStringLiteral("library.json.next"))) ? 1 : 0;
        const auto repository = openRepository(root);
        const QStringList names = namesOf(repository->documents());
        ASSERT_EQ(names.size(), 3);
        EXPECT_EQ(names.count(names.front()), 3);
        const int found = names.front().mid(1).chopped(4).toInt();
        EXPECT_TRUE(found == finished || found == finished + 1) << "finished " << finished << ", found " << found;
    }
    RecordProperty("kills_inside_a_write", killedMidWrite);
    EXPECT_GT(killedMidWrite, 0) << "no kill landed between the flushed .next and the rename";
}

} // namespace
} // namespace app::testing
