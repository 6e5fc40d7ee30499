#pragma once

#include "account/fake_secure_key_store.h"
#include "account/scripted_account_service.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "palvex_pdf/sync/library_account_sync.h"
#include "sync/counting_signal.h"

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

} // namespace app::testing
