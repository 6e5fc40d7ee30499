#pragma once

#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_state.h"
#include "vault/vault_test_support.h"
#include "vault_sync/peer/snapshot_account.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

namespace app::testing {

inline const QString vaultPin = QStringLiteral("1234");
inline const QString vaultBucket = QStringLiteral("pdf-velmora-vault");
// The name of the fixture row `number`: the SHA-256 hex of its decimal text.
inline QString rowName(int number) { return Sha256::hexOf(QByteArray::number(number)); }

// One device of the account's vault: its own folder and keyring for the vault, and its own
// signed-in session of the account.
struct VaultSyncDevice {
    VaultWorld world;
    std::unique_ptr<VaultRepository> vault = world.repository();
    std::unique_ptr<SnapshotAccount> account;

    [[nodiscard]] QString stateDirectory() const { return world.folder.path() + QStringLiteral("/vault-sync"); }
    [[nodiscard]] QString statePath() const
    {
        return stateDirectory() + QLatin1Char('/') + detail::VaultSyncState::fileName(account->store->ownerUserId(), vault->vaultId());
    }
    SupabaseVaultSnapshotStore& store() { return *account->store; }
    SupabaseVaultSyncService service(SupabaseVaultSyncService::Options options = {})
    {
        return SupabaseVaultSyncService(*vault, store(), stateDirectory(), vault->vaultId(), store().ownerUserId(), options);
    }
    SupabaseVaultSyncReport sync(SupabaseVaultSyncService::Options options = {}) { return run(service(options).sync()); }
    // The message of a run that fails as the service words it.
    QString syncFailure(SupabaseVaultSyncService::Options options = {})
    {
        return failureOfTask<SupabaseVaultSyncException>(service(options).sync()).message();
    }
    detail::VaultSyncState state()
    {
        return run(detail::VaultSyncState::read(statePath(), store().ownerUserId(), vault->vaultId(), store().projectOrigin()));
    }
    void writeState(const detail::VaultSyncState& state)
    {
        QDir().mkpath(stateDirectory());
        run(state.write(statePath()));
    }
    QString fingerprint() { return fingerprintOf(*vault); }
};

// An account of the test's own on the run's devserver and the devices of its vault: the first
// creates the vault, the others are provisioned from the account's copy of its PIN record and
// unlocked with its PIN.
class VaultSyncPeerTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        email = backend::testing::DevServerControl::uniqueEmail(QStringLiteral("vault-sync"));
        server->createUser(email, devicePassword);
        first = signedIn(std::make_unique<VaultSyncDevice>());
        run(first->vault->createPin(securePin(vaultPin)));
        ownerId = first->store().ownerUserId();
        vaultId = first->vault->vaultId();
    }

    std::unique_ptr<VaultSyncDevice> signedIn(std::unique_ptr<VaultSyncDevice> device)
    {
        device->account = std::make_unique<SnapshotAccount>(*config, *transport, email, grace);
        return device;
    }

    std::unique_ptr<VaultSyncDevice> joinedDevice()
    {
        auto device = signedIn(std::make_unique<VaultSyncDevice>());
        const QString record = run(first->vault->exportPortablePinRecord());
        run(device->vault->provisionFromAccountRecord(vaultId, ownerId, record, device->store().projectOrigin()));
        EXPECT_EQ(run(device->vault->unlock(securePin(vaultPin))).status, VaultUnlockStatus::success);
        return device;
    }

    QList<VaultCloudSnapshot> listing() { return run(first->store().list(vaultId)); }
    [[nodiscard]] QString vaultFolder() const { return ownerId + QLatin1Char('/') + vaultId; }

    // The account's requests so far whose path holds `part`, with the method when one is given.
    int requestsTo(const QString& part, const QString& method = {})
    {
        return server->countRequests(email, part, backend::testing::DevServerControl::PathMatch::contains, method);
    }
    int announcements() { return requestsTo(QStringLiteral("/realtime/v1/api/broadcast"), QStringLiteral("POST")); }

    // `count` descriptor rows of the vault folder added behind the service's back (no content),
    // named by the SHA-256 of the numbers from `from` on.
    void addDescriptorRows(int from, int count)
    {
        server->sql(QStringLiteral("insert into storage.objects (bucket_id, name, owner, owner_id, metadata)"
                                   " select ?, ? || encode(sha256(i::text::bytea), 'hex') || '.json', ?::uuid, ?, '{\"size\":100}'::jsonb"
                                   " from generate_series(?::int, ?::int) i"),
                    {vaultBucket, vaultFolder() + QStringLiteral("/snapshots-v2/"), ownerId, ownerId, from, from + count - 1});
    }

    TempFolder support;
    VaultIdleSettings idle{[this] { return support.path(); }};
    VaultRouteGrace grace{idle};
    QString email;
    QString ownerId;
    QString vaultId;
    std::unique_ptr<VaultSyncDevice> first;
};

} // namespace app::testing
