// Guards the small start-up steps: the idle setting reads only its one valid form (anything else
// is 3 minutes, an unreadable file fails and is retried), and stale biometric trace logs go.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/diagnostics/vault_biometric_trace.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(VaultIdleSettings, OnlyTheValidFormGivesItsMinutes)
{
    // Since 3 is also the fallback, the cases expecting 10, 1 and 15 are what prove the text is
    // really read. 4 lies between accepted values and still gives 3, so a plain range check from 1
    // to 15 would fail here. The last case is valid JSON, 26 characters followed by 5000 spaces
    // that a parser would skip, so its length alone has to rule it out.
    const std::vector<std::pair<std::optional<QString>, int>> cases = {
        {std::nullopt, 3},
        {R"({"version":1,"minutes":10})", 10},
        {R"({"version":1,"minutes":1})", 1},
        {R"({"version":1,"minutes":15})", 15},
        {R"({"version":1,"minutes":4})", 3},
        {R"({"version":1,"minutes":10.0})", 3},
        {R"({"version":1,"minutes":"10"})", 3},
        {R"({"version":2,"minutes":10})", 3},
        {R"({"minutes":10})", 3},
        {R"([1,10])", 3},
        {R"({"version":1,"minutes":10)", 3},
        {QString(R"({"version":1,"minutes":10})") + QString(5000, QLatin1Char(' ')), 3},
    };
    for (const auto& [text, minutes] : cases) {
        // The label is cut to 60 characters so that the padded case doesn't flood the failure
        // output.
        EXPECT_EQ(VaultIdleSettings::decode(text), minutes) << text.value_or(QStringLiteral("<none>")).left(60).toStdString();
    }
}

TEST(VaultIdleSettings, LoadReadsOnceAndNotifiesOnlyAChange)
{
    testing::TempFolder folder;
    int lookups = 0;
    // Counts how often the folder is asked for, which shows whether a second load() goes back to
    // the disk.
    VaultIdleSettings settings([&] {
        ++lookups;
        return folder.path();
    });
    EXPECT_EQ(settings.minutes(), 3);
    EXPECT_FALSE(settings.loaded());
    // Attached before the first load, so the step from the default 3 to 10 is the one signal
    // expected below.
    QSignalSpy changes(&settings, &VaultIdleSettings::changed);

    testing::writeFile(folder.file(QString::fromLatin1(VaultIdleSettings::fileName)), R"({"version":1,"minutes":10})");
    testing::run(settings.load());
    EXPECT_TRUE(settings.loaded());
    EXPECT_EQ(settings.timeout(), std::chrono::minutes(10));
    EXPECT_EQ(changes.count(), 1);

    // Loaded once: a changed file is not read again.
    testing::writeFile(folder.file(QString::fromLatin1(VaultIdleSettings::fileName)), R"({"version":1,"minutes":1})");
    testing::run(settings.load());
    EXPECT_EQ(settings.minutes(), 10);
    EXPECT_EQ(changes.count(), 1);
    // One lookup covers construction and both loads: the second load() returned without asking for
    // the folder again.
    EXPECT_EQ(lookups, 1);
}

TEST(VaultIdleSettings, OversizedFilesGiveTheDefaultAndUnreadableFilesFailUntilReadable)
{
    testing::TempFolder folder;
    const QString path = folder.file(QString::fromLatin1(VaultIdleSettings::fileName));
    testing::writeFile(path, QByteArray(R"({"version":1,"minutes":10})") + QByteArray(5000, ' '));
    VaultIdleSettings oversized([&] { return folder.path(); });
    testing::run(oversized.load());
    // Too large a file counts as a finished load with the default, unlike the unreadable one
    // below, which throws and stays unloaded.
    EXPECT_TRUE(oversized.loaded());
    EXPECT_EQ(oversized.minutes(), 3);

    // A folder in the file's place cannot be read as one, whoever runs the test.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    // A fresh object is needed, because one that has loaded doesn't read again.
    VaultIdleSettings unreadable([&] { return folder.path(); });
    EXPECT_THROW(testing::run(unreadable.load()), FileSystemException);
    // Staying unloaded after the failure is what lets the second load() on this same object read
    // the repaired file and give 5.
    EXPECT_FALSE(unreadable.loaded());
    ASSERT_TRUE(QDir().rmdir(path));
    testing::writeFile(path, R"({"version":1,"minutes":5})");
    testing::run(unreadable.load());
    EXPECT_EQ(unreadable.minutes(), 5);
}

TEST(VaultBiometricTrace, RemovesBothLogsAndNothingElse)
{
    testing::TempFolder folder;
    // The third name is the first with a suffix added, so removal by prefix or wildcard would take
    // it too and fail the check below.
    for (const char* name : {"vault-faceid-trace.log", "vault-faceid-trace.previous.log", "vault-faceid-trace.log.keep"}) {
        testing::writeFile(folder.file(QString::fromLatin1(name)), "trace");
    }
    testing::run(VaultBiometricTrace(folder.path()).removeStoredTracesIfDisabled());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("vault-faceid-trace.log.keep")});
    // Nothing to remove, or a folder that is gone, still completes.
    testing::run(VaultBiometricTrace(folder.path()).removeStoredTracesIfDisabled());
    testing::run(VaultBiometricTrace(folder.file(QStringLiteral("missing"))).removeStoredTracesIfDisabled());
}

} // namespace
} // namespace app
