// Guards the joining of a local vault to the account's vault against kills, on the real keyring:
// ended at any step, the next unlock opens either the local vault (its id and store) or the
// migrated one (the account's id, a new store, nothing to restore), never a blocked vault, and the
// retry (the whole migration, or the adoption of the account's PIN record) then completes.
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "support/test_support.h"
#include "vault/crash_child_runner.h"
#include "vault/secure_pin.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(VaultMigrationCrashKeyring, AMigrationKilledAtAnyPointOpensTheLocalOrTheMigratedVaultAndARetryCompletes)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
        qEnvironmentVariable("VELMORA_SESSION_KEYRING") != QStringLiteral("1")) {
        GTEST_SKIP() << "needs gnome-keyring through scripts/with-session-keyring (ctest runs it so)";
    }
    const QString localPin = QStringLiteral("2468");
    const QString accountPin = QStringLiteral("135790");
    const QString owner = QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f");
    const QString origin = QStringLiteral("https://abcd.supabase.co");
    const QByteArray pdf("%PDF-1.7\n% migrado\n");
    testing::TempFolder folder;
    const QString root = folder.path() + QStringLiteral("/vault");
    const QString pristine = folder.path() + QStringLiteral("/pristine");

    // The account's vault, made by another device: only its PIN record reaches this one.
    testing::FakeSecureKeyStore accountKeys;
    VaultRepository accountVault(folder.path() + QStringLiteral("/account"), {std::make_shared<KeychainVaultSecretStore>(accountKeys), {}, {}});
    testing::run(accountVault.createPin(testing::securePin(accountPin)));
    const QString accountId = accountVault.vaultId();
    const QString record = testing::run(accountVault.exportPortablePinRecord());
    const QString recordFile = folder.path() + QStringLiteral("/record.json");
    testing::writeFile(recordFile, record.toUtf8());

    KeychainVaultSecretStore secrets;
    KeychainSecureKeyStore& keyring = KeychainSecureKeyStore::shared();
    const auto clearBackups = [&] {
        testing::run(keyring.remove(QString::fromLatin1(VaultSecretStore::accountMergeBackupKey)));
        testing::run(keyring.remove(QString::fromLatin1(VaultSecretStore::accountPinBackupKey)));
    };
    testing::run(secrets.remove());
    clearBackups();
    QString localId;
    QString documentId;
    {
        VaultRepository local(root);
        testing::run(local.createPin(testing::securePin(localPin)));
        localId = local.vaultId();
        documentId = testing::run(local.importPdfBytes(SecureBytes(pdf), std::nullopt, QStringLiteral("contrato"))).id;
    }
    testing::copyFolder(root, pristine);
    const SecureBytes localDevice = testing::run(secrets.read()).value();
    const auto reset = [&] {
        testing::copyFolder(pristine, root);
        testing::run(secrets.write(localDevice.clone()));
        clearBackups();
    };
    const QStringList arguments{QStringLiteral("migrate"), root, localPin, recordFile, accountId, accountPin, owner, origin};

    reset();
    const int points = testing::runCrashChild(arguments, 0).points;
    // Reading, re-sealing and writing, the source copy, the merge backup, ".next", the commit and the adoption.
    ASSERT_GE(points, 12);
    bool sawLocal = false;
    bool sawMigrated = false;
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE(point);
        reset();
        ASSERT_TRUE(testing::runCrashChild(arguments, point).killed);
        VaultRepository vault(root);
        VaultUnlockStatus status = testing::run(vault.unlock(testing::securePin(localPin))).status;
        if (status == VaultUnlockStatus::wrongPin) {
            // Killed after the adoption wrote the account's PIN.
            status = testing::run(vault.unlock(testing::securePin(accountPin))).status;
        }
        ASSERT_EQ(status, VaultUnlockStatus::success);
        EXPECT_FALSE(vault.needsRestore());
        ASSERT_EQ(vault.documents().size(), 1);
        if (vault.vaultId() == localId) {
            sawLocal = true;
            testing::run(vault.migrateLocalVaultFromAccountRecord(testing::securePin(localPin), accountId, testing::securePin(accountPin), owner, record, origin));
        } else {
            sawMigrated = true;
            ASSERT_EQ(vault.vaultId(), accountId);
            EXPECT_TRUE(vault.joinedFromPairing());
            testing::run(vault.adoptAccountPinRecord(record));
        }
        const detail::DeviceRecord device = detail::DeviceRecord::fromJson(testing::run(secrets.read()).value().view());
        EXPECT_TRUE(device.documentStore.startsWith(QStringLiteral("documents-v2-")));
        vault.lock();
        ASSERT_EQ(testing::run(vault.unlock(testing::securePin(accountPin))).status, VaultUnlockStatus::success);
        EXPECT_EQ(vault.vaultId(), accountId);
        EXPECT_FALSE(vault.needsRestore());
        EXPECT_EQ(testing::run(vault.readPdf(documentId)).view(), QByteArrayView(pdf));
    }
    EXPECT_TRUE(sawLocal);
    EXPECT_TRUE(sawMigrated);
    testing::run(secrets.remove());
    clearBackups();
}

} // namespace
} // namespace app
