/*
 * Signs a device in, loads its account and only then builds the snapshot store, which needs the
 * signed-in user's id and the account service, so a test starts with a device ready to use.
 */
#pragma once

#include "account/peer/backend_fixture.h"
#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/vault/vault_route_grace.h"
#include "palvex_pdf/vault_sync/supabase_vault_snapshot_store.h"

namespace app::testing {

// A signed-in device of the account: its keyring, backend client, account service and the store
// of its own user.
struct SnapshotAccount {
    SnapshotAccount(const VelmoraAccountConfig& config, HttpsTransport& transport, const QString& email, VaultRouteGrace& grace,
                    TimerSource& timers = TimerSource::system())
        : backend(config, transport, keyring, timers), owners(keyring), guard(owners)
    {
        run(backend.auth().initialize());
        // A failed EXPECT does not stop the constructor; the steps after it still run.
        EXPECT_TRUE(run(backend.auth().signInWithPassword(email, devicePassword)).session);
        service = BackendVelmoraAccountService::create(*backend.client, config, guard, keyring, &grace);
        EXPECT_TRUE(run(service->loadCurrentAccount()));
        store.emplace(*backend.client, *service, backend.auth().currentUserId().value_or(QString()), backend.client->projectOrigin());
    }

    // Declaration order matters: the keyring comes before the backend and owner store that are
    // built on it, and destruction runs in reverse, so the store goes before the service.
    FakeSecureKeyStore keyring;
    BackendDevice backend;
    SecureLibraryOwnerStore owners;
    LibraryOwnerGuard guard;
    std::unique_ptr<BackendVelmoraAccountService> service;
    std::optional<SupabaseVaultSnapshotStore> store;
};

} // namespace app::testing
