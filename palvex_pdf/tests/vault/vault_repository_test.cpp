// Guards the vault's lifecycle: creating a vault only where none exists, the PIN lock-out that
// counts every wrong PIN before answering, unlocks that a lock overtakes, and the master key
// wiped when the vault locks.
#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "vault/vault_test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace app {
namespace {

using detail::DeviceRecord;

// Runs the task and gives back the message of a StateError, or nothing when the task succeeds.
// Exceptions of another type pass through and fail the test, so a wrong kind of error isn't
// mistaken for none.
template <typename T> std::optional<QString> stateErrorOf(QCoro::Task<T> task)
{
    try {
        (void)testing::run(std::move(task));
    } catch (const StateError& e) {
        return e.message();
    }
    return std::nullopt;
}

// No vault exists when a test begins; each test creates its own, since some of them are about the
// creation itself. The world is declared first because the initialiser of vault uses it.
class VaultRepositoryTest : public ::testing::Test {
protected:
    testing::VaultWorld world;
    std::unique_ptr<VaultRepository> vault = world.repository();

    DeviceRecord storedRecord() { return DeviceRecord::fromJson(world.keys.items.value(QString::fromLatin1(VaultSecretStore::deviceKey)).toUtf8()); }
    VaultUnlockResult unlock(const char* pin) { return testing::run(vault->unlock(testing::securePin(QString::fromLatin1(pin)))); }
};

TEST_F(VaultRepositoryTest, CreatePinLeavesAnEmptyUnlockedVaultAndRefusesASecond)
{
    testing::run(vault->createPin(testing::securePin(QStringLiteral("123456"))));
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_FALSE(vault->needsRestore());
    EXPECT_EQ(vault->vaultId().size(), 32);
    EXPECT_EQ(testing::run(vault->configuredVaultId()), vault->vaultId());
    EXPECT_EQ(testing::run(vault->configuredPinFormat()), VaultPinFormat::digits6);
    EXPECT_TRUE(QFileInfo::exists(world.root() + QStringLiteral("/manifest.v1.aead")));
    EXPECT_TRUE(QFileInfo(world.root() + QStringLiteral("/documents")).isDir());
    // The PIN offered here has a valid format, so the refusal can only come from the vault that
    // exists.
    EXPECT_EQ(stateErrorOf(vault->createPin(testing::securePin(QStringLiteral("1234")))), QStringLiteral("Ya existe una Bóveda en este dispositivo."));

    // Locking and unlocking again shows that the manifest written at creation can be read back
    // with the key from the keyring.
    vault->lock();
    EXPECT_EQ(unlock("123456").status, VaultUnlockStatus::success);
    EXPECT_FALSE(vault->needsRestore());
}

TEST_F(VaultRepositoryTest, AStrayFileInTheVaultFolderRefusesCreation)
{
    // The file sits one folder down and has none of the vault's own names, and it still blocks the
    // creation.
    QDir().mkpath(world.root() + QStringLiteral("/old"));
    testing::writeFile(world.root() + QStringLiteral("/old/leftover"), "x");
    EXPECT_EQ(stateErrorOf(vault->createPin(testing::securePin(QStringLiteral("1234")))), QStringLiteral("Ya existe una Bóveda en este dispositivo."));
    EXPECT_TRUE(world.keys.items.isEmpty());
    // Creation looks at the folder and finds something there, while unlock finds no vault to open,
    // as the keyring is empty. Hence two opposite messages for the same state.
    EXPECT_EQ(stateErrorOf(vault->unlock(testing::securePin(QStringLiteral("1234")))), QStringLiteral("Todavía no hay una Bóveda."));
}

TEST_F(VaultRepositoryTest, WrongPinsLockOutAndAreStoredBeforeTheAnswer)
{
    testing::run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
    vault->lock();
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(unlock("0000"), (VaultUnlockResult{VaultUnlockStatus::wrongPin, {}}));
        // Read from the keyring right after each answer, so a count kept only in memory would fail
        // here.
        EXPECT_EQ(storedRecord().failures, n);
    }
    const VaultUnlockResult fifth = unlock("0000");
    ASSERT_EQ(fifth.status, VaultUnlockStatus::lockedUntil);
    // Thirty seconds in microseconds, counted from the world's clock, which moves only when the
    // test advances it.
    EXPECT_EQ(fifth.lockedUntil->microsecondsSinceEpoch(), world.now.microsecondsSinceEpoch() + 30'000'000);

    world.advanceSeconds(10);
    // Ten seconds in, the right PIN gets the very same result, end time included: the attempt
    // neither opens the vault nor extends the lock-out, and the counter stays at 5.
    EXPECT_EQ(unlock("1234"), fifth);
    EXPECT_FALSE(vault->isUnlocked());
    EXPECT_EQ(storedRecord().failures, 5);

    // 10 + 21 = 31 seconds, just past the end. The counter was not reset by the waiting, so one
    // more wrong PIN locks again at once, now for 120 seconds.
    world.advanceSeconds(21);
    const VaultUnlockResult sixth = unlock("0000");
    ASSERT_EQ(sixth.status, VaultUnlockStatus::lockedUntil);
    EXPECT_EQ(sixth.lockedUntil->microsecondsSinceEpoch(), world.now.microsecondsSinceEpoch() + 120'000'000);
}

TEST_F(VaultRepositoryTest, TheRightPinAfterFourWrongOnesResetsTheCounter)
{
    testing::run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
    vault->lock();
    // Four is the highest count without a lock-out; a fifth wrong PIN would make the right one
    // wait.
    for (int n = 0; n < 4; ++n) {
        (void)unlock("9999");
    }
    EXPECT_EQ(unlock("1234").status, VaultUnlockStatus::success);
    EXPECT_EQ(storedRecord().failures, 0);
    EXPECT_FALSE(storedRecord().lockedUntil);
}

TEST_F(VaultRepositoryTest, TheKeyUnlocksDuringALockOutAndClearsIt)
{
    testing::run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
    // Has to be exported before the lock, because a locked vault refuses to hand out its key.
    SecureBytes key = testing::run(vault->exportMasterKeyForBiometricEnrollment());
    vault->lock();
    for (int n = 0; n < 5; ++n) {
        (void)unlock("9999");
    }
    ASSERT_TRUE(storedRecord().lockedUntil);
    testing::run(vault->unlockWithBiometricKey(key.clone()));
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_EQ(storedRecord().failures, 0);
    EXPECT_FALSE(storedRecord().lockedUntil);

    vault->lock();
    SecureBytes wrong = key.clone();
    // One flipped bit in the last of the 32 bytes keeps the length right, so only a check of the
    // key itself can refuse it. The key of 31 bytes below covers the wrong length.
    wrong[31] ^= 1;
    EXPECT_THROW(testing::run(vault->unlockWithBiometricKey(std::move(wrong))), VaultCorruptException);
    EXPECT_THROW(testing::run(vault->unlockWithBiometricKey(SecureBytes(31))), VaultCorruptException);
    EXPECT_FALSE(vault->isUnlocked());
}

TEST_F(VaultRepositoryTest, ALockDuringUnlockWinsEvenAfterTheCounterWasReset)
{
    testing::run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
    vault->lock();
    (void)unlock("9999");
    // Locks at every keyring step, so the lock falls inside the running unlock rather than before
    // or after it.
    vault->setKeyringStepHook([this](const char*) { vault->lock(); });
    EXPECT_EQ(stateErrorOf(vault->unlock(testing::securePin(QStringLiteral("1234")))), QStringLiteral("La Bóveda se bloqueó durante el acceso."));
    EXPECT_FALSE(vault->isUnlocked());
    // The one failure counted before is cleared although the unlock is refused: the PIN was right,
    // and the reset was already stored when the lock won.
    EXPECT_EQ(storedRecord().failures, 0);
}

TEST_F(VaultRepositoryTest, QueuedUnlocksRunInTurnAndTheSecondSucceedsAtOnce)
{
    testing::run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
    vault->lock();
    // Drops the reads made by the creation, so that the count below covers the two unlocks alone.
    world.keys.log.clear();
    // Both calls are made before either is waited for, so the second is queued behind the first
    // and finds the vault already open.
    auto first = vault->unlock(testing::securePin(QStringLiteral("1234")));
    auto second = vault->unlock(testing::securePin(QStringLiteral("1234")));
    EXPECT_EQ(testing::run(std::move(first)).status, VaultUnlockStatus::success);
    EXPECT_EQ(testing::run(std::move(second)).status, VaultUnlockStatus::success);
    EXPECT_EQ(world.keys.log.count(QStringLiteral("read pdf_velmora.vault.device.v1")), 2) << "one read and one read-back, both by the first unlock";
}

TEST_F(VaultRepositoryTest, PinFormatsAreCheckedBeforeAnythingIsCounted)
{
    testing::run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
    vault->lock();
    // Three wrong lengths, letters at a length meant for digits, and eight characters with a
    // hyphen among them.
    for (const char* pin : {"123", "12345", "1234567", "abcd", "abc-efgh"}) {
        SCOPED_TRACE(pin);
        EXPECT_THROW(unlock(pin), FormatException);
    }
    EXPECT_EQ(storedRecord().failures, 0);
    // Unlock accepts the format of eight letters and counts the attempt as a wrong PIN, but a new
    // PIN of eight characters needs both letters and digits, as the checks below show.
    EXPECT_EQ(unlock("abcdefgh").status, VaultUnlockStatus::wrongPin);
    EXPECT_FALSE(VaultRepository::isValidNewPin("abcdefgh"));
    EXPECT_TRUE(VaultRepository::isValidNewPin("abcDEF12"));
    EXPECT_TRUE(VaultRepository::isValidNewPin("1234"));
    EXPECT_TRUE(VaultRepository::isValidNewPin("123456"));
    EXPECT_FALSE(VaultRepository::isValidNewPin("12345678"));
}

TEST_F(VaultRepositoryTest, LockWipesTheMasterKeyAndForgetsTheVault)
{
    testing::run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
    std::vector<std::vector<std::uint8_t>> wiped;
    // The bytes are copied during the call, since the span only points into the key's memory.
    // Being set after the creation, the observer sees just the wipe made by the lock.
    vault->setWipeObserver([&wiped](std::span<const std::uint8_t> bytes) { wiped.emplace_back(bytes.begin(), bytes.end()); });
    int notifications = 0;
    QObject::connect(vault.get(), &VaultRepository::changed, [&notifications] { ++notifications; });
    vault->lock();
    ASSERT_EQ(wiped.size(), 1U);
    // The observer runs after the zeroing, so it receives 32 zero bytes and never the key.
    EXPECT_EQ(wiped.front(), std::vector<std::uint8_t>(32, 0));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(stateErrorOf(vault->exportMasterKeyForBiometricEnrollment()), QStringLiteral("La Bóveda está bloqueada."));
    EXPECT_THROW((void)vault->vaultId(), StateError);
}

TEST_F(VaultRepositoryTest, AnUnboundVaultWithoutManifestMayContinueWithItsLocalCopy)
{
    testing::run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
    vault->lock();
    QFile::remove(world.root() + QStringLiteral("/manifest.v1.aead"));
    // The PIN is checked against the keyring record alone, so the unlock succeeds without a
    // manifest and the loss shows up in needsRestore.
    EXPECT_EQ(unlock("1234").status, VaultUnlockStatus::success);
    EXPECT_TRUE(vault->needsRestore());
    ASSERT_TRUE(vault->canContinueWithLocalCopy());
    testing::run(vault->continueWithLocalCopy());
    EXPECT_FALSE(vault->needsRestore());
    EXPECT_TRUE(QFileInfo::exists(world.root() + QStringLiteral("/manifest.v1.aead")));

    // Bound to an account, the vault must be restored from its cloud copy instead.
    vault->lock();
    // Edited while the vault is locked, so the next unlock reads the changed record from the
    // keyring.
    DeviceRecord bound = storedRecord();
    bound.pairedInstanceUrl = QStringLiteral("https://cloud.example.org");
    bound.pairedUserId = QStringLiteral("ana");
    world.keys.items.insert(QString::fromLatin1(VaultSecretStore::deviceKey), testing::textOf(bound.toJson()));
    QFile::remove(world.root() + QStringLiteral("/manifest.v1.aead"));
    // The backup goes too, so that no copy of the manifest is left to open the vault with.
    QFile::remove(world.root() + QStringLiteral("/manifest.v1.aead.bak"));
    EXPECT_EQ(unlock("1234").status, VaultUnlockStatus::success);
    EXPECT_FALSE(vault->canContinueWithLocalCopy());
    EXPECT_THROW(testing::run(vault->continueWithLocalCopy()), VaultRestoreRequiredException);
}

TEST(VaultRepositoryWithoutKeyring, UnlockSaysTheKeyringIsUnavailableAndStaysLocked)
{
    // Declared first, so it is destroyed last and holds for the whole life of the key store and
    // the repository.
    const testing::ScopedNoSessionBus noBus;
    testing::TempFolder folder;
    KeychainSecureKeyStore keys(QStringLiteral("pdf_velmora.test.nobus"));
    VaultRepository vault(folder.path(), {std::make_shared<KeychainVaultSecretStore>(keys), {}, {}});
    try {
        (void)testing::run(vault.unlock(testing::securePin(QStringLiteral("1234"))));
        // Reached only when unlock returns at all; even a wrong PIN answer would be a failure
        // here, since the keyring could not be asked.
        ADD_FAILURE() << "unlocked without a keyring";
    } catch (const VaultStorageException& e) {
        EXPECT_TRUE(e.keyringUnavailable());
    }
    EXPECT_FALSE(vault.isUnlocked());
}

} // namespace
} // namespace app
