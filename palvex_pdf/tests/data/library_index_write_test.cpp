// Guards the crash-safe index replacement: a failure or a kill at any step leaves exactly the old or the new index in force.
#include "crash_child.h"
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"

#include <gtest/gtest.h>

#include <csignal>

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

// A child writes the next index and ends itself with SIGKILL right before one named step of the
// protocol, each step in turn: every step is proven on any machine, however loaded. The index
// found afterwards is the old one until the rename, the new one from then on.
TEST(LibraryIndexWriteTest, KillAtEachStepLeavesOldOrNewState)
{
    const std::pair<LibraryFileStep, int> steps[] = {
        {LibraryFileStep::indexCreateRoot, 1}, {LibraryFileStep::indexWriteNext, 1}, {LibraryFileStep::indexKeepBackup, 1},
        {LibraryFileStep::indexCommit, 1},     {LibraryFileStep::indexSyncFolder, 2},
    };
    for (const auto& [killAt, expected] : steps) {
        SCOPED_TRACE(static_cast<int>(killAt));
        const LibraryRoot root;
        for (int n = 1; n <= 3; ++n) {
            root.putPdf(docId(n));
        }
        writeFile(root.index(), state(0));
        {
            LibraryFileWork work;
            LibraryIndexFile file(root.path(), work);
            run(file.write(state(1)));
        }
        const pid_t child = forkChild([&root, killAt = killAt] {
            LibraryFileWork inlineWork;
            inlineWork.setInline(true);
            inlineWork.setStepHook([killAt](LibraryFileStep step) {
                if (step == killAt) {
                    std::raise(SIGKILL);
                }
            });
            LibraryIndexFile file(root.path(), inlineWork);
            (void)file.write(state(2));
        });
        ASSERT_TRUE(reapKilled(child));
        const auto repository = openRepository(root);
        const QStringList names = namesOf(repository->documents());
        ASSERT_EQ(names.size(), 3);
        EXPECT_EQ(names.count(QStringLiteral("v%1.pdf").arg(expected)), 3);
    }
}

} // namespace
} // namespace app::testing
