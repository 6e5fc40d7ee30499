// Guards the account PIN change against a process killed once the server holds the new envelopes,
// on the real keyring (which outlives the killed child) and the run's devserver: the next call,
// with a new repository over the same keyring and vault folder, finds the prepared change, commits
// it and finishes without writing the row again; the PIN typed for that call is not used.
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault_sync/account_vault_pin_change.h"
#include "vault/crash_child_runner.h"
#include "vault/secure_pin.h"
#include "vault_sync/peer/account_vault_peer_fixture.h"

#include <QStandardPaths>

namespace app {
namespace {

using testing::run;

class AccountVaultPinChangeCrashKeyringTest : public testing::AccountVaultPeerTest {};

TEST_F(AccountVaultPinChangeCrashKeyringTest, AChangeKilledAfterTheServerTookItIsCommittedByTheNextCall)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
        qEnvironmentVariable("VELMORA_SESSION_KEYRING") != QStringLiteral("1")) {
        GTEST_SKIP() << "needs gnome-keyring through scripts/with-session-keyring (ctest runs it so)";
    }
    const QString firstPin = QStringLiteral("1234");
    const QString nextPin = QStringLiteral("5678");
    const QString typedPin = QStringLiteral("9012");
    QString email;
    const std::unique_ptr<testing::AccountVaultDevice> device = signedUpDevice(QStringLiteral("pin-change-crash"), &email);
    const QString ownerId = device->userId();
    const testing::TempFolder folder;
    const QString root = folder.path() + QStringLiteral("/vault");
    KeychainVaultSecretStore secrets;
    run(secrets.deletePendingPinChange());
    run(secrets.remove());
    QString vaultId;
    QString firstRecord;
    {
        VaultRepository vault(root);
        run(vault.createPin(testing::securePin(firstPin)));
        vaultId = vault.vaultId();
        firstRecord = run(vault.exportPortablePinRecord());
    }
    const SecureBytes created = run(secrets.read()).value();
    const QString secret = codec.generateRotationSecret();
    // The device and the account as they were before the child's change.
    const auto reset = [&] {
        run(secrets.write(created.clone()));
        run(secrets.deletePendingPinChange());
        server->sql(QStringLiteral("delete from public.account_vaults where owner_id = ?::uuid"), QJsonArray{ownerId});
        const OrderedJson envelope = run(codec.seal(ownerId, firstRecord, secret, device->passwordBranch(), vaultId));
        (void)run(device->directory->createIfAbsent(envelope, ownerId, AccountVaultEnvelopeCodec::rotationSecretHash(secret), vaultId));
    };

    const struct {
        const char* name;
        int point;
        const QString& opensAfterKill;
    } cases[] = {
        {"killed before the commit touched the device record", 1, firstPin},
        {"killed between the commit's device write and its removal of the prepared change", 2, nextPin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ASSERT_TRUE(testing::runCrashChild({QStringLiteral("changeAccountPin"), root, firstPin, nextPin, email}, c.point).killed);
        // The server took the change; the device kept it prepared.
        ASSERT_EQ(storedRow(ownerId).second, 2);
        ASSERT_TRUE(run(secrets.readPendingPinChange()).has_value());

        VaultRepository vault(root);
        ASSERT_EQ(run(vault.unlock(testing::securePin(c.opensAfterKill))).status, VaultUnlockStatus::success);
        AccountVaultPinChangeCoordinator coordinator(*device->service, *device->directory);
        run(coordinator.change(testing::securePin(c.opensAfterKill), [] { return true; }, testing::securePin(typedPin), vault));

        EXPECT_EQ(run(secrets.readPendingPinChange()), std::nullopt);
        const AccountVaultDirectoryEntry entry = *run(device->directory->load(ownerId));
        EXPECT_EQ(entry.version(), 2);
        ASSERT_EQ(entry.envelopes().size(), 1U);
        const AccountVaultEnvelopePayload held = run(codec.open(entry.envelopes().front(), ownerId, device->passwordBranch(), vaultId));
        EXPECT_EQ(held.record, run(vault.exportPortablePinRecord()));
        EXPECT_EQ(held.rotationSecret, secret);
        for (const QString& refused : {typedPin, firstPin}) {
            vault.lock();
            EXPECT_EQ(run(vault.unlock(testing::securePin(refused))).status, VaultUnlockStatus::wrongPin) << refused.toStdString();
        }
        vault.lock();
        EXPECT_EQ(run(vault.unlock(testing::securePin(nextPin))).status, VaultUnlockStatus::success);
    }
    run(secrets.deletePendingPinChange());
    run(secrets.remove());
}

} // namespace
} // namespace app
