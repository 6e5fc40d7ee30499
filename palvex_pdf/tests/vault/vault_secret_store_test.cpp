// Guards the vault's keyring slots: the slot contract, the read-back that catches a keyring
// storing something else, and the "no keyring" cause that lets the vault screen tell the user
// to start or unlock one.
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "vault/secret_store_contract.h"
#include "vault/vault_test_support.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(KeychainVaultSecretStore, KeepsTheSlotContractInMemory)
{
    testing::FakeSecureKeyStore keys;
    KeychainVaultSecretStore store(keys);
    testing::expectVaultSecretStoreContract(store);
    // The stored name is spelled out instead of taken from a constant, so changing it fails here;
    // a record kept under the old name would not be found under a new one.
    EXPECT_TRUE(keys.items.contains(QStringLiteral("pdf_velmora.vault.device.pre_account_merge.v1")));
}

TEST(KeychainVaultSecretStore, AReadBackThatDiffersAndKeyringErrorsAreStorageFailures)
{
    testing::FakeSecureKeyStore keys;
    KeychainVaultSecretStore store(keys);
    // The write itself goes through; only reading the device slot back gives "altered" instead of
    // "record". That mismatch has to surface as verificationFailed, not as a finished write.
    keys.readOverrides.insert(QString::fromLatin1(VaultSecretStore::deviceKey), QStringLiteral("altered"));
    try {
        testing::run(store.write(SecureBytes(QByteArrayView("record"))));
        FAIL();
    } catch (const VaultStorageException& e) {
        EXPECT_EQ(e.cause(), VaultStorageException::Cause::verificationFailed);
        EXPECT_EQ(e.message(), QStringLiteral("No se pudo acceder a la Bóveda segura del dispositivo."));
    }
    // One fault at a time: the override goes first and each flag is reset before the next is set,
    // so each throw below belongs to the operation it names.
    keys.readOverrides.clear();
    keys.failWrites = true;
    EXPECT_THROW(testing::run(store.writePendingPinChange(SecureBytes(QByteArrayView("x")))), VaultStorageException);
    keys.failWrites = false;
    keys.failReads = true;
    EXPECT_THROW(testing::run(store.read()), VaultStorageException);
    keys.failReads = false;
    keys.failRemoves = true;
    EXPECT_THROW(testing::run(store.remove()), VaultStorageException);
}

TEST(KeychainVaultSecretStore, WithoutASessionBusEveryOperationSaysTheKeyringIsUnavailable)
{
    // Built before the key store and destroyed after both stores, since locals go in reverse
    // order, so the bus stays hidden for their whole life.
    const testing::ScopedNoSessionBus noBus;
    KeychainSecureKeyStore keys(QStringLiteral("pdf_velmora.test.nobus"));
    KeychainVaultSecretStore store(keys);
    const auto expectUnavailable = [](QCoro::Task<> operation) {
        try {
            testing::run(std::move(operation));
            ADD_FAILURE() << "the operation succeeded without a keyring";
        } catch (const VaultStorageException& e) {
            EXPECT_TRUE(e.keyringUnavailable());
        }
    };
    // read() yields a value while expectUnavailable takes a Task<>, so this coroutine awaits the
    // read and drops its result. It keeps only a reference to the store, which outlives the call.
    const auto readDevice = [](VaultSecretStore& s) -> QCoro::Task<> { (void)co_await s.read(); };
    expectUnavailable(readDevice(store));
    expectUnavailable(store.write(SecureBytes(QByteArrayView("x"))));
    expectUnavailable(store.remove());
    expectUnavailable(store.deletePendingPinChange());
}

} // namespace
} // namespace app
