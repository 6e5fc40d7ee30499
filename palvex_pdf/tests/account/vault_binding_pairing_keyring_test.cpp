// Guards the vault's binding and pairing items and the account's vault branch against the real
// Secret Service: the binding the store writes is what a second client (secret-tool) reads under
// the application's service, a pairing item another client stored is read back as the same 32
// bytes, and the account branch is 44 base64 characters under the project's and user's key that
// reads back whole, reads as the store's error when another client left anything else, and is gone
// after its removal.
#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/account/velmora_vault_branch_store.h"
#include "palvex_pdf/vault_sync/pairing_vault_branch_store.h"
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"
#include "support/test_support.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace app {
namespace {

QString secretTool(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(30000);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The run has a keyring of its own (scripts/with-session-keyring), so the application's real
// service name is safe to use.
class VaultBindingPairingKeyring : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty()) {
            GTEST_SKIP() << "gnome-keyring and secret-tool are needed (scripts/install-deps installs them)";
        }
        ASSERT_EQ(qEnvironmentVariable("VELMORA_SESSION_KEYRING"), QStringLiteral("1")) << "run through scripts/with-session-keyring (ctest does)";
    }
};

TEST_F(VaultBindingPairingKeyring, ItemsRoundTripThroughGnomeKeyringAndSecretTool)
{
    KeychainSecureKeyStore keys;
    const QString service = QString::fromLatin1(KeychainSecureKeyStore::serviceName);
    const QString owner = QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f");
    const QString vaultId = QStringLiteral("0123456789abcdef0123456789abcdef");

    KeychainVelmoraVaultBindingStore bindings(keys);
    const VelmoraVaultBinding binding({.projectOrigin = QStringLiteral("https://abcd.supabase.co"), .ownerUserId = owner, .vaultId = vaultId,
                                       .allowLegacyMigration = true});
    testing::run(bindings.bind(binding));
    EXPECT_EQ(testing::run(bindings.load()), binding);
    EXPECT_EQ(secretTool({QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"),
                          QString::fromLatin1(KeychainVelmoraVaultBindingStore::bindingKey)}),
              binding.encode());

    // Another client stores the pairing item; the store finds it under the key it computes.
    SecurePairingVaultBranchStore pairing(QStringLiteral("https://abcd.supabase.co"), keys);
    const QString itemKey = pairing.keyPrefix() + owner + QLatin1Char('.') + vaultId;
    const QByteArray branch = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QString item = QStringLiteral(R"({"v":1,"vaultId":")") + vaultId + QStringLiteral(R"(","branch":")") + QString::fromLatin1(branch.toBase64()) +
                         QStringLiteral("\"}");
    secretTool({QStringLiteral("store"), QStringLiteral("--label=pairing"), QStringLiteral("server"), service, QStringLiteral("user"), itemKey,
                QStringLiteral("type"), QStringLiteral("plaintext")},
               item.toUtf8());
    const std::optional<SecureBytes> read = testing::run(pairing.read(owner, vaultId));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->view(), QByteArrayView(branch));
}

TEST_F(VaultBindingPairingKeyring, TheAccountBranchIsBase64UnderTheProjectAndUserKey)
{
    KeychainSecureKeyStore keys;
    const QString service = QString::fromLatin1(KeychainSecureKeyStore::serviceName);
    const QString user = QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f");
    SecureVelmoraVaultBranchStore store(QStringLiteral("https://abcd.supabase.co"), keys);
    SecureVelmoraVaultBranchStore otherPort(QStringLiteral("https://abcd.supabase.co:8443"), keys);
    // An absent item is no branch, not a failure of the keyring.
    EXPECT_EQ(testing::run(store.read(user)), std::nullopt);

    const QByteArray branch = QByteArray::fromHex("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
    testing::run(store.write(user, SecureBytes(branch)));
    const QStringList lookup{QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), store.key(user)};
    EXPECT_EQ(secretTool(lookup), QString::fromLatin1(branch.toBase64()));
    const std::optional<SecureBytes> read = testing::run(store.read(user));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->view(), QByteArrayView(branch));
    EXPECT_EQ(testing::run(otherPort.read(user)), std::nullopt);

    testing::run(store.remove(user));
    EXPECT_EQ(testing::run(store.read(user)), std::nullopt);
    // Removing what is not there is not a failure.
    testing::run(store.remove(user));

    // Another client leaves 31 bytes under the key: that is no branch, and no absence either.
    secretTool({QStringLiteral("store"), QStringLiteral("--label=branch"), QStringLiteral("server"), service, QStringLiteral("user"), store.key(user),
                QStringLiteral("type"), QStringLiteral("plaintext")},
               QByteArray(31, 'x').toBase64());
    testing::failureOfTask<VelmoraVaultBranchStoreException>(store.read(user));
}

} // namespace
} // namespace app
