// The vault browser rebuilt over one folder of 100 and of 10,000 documents (offscreen, a real
// vault unlocked with its PIN; the keyring in memory): the time of one rebuild of the screen's
// view (records read and sorted, counts, the rows in sight), and the ratio of the two sizes,
// which shows how a rebuild scales with the folder.
#include "account/fake_secure_key_store.h"
#include "support/run_task.h"
#include "vault/secure_pin.h"
#include "vault/stub_vault.h"

#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/shell/app_context.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/vault/vault_browser.h"
#include "palvex_pdf/ui/vault/vault_item_row.h"
#include "palvex_pdf/ui/vault/vault_page.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <channels/binary_messenger.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

namespace {

using namespace app;

QCoro::Task<> acceptEveryFile(QString) { co_return; }

constexpr const char* kPin = "123456";

// A vault whose root holds `count` documents, locked.
void writeVault(const QString& directory, const std::shared_ptr<KeychainVaultSecretStore>& secrets, int count)
{
    VaultRepository vault(directory, {secrets, {}, {}});
    testing::run(vault.createPin(testing::securePin(QString::fromLatin1(kPin))));
    const SecureBytes key = testing::run(vault.exportMasterKeyForBiometricEnrollment());
    const QString vaultId = vault.vaultId();
    vault.lock();
    testing::writeStubDocuments(directory, key, vaultId, count, [](std::uint8_t* data, std::size_t size) { fillSecureRandom(data, size); });
}

// Seconds per rebuild of the screen over a vault root of `count` documents.
double secondsPerRebuild(int count, int rebuilds)
{
    QTemporaryDir root;
    testing::FakeSecureKeyStore keys;
    auto secrets = std::make_shared<KeychainVaultSecretStore>(keys);
    DocumentRepository library(root.filePath(QStringLiteral("library")), acceptEveryFile);
    testing::run(library.load());
    writeVault(library.rootDirectory() + QStringLiteral("/vault"), secrets, count);
    LanguageController language(root.filePath(QStringLiteral("settings")), QLocale(QStringLiteral("es")));
    channels::InProcessMessenger messenger;
    AppContext context(AppContext::Members{.repository = library, .language = language, .messenger = messenger.application(),
                                           .timers = TimerSource::system()});
    VaultIdleSettings idle([&root] { return root.path(); });
    VaultPageServices services;
    services.makeRepository = [secrets](const QString& directory) {
        return std::make_shared<VaultRepository>(directory, VaultRepository::Dependencies{secrets, {}, {}});
    };
    services.idleSettings = &idle;
    services.keys = &keys;
    services.sessionUserId = [] { return std::optional<QString>(); };

    QWidget window;
    LanguageScope::install(&window, &language);
    auto* layout = new QVBoxLayout(&window);
    auto* page = new VaultPage(context, {}, services, &window);
    layout->addWidget(page);
    window.resize(1000, 760);
    window.show();
    while (!page->state().vaultConfigured) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    (void)testing::run(page->vault().unlock(testing::securePin(QString::fromLatin1(kPin))));
    page->afterUnlock();
    page->showFolder(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int rows = page->findChildren<VaultItemRow*>().size();

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rebuilds; ++i) {
        page->showFolder(std::nullopt);
        // The view a rebuild replaces goes with it: its deletion is part of the cost.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9 / rebuilds;
    std::printf("documents=%d rows=%d rebuilds=%d seconds_per_rebuild=%.5f\n", count, rows, rebuilds, seconds);
    page->lockVault();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    AppTheme::install(application);
    const double small = secondsPerRebuild(100, 50);
    const double large = secondsPerRebuild(10'000, 3);
    std::printf("ratio_10000_to_100=%.1f (a rebuild linear in the folder's size gives 100)\n", large / small);
    return 0;
}
