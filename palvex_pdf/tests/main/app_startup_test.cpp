// Guards the start-up sequence: what opens the library and what shows the error screen, that the
// retry runs the sequence again from the data-folder lookup, that a keyring or build-setting
// failure never keeps the library closed, and that the screens speak the right language.
#include "account/fake_secure_key_store.h"
#include "account/scripted_account_service.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_migration.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/main/app_startup.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/shell/library_startup_error.h"
#include "palvex_pdf/ui/shell/desktop_menu_bar.h"
#include "palvex_pdf/ui/shell/desktop_menu_controller.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "support/test_support.h"

#include <channels/binary_messenger.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::FakeSecureKeyStore;

// Its restore in the background fails, which start-up must swallow.
class FakeAccountService : public testing::ScriptedAccountService {
public:
    int loads = 0;

    QCoro::Task<std::optional<VelmoraAccount>> loadCurrentAccount() override
    {
        ++loads;
        throw std::runtime_error("backend unreachable");
        // Never reached, but its co_return makes the function a coroutine. The exception is
        // therefore kept in the task and appears when the task is awaited, as with a real failed
        // request, and not at the call itself.
        co_return std::nullopt;
    }
};

// An index that the library opens; the one below differs only in its version number, so the
// version alone causes the refusal.
const QByteArray emptyIndex = R"({"version":3,"documents":[],"folders":[]})";
const QByteArray newerIndex = R"({"version":5,"documents":[],"folders":[]})";

// Sets up a start with temporary folders, a fake keyring and a scripted account service. The
// environment's callbacks read these members when they are called, so a test can change them
// before a start, or between a failure and the retry, without building the environment again.
struct StartupTest : ::testing::Test {
    testing::TempFolder data;
    testing::TempFolder home;
    FakeSecureKeyStore keys;
    // Looks in the data folder directly, so a test that points dataPath elsewhere does not move
    // the idle settings.
    VaultIdleSettings idle{[this] { return data.path(); }};
    DesktopMenuController menu;
    channels::InProcessMessenger messenger;
    QWidget host;
    // Counts the folder lookups, the first step of the sequence, so it shows how often the
    // sequence began.
    int lookups = 0;
    int migrations = 0;
    // Where the lookup finds the application-support folder.
    QString dataPath = data.path();
    QLocale systemLocale{QLocale::Spanish};
    std::function<VelmoraAccountConfig()> config = [] {
        return VelmoraAccountConfig::fromValues(QStringLiteral("https://abc.supabase.co"), QStringLiteral("sb_publishable_test"));
    };
    // Borrowed from the factory's result, which the program owns. It points to the service made
    // last and is stale once that run has ended.
    FakeAccountService* service = nullptr;
    // Set to false, the factory throws, which stands for a backend client that cannot be created.
    bool makeService = true;
    AppStartup* startup = nullptr;

    // The callbacks hold a pointer to the fixture, so it has to outlive the start-up object that
    // uses them. Designated initializers must keep the order in which the struct declares its
    // fields.
    StartupEnvironment environment()
    {
        return {
            .applicationSupportDirectory =
                [this] {
                    ++lookups;
                    return dataPath;
                },
            .idleSettings = [this]() -> VaultIdleSettings& { return idle; },
            .migrateLegacyLibrary =
                [this](QString root) {
                    ++migrations;
                    // The legacy search gets a temporary home, so a test never reads or moves
                    // files from the home folder of the person running it.
                    return migrateLegacyLibrary(std::move(root), home.path());
                },
            .validator = [](QString /*path*/) -> QCoro::Task<> { co_return; },
            .systemLocale = [this] { return systemLocale; },
            .keyStore = [this]() -> SecureKeyStore& { return keys; },
            .accountConfig = [this] { return config(); },
            .createAccountService = [this](const VelmoraAccountConfig&, VelmoraSecureAuthStorage&,
                                           LibraryOwnerGuard&) -> std::unique_ptr<VelmoraAccountService> {
                if (!makeService) {
                    throw std::runtime_error("backend client refused");
                }
                auto made = std::make_unique<FakeAccountService>();
                // The plain pointer has to be taken before the owning one is handed over.
                service = made.get();
                return made;
            },
            .menu = &menu,
        };
    }

    // The home asks the host for the desktop's PDFs as it starts: those calls are answered while
    // the messenger still exists.
    ~StartupTest() override
    {
        if (startup != nullptr) {
            delete startup->currentScreen();
        }
        // Several rounds, because handling one event can post others or schedule another deletion.
        // Deferred deletions are sent by hand, since processEvents() leaves them alone.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Runs the whole sequence and returns the screen it ended on, which is either the root or the
    // error screen. Callers cast it to the one they expect and check for null.
    QWidget* start()
    {
        // A start after a start is a new run of the program: the earlier one ends first and lets
        // go of its library.
        if (startup != nullptr) {
            // The screen goes before the start-up object, because it is fetched through that
            // object.
            delete startup->currentScreen();
            delete startup;
        }
        startup = new AppStartup(&host, messenger.application(), environment());
        testing::run(startup->openLibrary());
        QCoreApplication::processEvents();
        return startup->currentScreen();
    }

    // A wrong screen is recorded as a failure but does not stop the test, so callers must check
    // for null before they use the result.
    PalvexPdfApp* startRoot()
    {
        auto* root = qobject_cast<PalvexPdfApp*>(start());
        EXPECT_NE(root, nullptr) << "the error screen was shown";
        return root;
    }

    void write(const QString& name, const QByteArray& bytes) { testing::writeFile(data.file(name), bytes); }

    // Removes the ampersand that marks a menu's shortcut letter, so "&Archivo" compares as
    // "Archivo".
    static QStringList menuTitles(PalvexPdfApp& root)
    {
        QStringList titles;
        for (QAction* action : root.menuBar().menuBar()->actions()) {
            titles.append(action->text().remove(QLatin1Char('&')));
        }
        return titles;
    }
};

TEST_F(StartupTest, AnEmptyDataFolderOpensTheRootOnAnEmptyLibrary)
{
    PalvexPdfApp* root = startRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->repository().isAccessible());
    EXPECT_EQ(root->repository().rootDirectory(), data.path());
    auto* page = qobject_cast<LibraryPage*>(root->navigator().firstPage());
    ASSERT_NE(page, nullptr);
    // Asks whether the widget was hidden explicitly. The host window is not shown in this test, so
    // isVisible() would be false in any case.
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("home-empty-library"))->isHidden()) << "an empty library invites to start";
    // The same object, not just some service: the root has to use the one the factory returned.
    EXPECT_EQ(root->accountService(), service);
    EXPECT_FALSE(root->accountError());
    EXPECT_FALSE(root->ownerUnreadable());
    EXPECT_TRUE(idle.loaded());
    // The background restore ran once and its failure went nowhere.
    EXPECT_EQ(service->loads, 1);
    // No language is stored, so the titles follow the Spanish system locale of the fixture.
    EXPECT_EQ(menuTitles(*root), (QStringList{"PDF VELMORA", "Archivo", "Edición", "Ventana"}));
    // The keyring probe left nothing behind.
    EXPECT_TRUE(keys.items.isEmpty());
}

TEST_F(StartupTest, TheStepsRunInTheirFixedOrder)
{
    QStringList steps;
    // Wraps four callbacks of the normal environment so that each notes its name and then does its
    // usual work.
    StartupEnvironment recording = environment();
    // The original callback is copied into the closure first. Calling the field from inside its
    // own replacement would call the replacement again without end.
    recording.applicationSupportDirectory = [&, lookup = recording.applicationSupportDirectory] {
        steps.append(QStringLiteral("lookup"));
        return lookup();
    };
    recording.idleSettings = [&]() -> VaultIdleSettings& {
        steps.append(QStringLiteral("idle"));
        return idle;
    };
    recording.migrateLegacyLibrary = [&, migrate = recording.migrateLegacyLibrary](QString root) {
        // The trace logs are gone before anything is copied, and nothing is loaded yet.
        steps.append(QFileInfo::exists(data.file(QStringLiteral("vault-faceid-trace.log"))) ? QStringLiteral("migrate with traces")
                                                                                            : QStringLiteral("migrate"));
        return migrate(std::move(root));
    };
    // Adds the keyring calls made so far to the step, which shows that the owner was read before
    // the account settings were asked for.
    recording.accountConfig = [&, make = recording.accountConfig] {
        steps.append(QStringLiteral("config after ") + keys.log.join(QLatin1Char(',')));
        return make();
    };
    write(QStringLiteral("vault-faceid-trace.log"), "trace");
    // Stored in the fixture's own pointer so that the clean-up at the end of the test covers this
    // start too.
    startup = new AppStartup(&host, messenger.application(), recording);
    testing::run(startup->openLibrary());
    ASSERT_NE(qobject_cast<PalvexPdfApp*>(startup->currentScreen()), nullptr);
    EXPECT_EQ(steps, (QStringList{"lookup", "idle", "migrate", "config after read pdf_velmora.device_library_owner.v1"}));
    // The owner is read first. The probe then writes, reads and removes an entry of its own, whose
    // name contains the host of the configured project.
    EXPECT_EQ(keys.log, (QStringList{"read pdf_velmora.device_library_owner.v1", "write pdf_velmora.auth.abc.supabase.co.probe",
                                     "read pdf_velmora.auth.abc.supabase.co.probe", "remove pdf_velmora.auth.abc.supabase.co.probe"}));
}

TEST_F(StartupTest, ANewerIndexShowsTheErrorScreenAndRetryAfterTheFixOpensTheRoot)
{
    write(QStringLiteral("library.json"), newerIndex);
    auto* error = qobject_cast<LibraryStartupError*>(start());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->findChild<QLabel*>(QStringLiteral("startupErrorTitle"))->text(),
              QStringLiteral("No se pudo abrir la biblioteca de PDF."));
    EXPECT_EQ(error->messageLabel()->text(), AppStrings(QLocale(QLocale::Spanish)).t(QStringLiteral("feedback.libraryNewer")));
    EXPECT_EQ(error->retryButton()->text(), QStringLiteral("Reintentar"));
    EXPECT_EQ(lookups, 1);

    // Repairs the index before the click, so the retry meets a library it can open.
    write(QStringLiteral("library.json"), emptyIndex);
    // The spy exists before the click, so a signal sent during the click is counted as well.
    QSignalSpy shown(startup, &AppStartup::screenShown);
    error->retryButton()->click();
    // The button changes state within the click, before the retry has a result, so a second click
    // cannot start another run.
    EXPECT_TRUE(error->retrying());
    EXPECT_FALSE(error->retryButton()->isEnabled());
    EXPECT_EQ(error->retryButton()->text(), QStringLiteral("Reintentando…"));
    // The new screen may already have been announced during the click. Waiting in that case would
    // look for a further signal and time out, so the count is looked at first.
    ASSERT_TRUE(!shown.isEmpty() || shown.wait(5000));
    EXPECT_NE(qobject_cast<PalvexPdfApp*>(startup->currentScreen()), nullptr);
    // The second lookup shows that the retry began again at the first step and did not reuse the
    // folder found before.
    EXPECT_EQ(lookups, 2);
}

TEST_F(StartupTest, AFailedRetryShowsTheNewestFailureOnAFreshScreen)
{
    write(QStringLiteral("library.json"), newerIndex);
    // A guarded pointer, which turns null when the screen is destroyed. The last check needs this,
    // as a plain pointer would only dangle.
    QPointer<LibraryStartupError> first = qobject_cast<LibraryStartupError*>(start());
    ASSERT_TRUE(first);
    // This time there is no application-support folder at all.
    dataPath.clear();
    QSignalSpy shown(startup, &AppStartup::screenShown);
    first->retryButton()->click();
    ASSERT_TRUE(!shown.isEmpty() || shown.wait(5000));
    auto* second = qobject_cast<LibraryStartupError*>(startup->currentScreen());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.data());
    EXPECT_FALSE(second->retrying());
    // The expected text is worked out from the error the screen holds, so the test does not fix
    // its wording but does require that it belongs to the newest failure.
    EXPECT_EQ(second->messageLabel()->text(), localizedOperationError(AppStrings(QLocale(QLocale::Spanish)), second->error()));
    // The first screen can still be read here because its deletion is only scheduled; it takes
    // place in the next line.
    EXPECT_NE(second->messageLabel()->text(), first->messageLabel()->text());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

TEST_F(StartupTest, ALibraryOpenElsewhereSaysSoAndOpensOnRetryOnceItIsFree)
{
    // Another program holds the library (a lock is per open file, so one in this process counts).
    auto other = std::make_unique<DocumentRepository>(dataPath, [](QString) -> QCoro::Task<> { co_return; });
    // Loading is what takes hold of the library, so it has to finish before the start is tried.
    testing::run(other->load());
    auto* error = qobject_cast<LibraryStartupError*>(start());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->messageLabel()->text(), AppStrings(QLocale(QLocale::Spanish)).t(QStringLiteral("feedback.libraryInUse")));
    // It stopped before touching the library, migration included.
    EXPECT_EQ(migrations, 0);

    // Destroying the repository releases the library. Without this the retry would end on the same
    // message.
    other.reset();
    QSignalSpy shown(startup, &AppStartup::screenShown);
    error->retryButton()->click();
    ASSERT_TRUE(!shown.isEmpty() || shown.wait(5000));
    EXPECT_NE(qobject_cast<PalvexPdfApp*>(startup->currentScreen()), nullptr);
}

TEST_F(StartupTest, AnUnreadableKeyringLocksTheLibraryButOpensIt)
{
    // The owner does exist in the keyring and only reading fails, so the library must not be
    // treated as one without an owner.
    keys.items.insert(QString::fromLatin1(SecureLibraryOwnerStore::ownerKey), QStringLiteral("owner-1"));
    keys.failReads = true;
    PalvexPdfApp* root = startRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->ownerUnreadable());
    // No identifier is guessed when the read fails; the separate flag carries that state.
    EXPECT_EQ(root->ownerId(), std::nullopt);
    EXPECT_FALSE(root->repository().isAccessible());
    // The probe cannot read either, so there is no account service.
    EXPECT_EQ(root->accountService(), nullptr);
    EXPECT_TRUE(root->accountError());
}

// While the keyring is asking for its password the window already shows the menu bar over the
// library's loading state; when the read finally fails the library opens locked.
TEST_F(StartupTest, ASlowKeyringReadShowsTheMenuBarAndTheLoadingStateMeanwhile)
{
    keys.items.insert(QString::fromLatin1(SecureLibraryOwnerStore::ownerKey), QStringLiteral("owner-1"));
    keys.failReads = true;
    // Much longer than the polling below, which lasts about 100 × 10 ms. The waiting view must
    // therefore come up while the read is still pending.
    keys.readDelay = std::chrono::milliseconds(3000);
    host.resize(800, 600);
    host.show();
    startup = new AppStartup(&host, messenger.application(), environment());
    // The task is kept and not awaited yet, so the test can look at the window in the middle of
    // the sequence.
    QCoro::Task<> opening = startup->openLibrary();
    QWidget* waiting = nullptr;
    for (int i = 0; i < 100 && waiting == nullptr; ++i) {
        QTest::qWait(10);
        waiting = host.findChild<QWidget*>(QStringLiteral("startupWaiting"));
    }
    ASSERT_NE(waiting, nullptr) << "nothing painted within a second";
    EXPECT_TRUE(waiting->isVisible());
    EXPECT_EQ(startup->currentScreen(), nullptr) << "the keyring has not answered yet";
    auto* bar = waiting->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    // Entry 0 is the application's own menu, so the file menu is entry 1. The ampersand is still
    // in its text here because the titles are read directly.
    EXPECT_EQ(bar->actions().size(), 4);
    EXPECT_EQ(bar->actions().at(1)->text(), QStringLiteral("&Archivo"));
    EXPECT_NE(waiting->findChild<QWidget*>(QStringLiteral("startupLoading")), nullptr);

    // Awaits the same task to its end, after the delayed read has failed.
    testing::run(std::move(opening));
    QCoreApplication::processEvents();
    auto* root = qobject_cast<PalvexPdfApp*>(startup->currentScreen());
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->ownerUnreadable());
    EXPECT_FALSE(root->repository().isAccessible());
    // Carries out the scheduled deletion of the waiting view, so that the search below can no
    // longer find it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(host.findChild<QWidget*>(QStringLiteral("startupWaiting")), nullptr);
}

TEST_F(StartupTest, TheOwnerMarkerTellsAMissingKeyringFromALockedLibrary)
{
    // In the silent state the keyring works but reports no owner. That is harmless for an unmarked
    // library, yet contradicts the marker when there is one.
    enum class Keyring { missing, failing, silent, holdsOwner };
    const struct {
        const char* what;
        Keyring keyring;
        bool marked;
        // Absent when the owner's state is known. This does not always mean an open library: in
        // the last row the owner was read and the library waits for that account.
        std::optional<OwnerUnreadableReason> reason;
    } rows[] = {
        {"no keyring, no owner ever marked: opens", Keyring::missing, false, std::nullopt},
        {"no keyring, owner marked: locked", Keyring::missing, true, OwnerUnreadableReason::keyringUnavailable},
        {"a keyring that fails: locked", Keyring::failing, false, OwnerUnreadableReason::keyringFailed},
        {"a keyring that hides the marked owner: locked", Keyring::silent, true, OwnerUnreadableReason::keyringFailed},
        {"a keyring without an owner, none marked: opens", Keyring::silent, false, std::nullopt},
        {"the marked owner read back: gated for it", Keyring::holdsOwner, true, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a folder of its own, because a marker left by an earlier row would change
        // the result.
        const testing::TempFolder library;
        dataPath = library.path();
        if (row.marked) {
            // Written without content, so its presence alone says that an owner was once recorded.
            testing::writeFile(library.file(QStringLiteral("library.owner-recorded")), QByteArray());
        }
        // The keyring is shared by all rows, so its entries and both failure switches are set
        // again each time.
        keys.items.clear();
        keys.missing = row.keyring == Keyring::missing;
        keys.failReads = row.keyring == Keyring::failing;
        if (row.keyring == Keyring::holdsOwner) {
            keys.items.insert(QString::fromLatin1(SecureLibraryOwnerStore::ownerKey), QStringLiteral("owner-1"));
        }
        PalvexPdfApp* root = startRoot();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->ownerUnreadable(), row.reason.has_value());
        EXPECT_EQ(root->repository().ownerUnreadableReason(), row.reason);
        EXPECT_EQ(root->ownerId(), row.keyring == Keyring::holdsOwner ? std::optional<QString>(QStringLiteral("owner-1")) : std::nullopt);
        const auto* banner = root->findChild<QLabel*>(QStringLiteral("libraryLockedBanner"));
        ASSERT_NE(banner, nullptr);
        // The banner exists in every row and only its hidden state varies. isHidden() is used
        // because the window itself is not shown.
        EXPECT_EQ(!banner->isHidden(), row.reason.has_value());
    }
}

TEST_F(StartupTest, AnUnusableAccountSetUpKeepsItsErrorAndTheLibraryOpens)
{
    struct Case {
        const char* what;
        std::function<VelmoraAccountConfig()> config;
        bool makeService;
        // The text the stored error must carry, which proves that the original cause was kept.
        QString message;
    };
    const QString originMessage = QStringLiteral("SUPABASE_URL must be the HTTPS project origin.");
    // The last row copies the fixture's working configuration while the table is built, before the
    // loop below overwrites it. Its failure therefore comes from the factory alone.
    const std::vector<Case> cases = {
        {"no origin configured", [] { return VelmoraAccountConfig::fromValues(QString(), QStringLiteral("sb_publishable_x")); }, true,
         originMessage},
        {"plain HTTP origin",
         [] { return VelmoraAccountConfig::fromValues(QStringLiteral("http://abc.supabase.co"), QStringLiteral("sb_publishable_x")); },
         true, originMessage},
        {"secret key",
         [] { return VelmoraAccountConfig::fromValues(QStringLiteral("https://abc.supabase.co"), QStringLiteral("sb_secret_x")); }, true,
         QStringLiteral("A Supabase publishable/anon key is required. Never use a secret key.")},
        {"backend client fails", config, false, QStringLiteral("backend client refused")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config = c.config;
        makeService = c.makeService;
        PalvexPdfApp* root = startRoot();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->accountService(), nullptr);
        ASSERT_TRUE(root->accountError());
        // The error is stored as a captured exception, so it must be thrown again to see its type.
        // The configuration rows carry their own exception type, the last row a plain runtime
        // error; another type would leave the test and fail it.
        try {
            std::rethrow_exception(root->accountError());
        } catch (const VelmoraAccountConfigException& error) {
            EXPECT_EQ(error.message(), c.message);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), c.message);
        }
        // The point of each row: a broken account set-up must not close the local library.
        EXPECT_TRUE(root->repository().isAccessible());
    }
}

TEST_F(StartupTest, WithTheServiceMadeItsFailuresReadInTheScreensWords)
{
    // The start is made for its effect and the root is not used further: the texts below are
    // checked after a start that made the account service.
    ASSERT_NE(startRoot(), nullptr);
    // A request that got no answer is the network failure; the other codes keep the generic text
    // (the account page words them itself).
    const AppStrings english(QLocale(QLocale::English));
    const struct {
        VelmoraAccountErrorCode code;
        const char* key;
    } cases[] = {
        {VelmoraAccountErrorCode::network, "feedback.network"},
        {VelmoraAccountErrorCode::invalidCredentials, "feedback.actionFailed"},
        {VelmoraAccountErrorCode::signedOut, "feedback.actionFailed"},
        {VelmoraAccountErrorCode::backendUnavailable, "feedback.actionFailed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localizedOperationError(english, VelmoraAccountException(c.code)), english.t(QString::fromLatin1(c.key))) << c.key;
    }
}

TEST_F(StartupTest, TheErrorScreenSpeaksTheSystemLanguageNotTheStoredChoice)
{
    write(QStringLiteral("library.json"), newerIndex);
    // The stored choice is English, so an error screen that followed it would show "Retry" in the
    // first two rows.
    write(QStringLiteral("language.json"), R"({"language":"en"})");
    // Portugal is served in Brazilian Portuguese, and French falls back to Spanish, the same
    // mapping that the language controller applies.
    const std::vector<std::pair<QLocale, QString>> cases = {
        {QLocale(QLocale::Portuguese, QLocale::Portugal), QStringLiteral("Tentar novamente")},
        {QLocale(QLocale::French), QStringLiteral("Reintentar")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("Retry")},
    };
    for (const auto& [locale, retry] : cases) {
        // The index stays too new throughout, so each pass through the loop fails again and builds
        // its screen in the new language.
        systemLocale = locale;
        auto* error = qobject_cast<LibraryStartupError*>(start());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->retryButton()->text(), retry) << locale.name().toStdString();
        EXPECT_EQ(error->messageLabel()->text(),
                  AppStrings(LanguageController::normalize(locale)).t(QStringLiteral("feedback.libraryNewer")));
    }
}

TEST_F(StartupTest, TheRootFollowsTheStoredLanguageAndItsChanges)
{
    // Differs from the Spanish system locale, so Portuguese menus can only come from the stored
    // choice.
    write(QStringLiteral("language.json"), R"({"language":"pt"})");
    PalvexPdfApp* root = startRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(menuTitles(*root), (QStringList{"PDF VELMORA", "Arquivo", "Editar", "Janela"}));
    // Changes the language while the root is open. The menu bar has to be reworded in place, and
    // only the product name stays the same.
    testing::run(root->languageController().setLocale(QLocale(QLocale::English)));
    QCoreApplication::processEvents();
    EXPECT_EQ(menuTitles(*root), (QStringList{"PDF VELMORA", "File", "Edit", "Window"}));
    EXPECT_EQ(root->locale().language(), QLocale::English);
}

TEST_F(StartupTest, TheAccountGateFollowsTheAccountStream)
{
    keys.items.insert(QString::fromLatin1(SecureLibraryOwnerStore::ownerKey), QStringLiteral("owner-1"));
    PalvexPdfApp* root = startRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(service, nullptr);
    DocumentRepository& repository = root->repository();
    EXPECT_EQ(root->ownerId(), QStringLiteral("owner-1"));
    // Knowing the owner is not enough: until the account stream announces that same account, the
    // library stays closed.
    EXPECT_FALSE(repository.isAccessible());

    // Played in order on one running program: the owner opens the library, signing out closes it,
    // another account leaves it closed, and the owner's return opens it again.
    const std::vector<std::pair<std::optional<QString>, bool>> announcements = {
        {QStringLiteral("owner-1"), true},
        {std::nullopt, false},
        {QStringLiteral("someone-else"), false},
        {QStringLiteral("owner-1"), true},
    };
    for (const auto& [account, accessible] : announcements) {
        // Taken before the announcement, so it is the token an operation already under way would
        // hold.
        const auto token = repository.accessToken();
        std::optional<VelmoraAccount> announced;
        // Without an account the announcement stays empty, which means signed out. Otherwise only
        // the identifier is set, as the gate compares nothing else here.
        if (account) {
            announced.emplace().id = *account;
        }
        service->announce(announced);
        EXPECT_EQ(repository.isAccessible(), accessible);
        // Every change of account renews the token that in-flight operations were captured under.
        EXPECT_NE(repository.accessToken(), token);
    }
}

} // namespace
} // namespace app
