#pragma once

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/shell/palvex_pdf_app.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>

namespace channels {
class BinaryMessenger;
}

class QWidget;

namespace app {

class LibraryOwnerGuard;
class DesktopMenuController;
class SecureKeyStore;
class VaultIdleSettings;
class VelmoraAccountConfig;
class VelmoraAccountService;
class VelmoraSecureAuthStorage;

// What the start-up sequence reaches outside the process. Production uses the defaults; tests
// put a data folder, a keyring or a system language of their own in place.
struct StartupEnvironment {
    // Makes the objects of the account service over the backend client, once the configuration
    // and the keyring passed their checks. Throws when the service cannot be made.
    using AccountServiceFactory = std::function<std::unique_ptr<VelmoraAccountService>(
        const VelmoraAccountConfig& config, VelmoraSecureAuthStorage& authStorage, LibraryOwnerGuard& ownerGuard)>;

    // The application-support folder: the library root. Throws, or answers an empty text, when
    // there is none.
    std::function<QString()> applicationSupportDirectory;
    std::function<VaultIdleSettings&()> idleSettings;
    std::function<QCoro::Task<bool>(QString libraryRoot)> migrateLegacyLibrary;
    DocumentRepository::Validator validator;
    std::function<QLocale()> systemLocale;
    std::function<SecureKeyStore&()> keyStore;
    std::function<VelmoraAccountConfig()> accountConfig;
    AccountServiceFactory createAccountService;
    DesktopMenuController* menu = nullptr;

    // The user's folders, keyring, build settings and languages.
    static StartupEnvironment system();
};

// Opens the library in its fixed order and shows the application root in the host widget, or
// the start-up error screen whose retry runs the same sequence again.
class AppStartup : public QObject {
    Q_OBJECT

public:
    // `host` is the widget the host window shows; screens take turns inside it.
    AppStartup(QWidget* host, channels::BinaryMessenger& messenger, StartupEnvironment environment);

    // Runs the guarded sequence from the application-support lookup on. Never throws: a failure
    // ends on the error screen.
    QCoro::Task<> openLibrary();

    // The screen shown now: the application root, the error screen, or null before the first.
    [[nodiscard]] QWidget* currentScreen() const { return current_; }

signals:
    // A new screen took the host's place.
    void screenShown(QWidget* screen);

private:
    // The sequence works on its own copy of the environment and reaches back to the start-up
    // only through `self`, so a window closed in the middle of it leaves nothing dangling.
    static QCoro::Task<> runSequence(QPointer<AppStartup> self, StartupEnvironment environment);
    static QCoro::Task<PalvexPdfApp::Account> setUpAccount(StartupEnvironment environment, DocumentRepository& repository);
    void show(QWidget* screen);
    void showError(std::exception_ptr error);
    // Before the first screen: the menu bar over the library's loading state, so the window is
    // never blank while a slow step (the keyring asking for its password) is awaited.
    void showWaiting(LanguageController& language);

    QPointer<QWidget> host_;
    channels::BinaryMessenger& messenger_;
    StartupEnvironment environment_;
    QPointer<QWidget> current_;
    QPointer<QWidget> waiting_;
};

} // namespace app
