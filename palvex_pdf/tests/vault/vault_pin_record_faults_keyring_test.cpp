// Guards the PIN change and the locked refresh against a keyring that fails halfway, on the real
// Secret Service with faults put in front of it: a commit stopped after its device write is
// finished by the next start, a refresh overtaken by the vault screen's unlock leaves the old
// record whole, a write that reads back wrong is undone, and an undo that fails locks the vault.
#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"
#include "vault/vault_test_support.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace app {
namespace {

using detail::DeviceRecord;
using detail::PortablePinRecord;
using testing::errorTextOf;
using testing::failureOfTask;

const QString oldPin = QStringLiteral("2468");
const QString newPin = QStringLiteral("135790");
const QString deviceKey = QString::fromLatin1(VaultSecretStore::deviceKey);
const QString pendingKey = QString::fromLatin1(VaultSecretStore::pendingPinChangeKey);
const QString backupKey = QString::fromLatin1(VaultSecretStore::accountPinBackupKey);
const QString owner = QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f");
const QString origin = QStringLiteral("https://abcd.supabase.co");

bool always() { return true; }

// The real keyring behind a client that refuses a call or answers another text for one slot, as
// a keyring does when it is locked or its daemon goes away between two calls.
class FaultInjectingKeyStore : public SecureKeyStore {
public:
    explicit FaultInjectingKeyStore(SecureKeyStore& real) : real_(real) {}

    QString lieOnReadOf;
    QString failWriteOf;
    QString failRemoveOf;

    void clear()
    {
        lieOnReadOf.clear();
        failWriteOf.clear();
        failRemoveOf.clear();
    }

    QCoro::Task<std::optional<SecureBytes>> read(QString key) override
    {
        if (key == lieOnReadOf) {
            co_return SecureBytes(QByteArrayView("{}"));
        }
        co_return co_await real_.read(std::move(key));
    }
    QCoro::Task<> write(QString key, SecureBytes value) override
    {
        refuseFor(failWriteOf, key);
        co_await real_.write(std::move(key), std::move(value));
    }
    QCoro::Task<> remove(QString key) override
    {
        refuseFor(failRemoveOf, key);
        co_await real_.remove(std::move(key));
    }

private:
    static void refuseFor(const QString& failing, const QString& key)
    {
        if (key == failing) {
            throw SecureKeyStoreException(QStringLiteral("injected keyring failure"), 0);
        }
    }
    SecureKeyStore& real_;
};

class VaultPinRecordFaultsKeyring : public ::testing::Test {
protected:
    testing::TempFolder folder;
    KeychainSecureKeyStore keyring;
    FaultInjectingKeyStore faults{keyring};
    testing::ScriptedRandom random{0xfa17};
    std::unique_ptr<VaultRepository> vault;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
            qEnvironmentVariable("VELMORA_SESSION_KEYRING") != QStringLiteral("1")) {
            GTEST_SKIP() << "needs gnome-keyring through scripts/with-session-keyring (ctest runs it so)";
        }
        for (const QString& key : {deviceKey, pendingKey, backupKey}) {
            testing::run(keyring.remove(key));
        }
        vault = start();
        testing::run(vault->createPin(testing::securePin(oldPin)));
    }

    // The repository a start of the application makes: over the faulty client, or the keyring alone.
    std::unique_ptr<VaultRepository> start(bool withFaults = true)
    {
        SecureKeyStore& keys = withFaults ? static_cast<SecureKeyStore&>(faults) : keyring;
        return std::make_unique<VaultRepository>(folder.path() + QStringLiteral("/vault"),
                                                 VaultRepository::Dependencies{std::make_shared<KeychainVaultSecretStore>(keys), {}, {}});
    }
    std::optional<QString> stored(const QString& key) { return testing::textOf(testing::run(keyring.read(key))); }
    VaultUnlockStatus unlockStatus(VaultRepository& repository, const QString& pin) { return testing::run(repository.unlock(testing::securePin(pin))).status; }
};

TEST_F(VaultPinRecordFaultsKeyring, ACommitStoppedAfterItsDeviceWriteIsFinishedByTheNextStart)
{
    const VaultPreparedPinChange prepared = testing::run(vault->preparePinChange(testing::securePin(oldPin), always, testing::securePin(newPin)));
    // The keyring refuses to delete the pending change: the commit stops between its two steps.
    faults.failRemoveOf = pendingKey;
    failureOfTask<VaultStorageException>(vault->commitPinChange(prepared, always));
    EXPECT_EQ(stored(deviceKey), testing::textOf(prepared.newRecord.toJson()));
    EXPECT_EQ(stored(pendingKey), testing::textOf(prepared.pendingJson));
    faults.clear();

    std::unique_ptr<VaultRepository> next = start(false);
    ASSERT_EQ(unlockStatus(*next, newPin), VaultUnlockStatus::success);
    const std::optional<VaultPreparedPinChange> pending = testing::run(next->loadPendingPinChange());
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->newRecord, prepared.newRecord);
    testing::run(next->commitPinChange(*pending, always));
    EXPECT_EQ(stored(pendingKey), std::nullopt);
    next->lock();
    EXPECT_EQ(unlockStatus(*next, oldPin), VaultUnlockStatus::wrongPin);
    EXPECT_EQ(unlockStatus(*next, newPin), VaultUnlockStatus::success);
}

TEST_F(VaultPinRecordFaultsKeyring, ARefreshOvertakenByTheScreensUnlockLeavesTheOldRecordWhole)
{
    const QString vaultId = vault->vaultId();
    const DeviceRecord accountRecord = testing::run(detail::VaultKeyScheme::newDeviceRecord(
        random.source(), testing::securePin(newPin), vaultId, testing::run(vault->exportMasterKeyForBiometricEnrollment()), false, std::nullopt, std::nullopt));
    const QString account = PortablePinRecord::fromDeviceRecord(accountRecord).toJson();
    const VelmoraVaultBinding binding({.projectOrigin = origin, .ownerUserId = owner, .vaultId = vaultId, .allowLegacyMigration = true});
    vault->lock();
    const QString before = stored(deviceKey).value();

    // The screen starts an unlock with the old PIN at each keyring step in turn; the unlock waits
    // for the refresh, which must stop and leave the record the unlock reads as it was.
    for (const char* stop : {"write account PIN backup", "write device record", "device record written"}) {
        SCOPED_TRACE(stop);
        testing::run(keyring.remove(backupKey));
        std::optional<QCoro::Task<VaultUnlockResult>> screenUnlock;
        vault->setKeyringStepHook([&](const char* step) {
            if (qstrcmp(step, stop) == 0 && !screenUnlock) {
                screenUnlock.emplace(vault->unlock(testing::securePin(oldPin)));
            }
        });
        const auto stillActive = [&screenUnlock] { return !screenUnlock.has_value(); };
        EXPECT_EQ(errorTextOf(vault->refreshAccountPinRecordWhileLocked(binding, stillActive, owner, account, origin)),
                  QStringLiteral("The locked Vault session changed."));
        vault->setKeyringStepHook({});
        ASSERT_TRUE(screenUnlock);
        EXPECT_EQ(testing::run(std::move(*screenUnlock)).status, VaultUnlockStatus::success);
        EXPECT_EQ(stored(deviceKey), before);
        vault->lock();
    }

    // Left alone, the refresh replaces the whole record: only the account's PIN opens the vault.
    testing::run(vault->refreshAccountPinRecordWhileLocked(binding, always, owner, account, origin));
    EXPECT_EQ(PortablePinRecord::fromDeviceRecord(DeviceRecord::fromJson(stored(deviceKey).value().toUtf8())).toJson(), account);
    EXPECT_EQ(stored(backupKey), before);
    EXPECT_EQ(unlockStatus(*vault, oldPin), VaultUnlockStatus::wrongPin);
    EXPECT_EQ(unlockStatus(*vault, newPin), VaultUnlockStatus::success);
}

TEST_F(VaultPinRecordFaultsKeyring, AWriteThatReadsBackWrongIsUndoneAndAFailedUndoLocksTheVault)
{
    const QString before = stored(deviceKey).value();
    const VaultPreparedPinChange prepared = testing::run(vault->preparePinChange(testing::securePin(oldPin), always, testing::securePin(newPin)));
    // The keyring takes the new record and answers its read-back with another text.
    vault->setKeyringStepHook([this](const char* step) {
        if (qstrcmp(step, "write device record") == 0) {
            faults.lieOnReadOf = deviceKey;
        } else if (qstrcmp(step, "restore device record") == 0) {
            faults.lieOnReadOf.clear();
        }
    });
    EXPECT_EQ(failureOfTask<VaultStorageException>(vault->commitPinChange(prepared, always)).cause(), VaultStorageException::Cause::verificationFailed);
    EXPECT_EQ(stored(deviceKey), before);
    EXPECT_EQ(stored(pendingKey), testing::textOf(prepared.pendingJson));
    EXPECT_TRUE(vault->isUnlocked());

    // Now the undo is refused too: nobody can tell which PIN opens the vault, so it locks.
    vault->setKeyringStepHook([this](const char* step) {
        if (qstrcmp(step, "write device record") == 0) {
            faults.lieOnReadOf = deviceKey;
        } else if (qstrcmp(step, "restore device record") == 0) {
            faults.failWriteOf = deviceKey;
        }
    });
    failureOfTask<VaultStorageException>(vault->commitPinChange(prepared, always));
    EXPECT_FALSE(vault->isUnlocked());
    vault->setKeyringStepHook({});
    faults.clear();

    // The new record stayed in the keyring with its change pending: the next start finishes it.
    EXPECT_EQ(stored(deviceKey), testing::textOf(prepared.newRecord.toJson()));
    std::unique_ptr<VaultRepository> next = start(false);
    ASSERT_EQ(unlockStatus(*next, newPin), VaultUnlockStatus::success);
    const std::optional<VaultPreparedPinChange> pending = testing::run(next->loadPendingPinChange());
    ASSERT_TRUE(pending);
    testing::run(next->commitPinChange(*pending, always));
    EXPECT_EQ(stored(pendingKey), std::nullopt);
}

} // namespace
} // namespace app
