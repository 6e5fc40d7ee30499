// Guards the reading of device-pairing branches: the item is found under the key every device
// computes from the project, user and vault, an item of another vault or of the wrong size is
// refused (its bytes wiped), and ids that break the rules never reach the key store.
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault_sync/pairing_vault_branch_store.h"
#include "palvex_pdf/vault_sync/vault_pairing_resume.h"
#include "support/test_support.h"
#include "vault_sync/account_vault_test_ids.h"
#include "vault/vault_test_support.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::accountOwner;
using testing::accountVault;

using testing::failureOfTask;
using testing::FakeSecureKeyStore;

const QString branchHex = QStringLiteral("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// The key as every device spells it, computed here from its definition.
QString itemKey(const char* origin)
{
    return QStringLiteral("pdf_velmora.vault_pairing_branch.v1.") + Sha256::hexOf(QByteArray(origin)) + QLatin1Char('.') + accountOwner + QLatin1Char('.') + accountVault;
}

QString itemOf(const QString& vault, const QByteArray& branch)
{
    return QStringLiteral(R"({"v":1,"vaultId":")") + vault + QStringLiteral(R"(","branch":")") + QString::fromLatin1(branch.toBase64()) + QStringLiteral("\"}");
}

struct PairingStoreTest : ::testing::Test {
    FakeSecureKeyStore keys;
    SecurePairingVaultBranchStore store{QStringLiteral("https://ABCD.Supabase.co/storage/v1"), keys};
    const QString key = itemKey("https://abcd.supabase.co");

    QString readError(const QString& item)
    {
        keys.items.insert(key, item);
        return failureOfTask<FormatException>(store.read(accountOwner, accountVault)).message();
    }
};

TEST_F(PairingStoreTest, ReadsTheBranchUnderTheKeyOfTheLowerCasedOrigin)
{
    EXPECT_EQ(testing::run(store.read(accountOwner, accountVault)), std::nullopt);
    EXPECT_EQ(keys.log, QStringList{QStringLiteral("read ") + key});

    keys.items.insert(key, itemOf(accountVault, QByteArray::fromHex(branchHex.toLatin1())));
    const std::optional<SecureBytes> branch = testing::run(store.read(accountOwner, accountVault));
    ASSERT_TRUE(branch);
    EXPECT_EQ(testing::hexOf(*branch), branchHex);

    // The default port names the same origin; another port another one.
    EXPECT_EQ(SecurePairingVaultBranchStore(QStringLiteral("https://abcd.supabase.co:443"), keys).keyPrefix(), store.keyPrefix());
    EXPECT_EQ(SecurePairingVaultBranchStore(QStringLiteral("https://abcd.supabase.co:8443/"), keys).keyPrefix(),
              QStringLiteral("pdf_velmora.vault_pairing_branch.v1.") + Sha256::hexOf("https://abcd.supabase.co:8443") + QLatin1Char('.'));
}

TEST_F(PairingStoreTest, ItemsThatDoNotFitAreRefusedWithTheirTexts)
{
    const QString foreign = QStringLiteral("Pairing branch belongs to another Vault.");
    const QString invalid = QStringLiteral("Invalid pairing branch.");
    const QByteArray bytes32(32, '\x5a');
    const QString b64 = QString::fromLatin1(bytes32.toBase64());
    const struct {
        const char* name;
        QString item;
        QString message;
    } cases[] = {
        {"another vault", itemOf(QStringLiteral("fedcba9876543210fedcba9876543210"), bytes32), foreign},
        {"upper-case vault", itemOf(accountVault.toUpper(), bytes32), foreign},
        {"a fourth key", QStringLiteral(R"({"v":1,"vaultId":")") + accountVault + QStringLiteral(R"(","branch":")") + b64 + QStringLiteral(R"(","x":0})"), foreign},
        {"version 2", QStringLiteral(R"({"v":2,"vaultId":")") + accountVault + QStringLiteral(R"(","branch":")") + b64 + QStringLiteral("\"}"), foreign},
        {"branch not text", QStringLiteral(R"({"v":1,"vaultId":")") + accountVault + QStringLiteral(R"(","branch":32})"), foreign},
        {"array", QStringLiteral("[1,2,3]"), foreign},
        // The decoded bytes live in a buffer that wipes itself when it is refused.
        {"31 bytes", itemOf(accountVault, QByteArray(31, '\x5a')), invalid},
        {"33 bytes", itemOf(accountVault, QByteArray(33, '\x5a')), invalid},
        {"bad base64", QStringLiteral(R"({"v":1,"vaultId":")") + accountVault + QStringLiteral(R"(","branch":"not base64!"})"), invalid},
        {"not JSON", QStringLiteral("{\"v\":1,"), invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readError(c.item), c.message) << c.name;
    }

    // A branch of the wrong size is zeroed before the refusal leaves the store.
    std::vector<std::vector<std::uint8_t>> wiped;
    store.setWipeObserver([&wiped](std::span<const std::uint8_t> bytes) { wiped.emplace_back(bytes.begin(), bytes.end()); });
    EXPECT_EQ(readError(itemOf(accountVault, QByteArray(31, '\x5a'))), invalid);
    ASSERT_EQ(wiped.size(), 1U);
    EXPECT_EQ(wiped.front(), std::vector<std::uint8_t>(31, 0));
}

TEST_F(PairingStoreTest, IdsThatBreakTheRulesNeverReachTheKeyStore)
{
    EXPECT_EQ(failureOfTask<FormatException>(store.read(accountOwner, accountVault.toUpper())).message(), QStringLiteral("Invalid pairing Vault."));
    EXPECT_EQ(failureOfTask<FormatException>(store.read(accountOwner, accountVault.left(31))).message(), QStringLiteral("Invalid pairing Vault."));
    EXPECT_EQ(failureOfTask<FormatException>(store.read(accountOwner.toUpper(), accountVault)).message(), QStringLiteral("Invalid pairing account."));
    EXPECT_EQ(failureOfTask<FormatException>(store.read(QStringLiteral("a1b2"), accountVault)).message(), QStringLiteral("Invalid pairing account."));
    EXPECT_TRUE(keys.log.isEmpty());
    // Failures of the key store reach the caller unchanged.
    keys.failReads = true;
    EXPECT_EQ(failureOfTask<StateError>(store.read(accountOwner, accountVault)).message(), QStringLiteral("keyring locked (read)"));
    EXPECT_THROW(SecurePairingVaultBranchStore(QStringLiteral("abcd.supabase.co"), keys), ArgumentError);
}

} // namespace
} // namespace app
