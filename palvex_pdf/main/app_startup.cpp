#include "palvex_pdf/main/app_startup.h"

#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_migration.h"
#include "palvex_pdf/data/pdf_validator.h"
#include "palvex_pdf/diagnostics/vault_biometric_trace.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/platform/temporary_output_path.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/ui/shell/desktop_menu_bar.h"
#include "palvex_pdf/ui/shell/library_startup_error.h"
#include "palvex_pdf/ui/shell/desktop_menu_controller.h"
#include "palvex_pdf/vault/vault_idle_settings.h"

#include <QDir>
#include <QLayout>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace app {

namespace {

// The background restore of the saved sign-in: its outcome reaches the library only through the
// service's account stream, and every failure is dropped.
QCoro::Task<> restoreAccountInBackground(QPointer<VelmoraAccountService> service)
{
    try {
        if (service) {
            co_await service->loadCurrentAccount();
        }
    } catch (...) {
    }
}

// The account service's failures in the screens' words, once per process: a request that got no
// answer reads as the network failure it is; the other codes keep the generic text until the
// account page words them.
void registerAccountErrorRule()
{
    static const bool registered = [] {
        addOperationErrorRule([](const AppStrings& strings, const std::exception& error) -> std::optional<QString> {
            const auto* failure = dynamic_cast<const VelmoraAccountException*>(&error);
            if (failure == nullptr || failure->code() != VelmoraAccountErrorCode::network) {
                return std::nullopt;
            }
            return strings.t(QStringLiteral("feedback.network"));
        });
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

StartupEnvironment StartupEnvironment::system()
{
    return {
        .applicationSupportDirectory = [] { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); },
        .idleSettings = []() -> VaultIdleSettings& { return VaultIdleSettings::shared(); },
        .migrateLegacyLibrary = [](QString root) { return app::migrateLegacyLibrary(std::move(root)); },
        .validator = [](QString path) { return validatePdfFile(std::move(path)); },
        .systemLocale = [] { return QLocale::system(); },
        .keyStore = []() -> SecureKeyStore& { return KeychainSecureKeyStore::shared(); },
        .accountConfig = [] { return VelmoraAccountConfig::fromEnvironment(); },
        // The build's CA setting is for the local development server only; empty, the system's
        // CAs alone are trusted.
        .createAccountService =
            [](const VelmoraAccountConfig& config, VelmoraSecureAuthStorage& authStorage,
               LibraryOwnerGuard& ownerGuard) -> std::unique_ptr<VelmoraAccountService> {
            return BackendVelmoraAccountService::createForProcess(config, authStorage, ownerGuard, KeychainSecureKeyStore::shared(),
                                                                  QStringLiteral(VELMORA_SUPABASE_CA_FILE));
        },
        .menu = &DesktopMenuController::instance(),
    };
}

AppStartup::AppStartup(QWidget* host, channels::BinaryMessenger& messenger, StartupEnvironment environment)
    : QObject(host), host_(host), messenger_(messenger), environment_(std::move(environment))
{
    if (host_->layout() == nullptr) {
        auto* layout = new QVBoxLayout(host_);
        layout->setContentsMargins(0, 0, 0, 0);
    }
}

QCoro::Task<> AppStartup::openLibrary()
{
    const QPointer<AppStartup> self(this);
    std::exception_ptr failure;
    try {
        co_await runSequence(self, environment_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        self->showError(failure);
    }
}

QCoro::Task<> AppStartup::runSequence(QPointer<AppStartup> self, StartupEnvironment environment)
{
    const QString root = environment.applicationSupportDirectory();
    if (root.isEmpty()) {
        throw FileSystemException(QStringLiteral("No hay una carpeta de datos de la aplicación"), QString());
    }
    if (!QDir().mkpath(root)) {
        throw FileSystemException(QStringLiteral("No se pudo crear la carpeta de datos de la aplicación"), root);
    }

    // The library belongs to one process: a second one stops here, before it writes anything.
    auto repository = std::make_unique<DocumentRepository>(root, environment.validator);
    co_await repository->takeLibraryLock();
    // Only a program that holds the library may clear what ended runs left behind.
    co_await sweepAbandonedTemporaryOutputs();

    // The idle setting has its own default; nothing about it may keep the library closed.
    try {
        co_await environment.idleSettings().load();
    } catch (...) {
    }

    co_await VaultBiometricTrace(root).removeStoredTracesIfDisabled();
    co_await environment.migrateLegacyLibrary(root);

    co_await repository->load();

    std::unique_ptr<LanguageController> language(co_await LanguageController::load(root, nullptr, environment.systemLocale()));

    if (self) {
        self->showWaiting(*language);
    }
    PalvexPdfApp::Account account = co_await setUpAccount(environment, *repository);
    if (!self) {
        co_return;
    }
    QPointer<VelmoraAccountService> service = account.service.get();
    self->show(new PalvexPdfApp(std::move(repository), std::move(language), std::move(account), self->messenger_, *environment.menu));
    if (service) {
        restoreAccountInBackground(service);
    }
}

QCoro::Task<PalvexPdfApp::Account> AppStartup::setUpAccount(StartupEnvironment environment, DocumentRepository& repository)
{
    const bool ownerMarked = repository.ownerMarked();
    PalvexPdfApp::Account account;
    account.ownerStore = std::make_unique<SecureLibraryOwnerStore>(environment.keyStore());
    // An owner that cannot be read keeps the library locked; start-up goes on either way.
    const auto unreadable = [&account](OwnerUnreadableReason reason) {
        account.ownerId = std::nullopt;
        account.ownerUnreadable = true;
        account.ownerUnreadableReason = reason;
    };
    try {
        account.ownerId = co_await account.ownerStore->readOwnerId();
        // A locked keyring hides its items rather than failing: nothing where the library marks
        // an owner is an unreadable owner, not a free library.
        if (!account.ownerId && ownerMarked) {
            unreadable(OwnerUnreadableReason::keyringFailed);
        }
    } catch (const SecureKeyStoreUnavailable&) {
        // Without a keyring no owner can have been recorded, unless the library says one was.
        if (ownerMarked) {
            unreadable(OwnerUnreadableReason::keyringUnavailable);
        }
    } catch (...) {
        unreadable(OwnerUnreadableReason::keyringFailed);
    }

    try {
        const VelmoraAccountConfig config = environment.accountConfig();
        account.authStorage = std::make_unique<VelmoraSecureAuthStorage>(QUrl(config.projectOrigin()), environment.keyStore());
        co_await account.authStorage->verifyAvailable();
        // The repository outlives the guard: both go to the application, which keeps the
        // repository longer.
        account.ownerGuard = std::make_unique<LibraryOwnerGuard>(*account.ownerStore, [library = &repository] { return library->recordOwner(); });
        if (!environment.createAccountService) {
            throw UnsupportedError(QStringLiteral("Account service unavailable in this build"));
        }
        account.service = environment.createAccountService(config, *account.authStorage, *account.ownerGuard);
        registerAccountErrorRule();
    } catch (...) {
        account.service.reset();
        account.error = std::current_exception();
    }
    co_return account;
}

void AppStartup::showWaiting(LanguageController& language)
{
    // A retry keeps its error screen, which says it is retrying.
    if (!host_ || current_ || waiting_ || environment_.menu == nullptr) {
        return;
    }
    auto* waiting = new QWidget(host_);
    waiting->setObjectName(QStringLiteral("startupWaiting"));
    LanguageScope::install(waiting, &language);
    auto* loading = new QWidget;
    loading->setObjectName(QStringLiteral("startupLoading"));
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new CircularSpinner(40, 4.0), 0, Qt::AlignCenter);
    auto* bar = new DesktopMenuBar(loading, {.controller = *environment_.menu}, waiting);
    auto* layout = new QVBoxLayout(waiting);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    host_->layout()->addWidget(waiting);
    waiting->show();
    waiting_ = waiting;
}

void AppStartup::show(QWidget* screen)
{
    if (waiting_) {
        waiting_->hide();
        waiting_->deleteLater();
    }
    if (current_) {
        // Later, not now: the old screen may be in the middle of its own button's handler.
        current_->hide();
        current_->deleteLater();
    }
    current_ = screen;
    if (host_) {
        screen->setParent(host_);
        host_->layout()->addWidget(screen);
        screen->show();
    }
    emit screenShown(screen);
}

void AppStartup::showError(std::exception_ptr error)
{
    show(new LibraryStartupError(std::move(error), environment_.systemLocale(), [this] { return openLibrary(); }));
}

} // namespace app
