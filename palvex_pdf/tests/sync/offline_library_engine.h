#pragma once

#include "data/library_fixtures.h"
#include "support/manual_timer_source.h"
#include "sync/library_engine_support.h"
#include "sync/offline_backend.h"

namespace app::testing {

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
