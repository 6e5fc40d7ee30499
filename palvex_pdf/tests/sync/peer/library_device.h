#pragma once

#include "account/peer/backend_fixture.h"
#include "data/library_fixtures.h"
#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/sync/library_account_sync.h"
#include "palvex_pdf/sync/velmora_library_sync_service.h"
#include "palvex_pdf/vault/vault_route_grace.h"

#include <functional>
#include <optional>

namespace app::testing {

// One signed-in device of the account: its keyring, backend client, account service, a library
// in a temporary folder (seeded before it opens) and the gateway's service over them. Without
// `loadAccount` the client holds the sign-in but the service has not loaded it yet, as at start-up.
struct LibraryDevice {
    LibraryDevice(const VelmoraAccountConfig& config, HttpsTransport& transport, const QString& email, VaultRouteGrace& grace,
                  const QList<LibraryFolder>& folders = {}, const std::function<void(const LibraryRoot&)>& seed = {}, bool loadAccount = true, const QString& rootPath = {})
        : backend(config, transport, keyring), owners(keyring), guard(owners)
    {
        run(backend.auth().initialize());
        EXPECT_TRUE(run(backend.auth().signInWithPassword(email, devicePassword)).session);
        service = BackendVelmoraAccountService::create(*backend.client, config, guard, keyring, &grace);
        if (loadAccount) {
            EXPECT_TRUE(run(service->loadCurrentAccount()));
        }
        ownerId = backend.auth().currentUserId().value_or(QString());
        if (!folders.isEmpty()) {
            root.putIndex(QStringLiteral("library.json"), {}, folders);
        }
        if (seed) {
            seed(root);
        }
        if (rootPath.isEmpty()) {
            repository = openRepository(root);
        } else {
            repository = std::make_unique<DocumentRepository>(rootPath, acceptAll);
            run(repository->load());
        }
        sync.emplace(*backend.client, *service, *repository, ownerId);
    }

    // A PDF of its own bytes imported into the library.
    LibraryDocument import(const QByteArray& bytes, const QString& name = QStringLiteral("Informe.pdf"), std::optional<QString> folderId = std::nullopt,
                           bool copy = false)
    {
        LibraryImportOptions options;
        options.folderId = std::move(folderId);
        options.createIndependentCopy = copy;
        return run(repository->importStream(singleChunk(bytes), name, options));
    }
    // The owner is still the current account of both the account service and the backend client.
    [[nodiscard]] bool isActive() const
    {
        const std::optional<VelmoraAccount> account = service->currentAccount();
        return account && account->id == ownerId && backend.client->auth().currentUserId() == ownerId;
    }
    // A cloud library engine of this device; the device must outlive it.
    std::shared_ptr<LibraryAccountSync> engine(std::unique_ptr<LibraryRealtimeSignal> signal, TimerSource& timers)
    {
        return LibraryAccountSync::create(VelmoraLibraryCloudGateway(*sync), ownerId, [this] { return isActive(); }, std::move(signal), *repository, timers);
    }
    [[nodiscard]] QString objectPath(const QString& id) const { return ownerId + QLatin1Char('/') + id + QStringLiteral(".pdf"); }
    QByteArray object(const QString& id) { return run(backend.client->storage().downloadBytes(VelmoraLibrarySyncService::bucket, objectPath(id), 1 << 20)).view().toByteArray(); }

    FakeSecureKeyStore keyring;
    BackendDevice backend;
    SecureLibraryOwnerStore owners;
    LibraryOwnerGuard guard;
    std::unique_ptr<BackendVelmoraAccountService> service;
    QString ownerId;
    LibraryRoot root;
    std::unique_ptr<DocumentRepository> repository;
    std::optional<VelmoraLibrarySyncService> sync;
};

} // namespace app::testing
