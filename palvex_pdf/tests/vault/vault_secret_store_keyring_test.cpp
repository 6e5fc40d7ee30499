// Guards the vault's slots against the real Secret Service: what the vault writes must be what
// the keyring holds under the application's service (checked with secret-tool, a second client).
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "vault/secret_store_contract.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace app {
namespace {

bool sessionKeyring()
{
    return !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() &&
           qEnvironmentVariable("VELMORA_SESSION_KEYRING") == QStringLiteral("1");
}

QString secretToolLookup(const QString& key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("pdf_velmora"), QStringLiteral("user"), key});
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

TEST(KeychainVaultSecretStoreKeyring, KeepsTheSlotContractInGnomeKeyring)
{
    if (!sessionKeyring()) {
        GTEST_SKIP() << "needs gnome-keyring through scripts/with-session-keyring (ctest runs it so)";
    }
    // The run has a keyring of its own, so the application's real service name is safe to use.
    KeychainVaultSecretStore store;
    testing::expectVaultSecretStoreContract(store);
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty()) {
        GTEST_SKIP() << "secret-tool is needed for the cross-check (scripts/install-deps installs it)";
    }
    testing::run(store.write(SecureBytes(QByteArrayView("{\"version\":1}"))));
    EXPECT_EQ(secretToolLookup(QString::fromLatin1(VaultSecretStore::deviceKey)), QStringLiteral("{\"version\":1}"));
    EXPECT_EQ(secretToolLookup(QString::fromLatin1(VaultSecretStore::accountPinBackupKey)), QStringLiteral("pin backup"));
}

} // namespace
} // namespace app
