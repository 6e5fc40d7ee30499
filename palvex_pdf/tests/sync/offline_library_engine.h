#pragma once

#include "account/fake_secure_key_store.h"
#include "account/scripted_account_service.h"
#include "data/library_fixtures.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "support/manual_timer_source.h"
#include "sync/library_engine_support.h"

#include <QUrl>

namespace app::testing {

inline const QString engineOwner = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// A backend client and account service that nothing reaches: the gateway of an engine whose
// account is never active needs them to exist, never to answer.
struct OfflineBackend {
    VelmoraAccountConfig config = VelmoraAccountConfig::fromValues(QStringLiteral("https://127.0.0.1:9"), QStringLiteral("offline-publishable-key"));
    HttpsTransport transport;
    FakeSecureKeyStore keyring;
    VelmoraSecureAuthStorage storage{QUrl(config.projectOrigin()), keyring};
    BackendClient client{config, transport, storage};
    ScriptedAccountService accounts;
};

// An engine of `engineOwner` over `repository` whose account is never active: every run stops at
// its first account check, so start, the state file and the journal work without a backend.
inline std::shared_ptr<LibraryAccountSync> offlineEngine(VelmoraLibrarySyncService& service, DocumentRepository& repository, TimerSource& timers,
                                                         std::shared_ptr<CountingSignal::Counts> signal)
{
    return LibraryAccountSync::create(VelmoraLibraryCloudGateway(service), engineOwner, [] { return false; },
                                      std::make_unique<CountingSignal>(std::move(signal)), repository, timers);
}

// Offline engines over a real library in a temporary folder.
class OfflineLibraryEngine {
public:
    OfflineLibraryEngine() : repository(openRepository(root)) {}
    ~OfflineLibraryEngine()
    {
        for (const auto& engine : engines) {
            engine->dispose();
        }
    }

    // A new engine for the owner (several may exist, as when an account comes back).
    std::shared_ptr<LibraryAccountSync> newEngine()
    {
        engines.push_back(offlineEngine(service, *repository, timers, signal));
        return engines.back();
    }

    [[nodiscard]] QString stateFolder() const { return root.file(QStringLiteral("account-library-sync")); }
    [[nodiscard]] QString statePath() const { return stateFolder() + QLatin1Char('/') + LibrarySyncState::fileName(engineOwner); }
    [[nodiscard]] QString journalPath() const { return statePath() + QStringLiteral(".pending"); }

    LibraryRoot root;
    std::unique_ptr<DocumentRepository> repository;
    OfflineBackend backend;
    VelmoraLibrarySyncService service{backend.client, backend.accounts, *repository, engineOwner};
    ManualTimerSource timers;
    std::shared_ptr<CountingSignal::Counts> signal = std::make_shared<CountingSignal::Counts>();
    std::vector<std::shared_ptr<LibraryAccountSync>> engines;
};

} // namespace app::testing
