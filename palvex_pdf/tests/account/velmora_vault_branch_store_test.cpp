// Guards the keyring item of the account vault branch: 32 bytes in standard base64 under a key
// of the project and the user, anything else stored reads as a failure rather than as nothing,
// a wrong-sized branch is refused before the keyring is touched, and every keyring failure
// becomes the store's own error.
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/velmora_vault_branch_store.h"
#include "palvex_pdf/core/sha256.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::failureOfTask;

const QString user = QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f");

SecureBytes bytesOf(std::size_t size, std::uint8_t value) { return SecureBytes(QByteArray(static_cast<qsizetype>(size), static_cast<char>(value))); }

TEST(SecureVelmoraVaultBranchStore, KeepsThirtyTwoBytesUnderTheProjectAndUserKey)
{
    testing::FakeSecureKeyStore keys;
    SecureVelmoraVaultBranchStore store(QStringLiteral("https://Project.Example.Test/"), keys);
    const QString key = QStringLiteral("pdf_velmora.vault_account_branch.v1.") + Sha256::hexOf("https://project.example.test") + QLatin1Char('.') + user;
    EXPECT_EQ(store.key(user), key);
    EXPECT_EQ(testing::run(store.read(user)), std::nullopt);

    testing::run(store.write(user, bytesOf(32, 0xab)));
    EXPECT_EQ(keys.items.value(key), QString::fromLatin1(QByteArray(32, '\xab').toBase64()));
    EXPECT_EQ(keys.items.value(key).size(), 44);
    EXPECT_EQ(testing::run(store.read(user)), bytesOf(32, 0xab));

    // Another host or port is another project: its items never meet this one's.
    for (const char* other : {"https://other.example.test", "https://project.example.test:8443"}) {
        SecureVelmoraVaultBranchStore elsewhere(QString::fromLatin1(other), keys);
        EXPECT_NE(elsewhere.key(user), key) << other;
        EXPECT_EQ(testing::run(elsewhere.read(user)), std::nullopt) << other;
    }
    testing::run(store.remove(user));
    EXPECT_FALSE(keys.items.contains(key));
}

TEST(SecureVelmoraVaultBranchStore, AnythingButABranchAndEveryKeyringFailureIsTheStoresError)
{
    testing::FakeSecureKeyStore keys;
    SecureVelmoraVaultBranchStore store(QStringLiteral("https://project.example.test"), keys);
    const struct {
        const char* name;
        QString stored;
    } values[] = {
        {"31 bytes", QString::fromLatin1(QByteArray(31, 'x').toBase64())},
        {"33 bytes", QString::fromLatin1(QByteArray(33, 'x').toBase64())},
        {"not base64", QStringLiteral("not base64 at all, not base64 at all, abcd!")},
        {"base64url", QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding))},
        {"empty", QString()},
    };
    for (const auto& c : values) {
        keys.items.insert(store.key(user), c.stored);
        failureOfTask<VelmoraVaultBranchStoreException>(store.read(user));
    }

    // A branch of another size is refused before the keyring sees it.
    keys.items.clear();
    keys.log.clear();
    failureOfTask<VelmoraVaultBranchStoreException>(store.write(user, bytesOf(16, 1)));
    EXPECT_TRUE(keys.items.isEmpty());
    EXPECT_TRUE(keys.log.isEmpty());

    keys.failReads = true;
    failureOfTask<VelmoraVaultBranchStoreException>(store.read(user));
    keys.missing = true;
    failureOfTask<VelmoraVaultBranchStoreException>(store.read(user));
    keys.failWrites = true;
    failureOfTask<VelmoraVaultBranchStoreException>(store.write(user, bytesOf(32, 2)));
    keys.failRemoves = true;
    failureOfTask<VelmoraVaultBranchStoreException>(store.remove(user));
}

} // namespace
} // namespace app
