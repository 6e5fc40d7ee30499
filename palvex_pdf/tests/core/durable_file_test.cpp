// Guards crash safety of replaced files: whatever step a write stops at, the target holds exactly
// the old or exactly the new bytes, and new outputs never overwrite what the user already has.
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace app;
using app::testing::readFile;
using app::testing::TempFolder;
using app::testing::writeFile;

namespace {

struct Injected {};

TEST(DurableFile, AFailureAtEachStepLeavesTheOldOrTheNewContent)
{
    const std::vector<DurableFile::Step> steps = {DurableFile::Step::writeNext, DurableFile::Step::keepBackup, DurableFile::Step::renameIntoPlace,
                                                  DurableFile::Step::syncFolder};
    for (const auto failAt : steps) {
        TempFolder dir;
        const QString path = dir.file(QStringLiteral("library.json"));
        writeFile(path, "old");
        EXPECT_THROW(DurableFile::replace(path, "new", [failAt](DurableFile::Step s) {
            if (s == failAt) {
                throw Injected{};
            }
        }),
                     Injected);
        const QByteArray now = readFile(path);
        // Only the last step comes after the rename, so only there the new content is in place.
        EXPECT_EQ(now, failAt == DurableFile::Step::syncFolder ? QByteArray("new") : QByteArray("old")) << static_cast<int>(failAt);
        EXPECT_FALSE(QFile::exists(DurableFile::nextPath(path))) << static_cast<int>(failAt);
    }
}

// The one protocol, ended by the process itself at each of its steps: the target is never missing
// and holds the old bytes until the rename, the new ones from then on.
TEST(DurableFile, AWriterKilledAtEachStepLeavesTheTargetWholeOldOrNew)
{
    const std::vector<std::pair<DurableFile::Step, QByteArray>> steps = {
        {DurableFile::Step::writeNext, "old"}, {DurableFile::Step::keepBackup, "old"}, {DurableFile::Step::renameIntoPlace, "old"}, {DurableFile::Step::syncFolder, "new"}};
    for (const auto& [killAt, expected] : steps) {
        SCOPED_TRACE(static_cast<int>(killAt));
        TempFolder dir;
        const QString path = dir.file(QStringLiteral("state.json"));
        DurableFile::replace(path, "older");
        DurableFile::replace(path, "old");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            DurableFile::replace(path, "new", [killAt](DurableFile::Step step) {
                if (step == killAt) {
                    std::raise(SIGKILL);
                }
            });
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(readFile(path), expected);
        // The backup is the state before the one in force, never a missing or torn file.
        EXPECT_EQ(readFile(DurableFile::backupPath(path)), killAt == DurableFile::Step::writeNext || killAt == DurableFile::Step::keepBackup ? "older" : "old");
    }
}

TEST(DurableFile, StagedFilesAreSeenUnderTheirNameOnlyWhenComplete)
{
    TempFolder dir;
    const QString target = dir.file(QStringLiteral("doc.pdf.aead"));
    {
        DurableFile::Staged staged = DurableFile::Staged::beside(target);
        staged.write("half");
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_TRUE(staged.path().startsWith(target + QStringLiteral(".partial-")));
    }
    // Not published: nothing is left, under either name.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    DurableFile::publishNew(target, "first");
    try {
        DurableFile::publishNew(target, "second");
        ADD_FAILURE() << "replaced an existing file";
    } catch (const FileSystemException& e) {
        EXPECT_EQ(e.osErrno(), EEXIST);
    }
    EXPECT_EQ(readFile(target), "first");
    // A name that always denotes the same content may be written again.
    DurableFile::publishNew(target, "again", DurableFile::Existing::replace);
    EXPECT_EQ(readFile(target), "again");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("doc.pdf.aead")});

    // Putting good bytes back over a damaged file keeps ".next" and ".bak" as they were: the
    // bytes may have come from either.
    const QString manifest = dir.file(QStringLiteral("manifest"));
    writeFile(manifest, "damaged");
    writeFile(DurableFile::nextPath(manifest), "next");
    writeFile(DurableFile::backupPath(manifest), "backup");
    DurableFile::putBack(manifest, "backup");
    EXPECT_EQ(readFile(manifest), "backup");
    EXPECT_EQ(readFile(DurableFile::nextPath(manifest)), "next");
    EXPECT_EQ(readFile(DurableFile::backupPath(manifest)), "backup");
    EXPECT_TRUE(app::testing::partialFilesIn(dir.path()).isEmpty());
}

TEST(DurableFile, ReplaceKeepsTheEarlierContentAsBackupAndTheFileMode)
{
    TempFolder dir;
    const QString path = dir.file(QStringLiteral("index.json"));
    DurableFile::replace(path, "one");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFile::exists(DurableFile::backupPath(path)));

    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    DurableFile::replace(path, "two");
    DurableFile::replace(path, "three");
    EXPECT_EQ(readFile(path), "three");
    EXPECT_EQ(readFile(DurableFile::backupPath(path)), "two");
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(DurableFile, NewOutputsNeverOverwriteExistingFiles)
{
    TempFolder dir;
    const QString target = dir.file(QStringLiteral("out.pdf"));
    DurableFile::createExclusive(target, "first");
    try {
        DurableFile::createExclusive(target, "second");
        ADD_FAILURE() << "an existing file was overwritten";
    } catch (const FileSystemException& e) {
        EXPECT_EQ(e.osErrno(), EEXIST);
    }
    const QString partial = dir.file(QStringLiteral("out.pdf.partial-1-abc"));
    writeFile(partial, "third");
    try {
        DurableFile::publishNoReplace(partial, target);
        ADD_FAILURE() << "publish replaced an existing file";
    } catch (const FileSystemException& e) {
        EXPECT_EQ(e.osErrno(), EEXIST);
    }
    EXPECT_EQ(readFile(target), "first");
    EXPECT_EQ(readFile(partial), "third");

    const QString fresh = dir.file(QStringLiteral("fresh.pdf"));
    DurableFile::publishNoReplace(partial, fresh);
    EXPECT_EQ(readFile(fresh), "third");
    EXPECT_FALSE(QFile::exists(partial));
}

// A record that tells whether it was written whole: "<n>:<n repeated 2000 times>".
QByteArray record(int n)
{
    QByteArray body = QByteArray::number(n).repeated(2000);
    return QByteArray::number(n) + ':' + body;
}

bool isWholeRecord(const QByteArray& bytes, int* n)
{
    const int colon = bytes.indexOf(':');
    if (colon <= 0) {
        return false;
    }
    bool ok = false;
    *n = bytes.left(colon).toInt(&ok);
    return ok && bytes == record(*n);
}

TEST(DurableFile, AWriterKilledAtRandomPointsNeverLeavesATornFile)
{
    TempFolder dir;
    const QString path = dir.file(QStringLiteral("state.json"));
    DurableFile::replace(path, record(0));
    std::mt19937 random(20261216);
    int lastSeen = 0;
    for (int round = 0; round < 25; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int n = lastSeen + 1;; ++n) {
                DurableFile::replace(path, record(n));
            }
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(200, 5000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        int n = -1;
        ASSERT_TRUE(isWholeRecord(readFile(path), &n)) << "round " << round;
        EXPECT_GE(n, lastSeen);
        lastSeen = n;
    }
}

} // namespace
