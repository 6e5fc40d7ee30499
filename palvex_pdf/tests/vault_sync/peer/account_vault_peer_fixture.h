#pragma once

#include "account/peer/backend_fixture.h"
#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "palvex_pdf/vault/vault_route_grace.h"
#include "palvex_pdf/vault_sync/account_vault_directory.h"
#include "palvex_pdf/vault_sync/account_vault_envelope.h"
#include "palvex_pdf/vault_sync/pairing_vault_branch_store.h"

#include <QJsonArray>

namespace app::testing {

inline const QString accountPassword = QStringLiteral("Correct-Horse-9");

// One device of an account: its keyring, backend client, owner guard, the account service over
// them and the account's vault directory.
struct AccountVaultDevice {
    AccountVaultDevice(const VelmoraAccountConfig& config, HttpsTransport& transport, VaultRouteGrace& grace)
        : backend(std::make_unique<BackendDevice>(config, transport, keys)), owners(keys), guard(owners)
    {
        run(backend->auth().initialize());
        service = BackendVelmoraAccountService::create(*backend->client, config, guard, keys, &grace);
        directory.emplace(*backend->client, *service);
    }
    [[nodiscard]] QString userId() const { return service->currentAccount()->id; }
    SecureBytes passwordBranch() { return std::move(*run(service->loadVaultBranchForCurrentAccount())); }

    FakeSecureKeyStore keys;
    std::unique_ptr<BackendDevice> backend;
    SecureLibraryOwnerStore owners;
    LibraryOwnerGuard guard;
    std::unique_ptr<BackendVelmoraAccountService> service;
    std::optional<SupabaseAccountVaultDirectory> directory;
};

// Devices of accounts of the test's own on the run's devserver, and the row's raw state.
class AccountVaultPeerTest : public BackendTest {
protected:
    TempFolder support;
    VaultIdleSettings idle{[this] { return support.path(); }};
    VaultRouteGrace grace{idle};
    AccountVaultEnvelopeCodec codec;

    std::unique_ptr<AccountVaultDevice> newDevice()
    {
        return std::make_unique<AccountVaultDevice>(*config, *transport, grace);
    }
    // A new device signed up to a new confirmed account (derived password, branch stored).
    std::unique_ptr<AccountVaultDevice> signedUpDevice(const QString& label, QString* email = nullptr)
    {
        const QString address = backend::testing::DevServerControl::uniqueEmail(label);
        server->setSwitches({{QStringLiteral("auto_confirm"), true}}, address);
        auto made = newDevice();
        EXPECT_EQ(run(made->service->signUp(QStringLiteral("Ana"), address, accountPassword)).status, VelmoraSignUpStatus::signedIn);
        if (email != nullptr) {
            *email = address;
        }
        return made;
    }
    // Another device of the same account.
    std::unique_ptr<AccountVaultDevice> signedInDevice(const QString& email, const QString& password = accountPassword)
    {
        auto made = newDevice();
        (void)run(made->service->signIn(email, password));
        return made;
    }
    // A device-pairing envelope: the codec seals password envelopes only, the pairing flow marks them.
    OrderedJson pairingEnvelope(const QString& ownerId, const QString& record, const QString& secret, const SecureBytes& branch, const QString& vaultId)
    {
        OrderedJson envelope = run(codec.seal(ownerId, record, secret, branch, vaultId));
        envelope["recoveryMode"] = AccountVaultEnvelopeCodec::devicePairingMode;
        return envelope;
    }
    // The device's pairing branch of the vault, as the pairing flow leaves it in the keyring.
    void storePairingBranch(AccountVaultDevice& device, const QString& vaultId, const SecureBytes& branch)
    {
        const SecurePairingVaultBranchStore store(server->origin(), device.keys);
        const OrderedJson item = {{"v", 1}, {"vaultId", vaultId.toStdString()}, {"branch", branch.view().toByteArray().toBase64().toStdString()}};
        device.keys.items.insert(store.keyPrefix() + device.userId() + QLatin1Char('.') + vaultId, QString::fromUtf8(toJsonText(item)));
    }
    // How many requests of the account reached the path.
    int requestsTo(const QString& path, const QString& email) { return server->countRequests(email, path); }
    // How often the account asked the backend to rotate or replace its envelopes.
    int replacementCalls(const QString& email)
    {
        int calls = 0;
        for (const QJsonValue& entry : server->requestLog(email)) {
            const QString path = entry[QStringLiteral("path")].toString();
            calls += entry[QStringLiteral("scope")].toString() == email && path.startsWith(QStringLiteral("/rest/v1/rpc/")) &&
                     path.contains(QStringLiteral("_account_vault_"));
        }
        return calls;
    }
    // The row's envelope ids (oldest first) and version as the database holds them; nothing
    // and 0 without a row.
    std::pair<QStringList, qint64> storedRow(const QString& ownerId)
    {
        const QJsonArray rows = server->sql(
            QStringLiteral("select (select string_agg(e ->> 'id', ',' order by n) from jsonb_array_elements(envelopes) with ordinality t(e, n)),"
                           " version::text from public.account_vaults where owner_id = ?::uuid"),
            QJsonArray{ownerId});
        if (rows.isEmpty()) {
            return {{}, 0};
        }
        const QJsonArray row = rows[0].toArray();
        return {row[0].toString().split(QLatin1Char(','), Qt::SkipEmptyParts), row[1].toString().toLongLong()};
    }
};

} // namespace app::testing
