// Guards the stored idle time: only the allowed values are written, an unchanged value writes
// nothing, and a failed write keeps both the file and the value.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "support/test_support.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace app {
namespace {

// Drives a settings object over a temporary folder and judges each write by three things: the
// value in memory, the exact bytes of the JSON file and the names left in its folder. Each test
// gets a fresh fixture, so it starts without a stored file. The calls are asynchronous, and
// testing::run waits for them, so a thrown error surfaces at the run call.
class VaultIdleSettingsWrite : public ::testing::Test {
protected:
    testing::TempFolder folder;
    VaultIdleSettings settings{[this] { return folder.path() + QStringLiteral("/support"); }};
    [[nodiscard]] QString file() const { return folder.path() + QStringLiteral("/support/vault_idle_settings.json"); }
    [[nodiscard]] QStringList leftovers() const { return QDir(folder.path() + QStringLiteral("/support")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
};

TEST_F(VaultIdleSettingsWrite, WritesOnlyAllowedChangedValues)
{
    try {
        testing::run(settings.setMinutes(7));
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("minutes"));
        EXPECT_EQ(e.message(), QStringLiteral("Unsupported Vault idle time"));
        EXPECT_EQ(e.value(), QStringLiteral("7"));
    }
    // 3 is an allowed value, yet no file appears, because an object without a stored file already
    // holds 3.
    testing::run(settings.setMinutes(3));
    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_TRUE(settings.loaded());

    QSignalSpy changes(&settings, &VaultIdleSettings::changed);
    testing::run(settings.setMinutes(10));
    EXPECT_EQ(settings.minutes(), 10);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(testing::readFile(file()), QByteArray(R"({"version":1,"minutes":10})"));
    EXPECT_EQ(leftovers(), QStringList{QStringLiteral("vault_idle_settings.json")});

    // The second object shares nothing with the first but the folder, so its 10 can only come from
    // the file.
    VaultIdleSettings reread([this] { return folder.path() + QStringLiteral("/support"); });
    testing::run(reread.load());
    EXPECT_EQ(reread.minutes(), 10);
}

TEST_F(VaultIdleSettingsWrite, AFailedWriteKeepsTheFileAndTheValue)
{
    // Storing 5 before the hook is set gives the failing write of 15 an old file and an old value
    // to keep.
    testing::run(settings.setMinutes(5));
    settings.setBeforeReplaceHook([] { throw FileSystemException(QStringLiteral("disk full"), QString(), 28); });
    EXPECT_THROW(testing::run(settings.setMinutes(15)), FileSystemException);
    EXPECT_EQ(settings.minutes(), 5);
    EXPECT_EQ(testing::readFile(file()), QByteArray(R"({"version":1,"minutes":5})"));
    EXPECT_EQ(leftovers(), QStringList{QStringLiteral("vault_idle_settings.json")});
}

} // namespace
} // namespace app
