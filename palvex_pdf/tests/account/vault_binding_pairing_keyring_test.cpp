// Guards the vault's binding and pairing items against the real Secret Service: the binding the
// store writes is what a second client (secret-tool) reads under the application's service, and a
// pairing item another client stored is read back as the same 32 bytes.
#include "palvex_pdf/account/keychain_secure_key_store.h"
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

TEST(VaultBindingPairingKeyring, ItemsRoundTripThroughGnomeKeyringAndSecretTool)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty()) {
        GTEST_SKIP() << "gnome-keyring and secret-tool are needed (scripts/install-deps installs them)";
    }
    ASSERT_EQ(qEnvironmentVariable("VELMORA_SESSION_KEYRING"), QStringLiteral("1")) << "run through scripts/with-session-keyring (ctest does)";
    // The run has a keyring of its own, so the application's real service name is safe to use.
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

} // namespace
} // namespace app
