// Guards the library's account gate against the real keyring: a recorded owner in an unlocked keyring opens the library for that owner; a locked keyring that hides the owner, or a missing keyring where the library marks an owner, keeps it locked and says why; a missing keyring where no owner was ever marked opens it.
#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_migration.h"
#include "palvex_pdf/main/app_startup.h"
#include "palvex_pdf/ui/shell/desktop_menu_controller.h"
#include "palvex_pdf/ui/shell/palvex_pdf_app.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "support/test_support.h"

#include <channels/binary_messenger.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFileInfo>

#include <QCoreApplication>
#include <QLabel>
#include <QMenuBar>
#include <QTest>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

namespace app {
namespace {

constexpr const char* kNoBusChild = "VELMORA_NO_BUS_CHILD";
constexpr const char* kSilentKeyringChild = "VELMORA_SILENT_KEYRING_CHILD";

// Opens the library of `data` through the whole start-up sequence with the real keyring under a
// service name of its own, so the user's real items are never touched.
class KeyringStartup {
public:
    explicit KeyringStartup(QString data) : data_(std::move(data)) {}
    // The home asks the host for the desktop's PDFs as it starts: those calls are answered while
    // the messenger still exists.
    ~KeyringStartup()
    {
        if (startup_ != nullptr) {
            delete startup_->currentScreen();
        }
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    KeyringStartup(const KeyringStartup&) = delete;
    KeyringStartup& operator=(const KeyringStartup&) = delete;

    KeychainSecureKeyStore keys{QStringLiteral("pdf_velmora.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces)};

    // Starts the sequence and returns while it waits; `finish` awaits the rest.
    QCoro::Task<> begin()
    {
        host_.show();
        startup_ = new AppStartup(&host_, messenger_.application(), environment());
        return startup_->openLibrary();
    }
    PalvexPdfApp* finish(QCoro::Task<> opening)
    {
        testing::run(std::move(opening));
        QCoreApplication::processEvents();
        auto* root = qobject_cast<PalvexPdfApp*>(startup_->currentScreen());
        EXPECT_NE(root, nullptr) << "the start-up error screen was shown";
        return root;
    }
    QWidget& host() { return host_; }

    PalvexPdfApp* start() { return finish(begin()); }

private:
    StartupEnvironment environment()
    {
        return StartupEnvironment{
            .applicationSupportDirectory = [this] { return data_; },
            .idleSettings = [this]() -> VaultIdleSettings& { return idle_; },
            .migrateLegacyLibrary = [this](QString root) { return migrateLegacyLibrary(std::move(root), home_.path()); },
            .validator = [](QString) -> QCoro::Task<> { co_return; },
            .systemLocale = [] { return QLocale(QLocale::English); },
            .keyStore = [this]() -> SecureKeyStore& { return keys; },
            .accountConfig = [] { return VelmoraAccountConfig::fromValues(QStringLiteral("https://abc.supabase.co"), QStringLiteral("sb_publishable_test")); },
            .createAccountService = {},
            .menu = &menu_,
        };
    }

    QString data_;
    testing::TempFolder home_;
    VaultIdleSettings idle_{[this] { return data_; }};
    DesktopMenuController menu_;
    channels::InProcessMessenger messenger_;
    QWidget host_;
    AppStartup* startup_ = nullptr;
};

// Runs a program with arguments and no shell; true on exit status 0.
bool runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString markerOf(const QString& data) { return data + QStringLiteral("/library.owner-recorded"); }

// The banner the home screen shows about a locked library, or nothing when it is hidden.
std::optional<QString> lockBanner(PalvexPdfApp& root)
{
    const auto* banner = root.findChild<QLabel*>(QStringLiteral("libraryLockedBanner"));
    if (banner == nullptr || banner->isHidden()) {
        return std::nullopt;
    }
    return banner->text();
}

bool realKeyring()
{
    return qEnvironmentVariable("VELMORA_SESSION_KEYRING") == QStringLiteral("1") &&
           !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty();
}

TEST(LibraryOwnerKeyring, AnOwnerInAnUnlockedKeyringOpensTheLibraryForItAndIsMarked)
{
    if (!realKeyring()) {
        GTEST_SKIP() << "run through scripts/with-session-keyring (ctest does)";
    }
    const testing::TempFolder data;
    KeyringStartup startup(data.path());
    testing::run(SecureLibraryOwnerStore(startup.keys).writeOwnerId(QStringLiteral("owner-1")));
    PalvexPdfApp* root = startup.start();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ownerId(), QStringLiteral("owner-1"));
    EXPECT_FALSE(root->ownerUnreadable());
    EXPECT_EQ(lockBanner(*root), std::nullopt);
    root->repository().setActiveAccountId(QStringLiteral("owner-1"));
    EXPECT_TRUE(root->repository().isAccessible());
    // The marker says only that an owner exists: it is private and never names the owner.
    QCoreApplication::processEvents();
    for (int i = 0; i < 100 && !QFileInfo::exists(markerOf(data.path())); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(QFileInfo::exists(markerOf(data.path())));
    EXPECT_EQ(QFileInfo(markerOf(data.path())).permissions() & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_FALSE(testing::readFile(markerOf(data.path())).contains("owner-1"));
}

TEST(LibraryOwnerKeyring, ALockedKeyringThatHidesTheOwnerKeepsTheMarkedLibraryLocked)
{
    if (!realKeyring()) {
        GTEST_SKIP() << "run through scripts/with-session-keyring (ctest does)";
    }
    const testing::TempFolder data;
    testing::writeFile(markerOf(data.path()), QByteArray());
    KeyringStartup startup(data.path());
    testing::run(SecureLibraryOwnerStore(startup.keys).writeOwnerId(QStringLiteral("owner-1")));
    // Locked, the keyring answers "no such item" rather than failing.
    ASSERT_TRUE(runProgram(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                                   QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                                                   QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                                                                   QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")}));
    PalvexPdfApp* root = startup.start();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->ownerUnreadable());
    EXPECT_FALSE(root->repository().isAccessible());
    root->repository().setActiveAccountId(QStringLiteral("someone"));
    EXPECT_FALSE(root->repository().isAccessible());
    EXPECT_EQ(lockBanner(*root), QStringLiteral("The library is locked because the system keyring did not answer. Unlock your keyring and open PDF VELMORA again."));
}

// Without a session bus there is no keyring to ask: the marker alone tells whether an owner can
// have been recorded.
void startWithoutBus(bool marked)
{
    const testing::TempFolder data;
    if (marked) {
        testing::writeFile(markerOf(data.path()), QByteArray());
    }
    KeyringStartup startup(data.path());
    PalvexPdfApp* root = startup.start();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ownerUnreadable(), marked);
    EXPECT_EQ(root->repository().isAccessible(), !marked);
    if (marked) {
        EXPECT_EQ(lockBanner(*root), QStringLiteral("The library is locked because the system keyring is not available. Start a desktop session with a "
                                                    "keyring (GNOME Keyring or KWallet) and open PDF VELMORA again."));
    } else {
        EXPECT_EQ(lockBanner(*root), std::nullopt);
    }
}

TEST(LibraryOwnerKeyring, WithoutAKeyringOnlyAMarkedLibraryStaysLocked)
{
    if (qEnvironmentVariableIsSet(kNoBusChild)) {
        ASSERT_FALSE(KeychainSecureKeyStore::secretServiceReachable());
        startWithoutBus(qEnvironmentVariable(kNoBusChild) == QStringLiteral("marked"));
        return;
    }
    for (const char* marked : {"marked", "unmarked"}) {
        SCOPED_TRACE(marked);
        // A second process with no session bus to find: no address, no runtime folder, no display.
        const testing::TempFolder runtime;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QString::fromLatin1(kNoBusChild), QString::fromLatin1(marked));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=LibraryOwnerKeyring.WithoutAKeyringOnlyAMarkedLibraryStaysLocked")});
        ASSERT_TRUE(child.waitForFinished(120'000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}

// A Secret Service that takes every call and never answers, as a keyring whose unlock prompt the
// user leaves open: it owns the service name on the bus, so the store cannot tell it is missing.
class SilentSecretService : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& /*message*/, const QDBusConnection& /*connection*/) override { return true; }
    QString introspect(const QString& /*path*/) const override { return {}; }
};

TEST(LibraryOwnerKeyring, AKeyringThatNeverAnswersPaintsTheWindowFirstAndLocksTheLibraryWhenTheReadFails)
{
    if (qEnvironmentVariableIsSet(kSilentKeyringChild)) {
        // The child lives on the private bus the parent started; the silent service is a second
        // connection of this process, so the store's own connection waits on it like on any peer.
        QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("silent-secret-service"));
        ASSERT_TRUE(service.isConnected());
        SilentSecretService silent;
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.secrets")));
        ASSERT_TRUE(KeychainSecureKeyStore::secretServiceReachable());

        const testing::TempFolder data;
        KeyringStartup startup(data.path());
        QCoro::Task<> opening = startup.begin();
        QWidget* waiting = nullptr;
        for (int i = 0; i < 100 && waiting == nullptr; ++i) {
            QTest::qWait(10);
            waiting = startup.host().findChild<QWidget*>(QStringLiteral("startupWaiting"));
        }
        ASSERT_NE(waiting, nullptr) << "nothing painted within a second";
        EXPECT_TRUE(waiting->isVisible());
        EXPECT_NE(waiting->findChild<QMenuBar*>(), nullptr);
        EXPECT_NE(waiting->findChild<QWidget*>(QStringLiteral("startupLoading")), nullptr);

        PalvexPdfApp* root = startup.finish(std::move(opening));
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->ownerUnreadable());
        EXPECT_FALSE(root->repository().isAccessible());
        EXPECT_TRUE(lockBanner(*root).has_value());
        service.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    // A private session bus for the child alone, so the silent service hides no real keyring.
    const testing::TempFolder runtime;
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                              QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:dir=") + runtime.path()});
    ASSERT_TRUE(bus.waitForReadyRead(10'000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_TRUE(address.startsWith(QStringLiteral("unix:"))) << address.toStdString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QString::fromLatin1(kSilentKeyringChild), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LibraryOwnerKeyring.AKeyringThatNeverAnswersPaintsTheWindowFirstAndLocksTheLibraryWhenTheReadFails")});
    const bool ended = child.waitForFinished(240'000);
    const QByteArray output = child.readAll();
    bus.kill();
    bus.waitForFinished();
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
} // namespace app
