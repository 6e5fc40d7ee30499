// Guards the stored language choice: bad files breaking start-up, wrong normalisation, lost or shared writes.
#include "palvex_pdf/l10n/language_controller.h"

#include "palvex_pdf/core/errors.h"
#include "support/test_support.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>


namespace app {
namespace {

using testing::readFile;
using testing::run;
using testing::TempFolder;
using testing::writeFile;

// Runs the asynchronous load to its end and keeps the controller just long enough to read its
// code, so each case starts from what is in the folder and not from an earlier controller.
QString loadedCode(const TempFolder& folder, const QLocale& system)
{
    std::unique_ptr<LanguageController> controller(run(LanguageController::load(folder.path(), nullptr, system)));
    return controller->languageCode();
}

TEST(LanguageController, normalisesToThreeLocales)
{
    // French is not among the three languages, so it falls back to Spanish. The region is
    // normalised too: Portugal becomes Brazil, and British English becomes what a plain English
    // locale gives.
    EXPECT_EQ(LanguageController::normalize(QLocale(QLocale::French)), QLocale(QLocale::Spanish));
    EXPECT_EQ(LanguageController::normalize(QLocale(QLocale::Portuguese, QLocale::Portugal)),
              QLocale(QLocale::Portuguese, QLocale::Brazil));
    EXPECT_EQ(LanguageController::normalize(QLocale(QLocale::English, QLocale::UnitedKingdom)), QLocale(QLocale::English));
    // Codes are matched more strictly than locales. "EN" and "pt_BR" end up Spanish although their
    // languages are supported, because the stored form is exactly "en" or "pt". "es" gives the
    // same result as the fallback.
    for (const char* code : {"EN", "pt_BR", "", "fr", "es"}) {
        EXPECT_EQ(LanguageController::normalizeCode(QLatin1String(code)), QLocale(QLocale::Spanish)) << code;
    }
    EXPECT_EQ(LanguageController::normalizeCode(QStringLiteral("pt")), QLocale(QLocale::Portuguese, QLocale::Brazil));
}

TEST(LanguageController, loadsTheStoredChoiceOrKeepsTheSystemLanguage)
{
    struct Case {
        const char* name;
        // An absent value means that no file is written at all, which differs from a file with
        // unusable content.
        std::optional<QByteArray> file;
        QLocale system;
        const char* expected;
    };
    // A string in the member decides even when its language is unknown: "fr" gives "es" although
    // the system is English. A number, broken JSON, an array or a missing member counts as no
    // choice, and the system language applies.
    const Case cases[] = {
        {"no file, French system", std::nullopt, QLocale(QLocale::French), "es"},
        {"no file, Portugal", std::nullopt, QLocale(QLocale::Portuguese, QLocale::Portugal), "pt"},
        {"stored en", R"({"language":"en"})", QLocale(QLocale::Spanish), "en"},
        {"stored pt", R"({"language":"pt","other":1})", QLocale(QLocale::Spanish), "pt"},
        {"stored fr", R"({"language":"fr"})", QLocale(QLocale::English), "es"},
        {"number", R"({"language":3})", QLocale(QLocale::English), "en"},
        {"malformed", "{\"language\":", QLocale(QLocale::English), "en"},
        {"not an object", R"(["en"])", QLocale(QLocale::Portuguese), "pt"},
        {"missing member", R"({})", QLocale(QLocale::English), "en"},
    };
    for (const Case& c : cases) {
        const TempFolder folder;
        if (c.file) {
            writeFile(folder.file(QStringLiteral("language.json")), *c.file);
        }
        EXPECT_EQ(loadedCode(folder, c.system), QLatin1String(c.expected)) << c.name;
    }
}

TEST(LanguageController, setLocaleNotifiesThenStoresOnlyOnChange)
{
    const TempFolder folder;
    // Neither "a" nor "a/b" exists yet, so the first write has to create both levels.
    const QString nested = QDir(folder.path()).filePath(QStringLiteral("a/b"));
    LanguageController controller(nested, QLocale(QLocale::Spanish));
    QSignalSpy spy(&controller, &LanguageController::languageChanged);
    // Argentine Spanish normalises to the current Spanish, so nothing changes: no signal is sent
    // and no file appears.
    run(controller.setLocale(QLocale(QLocale::Spanish, QLocale::Argentina)));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(QFile::exists(QDir(nested).filePath(QStringLiteral("language.json"))));

    // Three quick choices: the interface follows each at once, the writes land in their order.
    auto first = controller.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    auto second = controller.setLocale(QLocale(QLocale::Portuguese, QLocale::Portugal));
    auto third = controller.setLocale(QLocale(QLocale::English));
    // The signals are counted before any task is awaited, so each must come from the call itself.
    // English, Portuguese, English are three changes, because each differs from the one before.
    ASSERT_EQ(spy.count(), 3);
    // The tasks are awaited in reverse, so the order of the writes cannot lean on the order of
    // waiting. A Portuguese write landing last would show in the file below.
    run(std::move(third));
    run(std::move(second));
    run(std::move(first));
    EXPECT_EQ(spy.at(1).at(0).value<QLocale>(), QLocale(QLocale::Portuguese, QLocale::Brazil));
    EXPECT_EQ(readFile(QDir(nested).filePath(QStringLiteral("language.json"))), QByteArray(R"({"language":"en"})"));
    // Nothing is left of the writes but the previous choice, kept as the crash-safe protocol's backup.
    EXPECT_EQ(QDir(nested).entryList(QDir::Files), (QStringList{QStringLiteral("language.json"), QStringLiteral("language.json.bak")}));
}

TEST(LanguageController, failedWriteKeepsTheNewLocaleAndTheOldFile)
{
    const TempFolder folder;
    // This file lies outside the blocked folder. It must survive both failures, and it later
    // serves as the plain file that stands where a folder is needed.
    writeFile(folder.file(QStringLiteral("language.json")), R"({"language":"pt"})");
    // A folder in the way of the temporary file's rename target fails the write, even for root.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("blocked/language.json")));
    LanguageController blocked(folder.file(QStringLiteral("blocked")), QLocale(QLocale::Spanish));
    QSignalSpy blockedSpy(&blocked, &LanguageController::languageChanged);
    // The failure surfaces through the task, after the change was announced: the signal count is
    // one and the code is "en" although nothing was stored.
    EXPECT_THROW(run(blocked.setLocale(QLocale(QLocale::English))), FileSystemException);
    EXPECT_EQ(blockedSpy.count(), 1);
    EXPECT_EQ(blocked.languageCode(), QStringLiteral("en"));
    // The filter lists files and not folders, so the blocking folder is not counted. An empty list
    // means that the temporary file was cleaned up.
    EXPECT_EQ(QDir(folder.file(QStringLiteral("blocked"))).entryList(QDir::Files), QStringList());
    // A folder that cannot be created fails too.
    LanguageController underFile(folder.file(QStringLiteral("language.json/sub")), QLocale(QLocale::Spanish));
    EXPECT_THROW(run(underFile.setLocale(QLocale(QLocale::Portuguese))), FileSystemException);
    EXPECT_EQ(underFile.languageCode(), QStringLiteral("pt"));
    EXPECT_EQ(readFile(folder.file(QStringLiteral("language.json"))), QByteArray(R"({"language":"pt"})"));
}

} // namespace
} // namespace app
