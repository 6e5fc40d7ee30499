// Guards the two-phase PIN change: nothing but commit changes the device record, a wrong current
// PIN counts like a failed unlock (and a running lock-out is refused without deriving a key), a
// change is bound to the session that prepared it, a commit interrupted after its device write is
// finished by a second one, and a failed write puts the previous record back or locks the vault.
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "vault/vault_test_support.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using detail::DeviceRecord;
using testing::failureOfTask;

// The two PINs have different formats, four digits and eight mixed characters, so a change between
// them must also replace the format stored in the device record.
const QString oldPin = QStringLiteral("1234");
const QString newPin = QStringLiteral("Abcd1234");
const QString deviceKey = QString::fromLatin1(VaultSecretStore::deviceKey);
const QString pendingKey = QString::fromLatin1(VaultSecretStore::pendingPinChangeKey);

// Passed where prepare and commit ask whether the caller still wants the change. A test that wants
// the commit stopped passes a lambda that answers false instead.
bool always() { return true; }

// Every test starts with a vault created under oldPin and still unlocked. The keyring is the
// world's map of texts, so a test can read or replace a slot behind the repository's back.
class VaultPinChangeTest : public ::testing::Test {
protected:
    // Must stay above vault: members are initialised in declaration order, and the initialiser of
    // vault calls into world.
    testing::VaultWorld world;
    std::unique_ptr<VaultRepository> vault = world.repository();
    QStringList steps;

    void SetUp() override
    {
        testing::run(vault->createPin(testing::securePin(oldPin)));
        // Set only after createPin, so the steps of the creation are not recorded and the counts
        // below start at zero.
        vault->setKeyringStepHook([this](const char* step) { steps.append(QString::fromLatin1(step)); });
    }

    // Parses the keyring text anew on each call, so the assertions see what was stored and not
    // what the repository holds in memory.
    DeviceRecord storedRecord() { return DeviceRecord::fromJson(world.keys.items.value(deviceKey).toUtf8()); }
    VaultPreparedPinChange prepare(const QString& current = oldPin, const QString& next = newPin)
    {
        return testing::run(vault->preparePinChange(testing::securePin(current), always, testing::securePin(next)));
    }
    // Counts by step name in the list that the SetUp hook fills. A test that sets its own hook
    // replaces that one, and the count then stands still.
    qsizetype derivations() const { return steps.count(QStringLiteral("derive PIN key")); }
    // The lock comes first because an unlock of an open vault may succeed without looking at the
    // keyring; only after a lock does the answer depend on the PIN. It also ends the session, so a
    // change prepared before this call can no longer be committed or cancelled with the same
    // object.
    VaultUnlockStatus relockAndUnlock(const QString& pin)
    {
        vault->lock();
        return testing::run(vault->unlock(testing::securePin(pin))).status;
    }
};

TEST_F(VaultPinChangeTest, PrepareTouchesOnlyThePendingSlotAndCancelLeavesTheOldPin)
{
    // Kept as raw text rather than as a parsed record, so that even a difference in formatting
    // would show.
    const QString before = world.keys.items.value(deviceKey);
    const VaultPreparedPinChange prepared = prepare();
    EXPECT_EQ(world.keys.items.value(deviceKey), before);
    // The slot holds the device text exactly as it stood, and the new record, as strings.
    OrderedJson expected = OrderedJson::object();
    // OrderedJson writes its members in the order they are inserted, so these three lines also fix
    // the member order of the slot.
    expected["version"] = 1;
    expected["oldRecord"] = before.toStdString();
    expected["newRecord"] = testing::textOf(prepared.newRecord.toJson()).toStdString();
    EXPECT_EQ(world.keys.items.value(pendingKey), QString::fromUtf8(toJsonText(expected)));
    EXPECT_EQ(testing::textOf(prepared.pendingJson), world.keys.items.value(pendingKey));
    // The vault still runs on the old PIN here, so its own export has to match the previous record
    // that the change carries.
    EXPECT_EQ(prepared.previousPortableRecord(), testing::run(vault->exportPortablePinRecord()));

    testing::run(vault->cancelPreparedPinChange(prepared));
    EXPECT_FALSE(world.keys.items.contains(pendingKey));
    EXPECT_EQ(world.keys.items.value(deviceKey), before);
    // The text comparison has to stand before this attempt: a wrong PIN is counted in the device
    // record and so changes its text. The right PIN that follows sets the counter back.
    EXPECT_EQ(relockAndUnlock(newPin), VaultUnlockStatus::wrongPin);
    EXPECT_EQ(relockAndUnlock(oldPin), VaultUnlockStatus::success);
}

TEST_F(VaultPinChangeTest, CommitRewrapsTheSameKeyUnderTheNewPinOnly)
{
    const DeviceRecord before = storedRecord();
    const VaultPreparedPinChange prepared = prepare();
    int notified = 0;
    // Connected after the prepare, so the single notification expected belongs to the commit.
    QObject::connect(vault.get(), &VaultRepository::changed, [&notified] { ++notified; });
    testing::run(vault->commitPinChange(prepared, always));
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(world.keys.items.contains(pendingKey));

    const DeviceRecord after = storedRecord();
    EXPECT_EQ(after, prepared.newRecord);
    EXPECT_EQ(after.pinFormat, VaultPinFormat::alphanumeric8);
    // Salt, pepper and wrapped key are all new, while the digest of the master key and the vault
    // id stay. The same key is wrapped again, so whatever it encrypts remains readable after the
    // change.
    EXPECT_NE(after.salt, before.salt);
    EXPECT_NE(after.pepper, before.pepper);
    EXPECT_NE(after.wrappedKey, before.wrappedKey);
    EXPECT_EQ(after.masterKeyDigest, before.masterKeyDigest);
    EXPECT_EQ(after.vaultId, before.vaultId);
    EXPECT_EQ(relockAndUnlock(oldPin), VaultUnlockStatus::wrongPin);
    EXPECT_EQ(relockAndUnlock(newPin), VaultUnlockStatus::success);
    // The wrong PIN two lines up raised the counter to 1, so zero shows that the successful unlock
    // cleared it.
    EXPECT_EQ(storedRecord().failures, 0);
}

TEST_F(VaultPinChangeTest, APendingChangeBlocksAnotherAndIsFoundAgainAfterALock)
{
    const VaultPreparedPinChange prepared = prepare();
    // The refused second prepare must not overwrite the slot either; the load further down still
    // finds the text of the first one.
    failureOfTask<VaultPinChangePendingException>(vault->preparePinChange(testing::securePin(oldPin), always, testing::securePin(QStringLiteral("5678"))));

    // A lock ends the session the change was prepared in.
    EXPECT_EQ(relockAndUnlock(oldPin), VaultUnlockStatus::success);
    EXPECT_EQ(testing::errorTextOf(vault->commitPinChange(prepared)), QStringLiteral("The Vault session changed."));
    EXPECT_EQ(testing::errorTextOf(vault->cancelPreparedPinChange(prepared)), QStringLiteral("The Vault session changed."));
    // Loading ties the change to the session that is open now. The records and the text are the
    // same as in the refused object, yet this one can be committed.
    const std::optional<VaultPreparedPinChange> loaded = testing::run(vault->loadPendingPinChange());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(testing::textOf(loaded->pendingJson), testing::textOf(prepared.pendingJson));
    EXPECT_EQ(loaded->newRecord, prepared.newRecord);
    // The caller that gave up stops the commit before anything is written.
    EXPECT_EQ(testing::errorTextOf(vault->commitPinChange(*loaded, [] { return false; })), QStringLiteral("The Vault session changed."));
    EXPECT_EQ(storedRecord(), loaded->oldRecord);
    testing::run(vault->commitPinChange(*loaded));
    EXPECT_EQ(testing::run(vault->loadPendingPinChange()), std::nullopt);
    EXPECT_EQ(relockAndUnlock(newPin), VaultUnlockStatus::success);
}

TEST_F(VaultPinChangeTest, WrongCurrentPinsCountAndALockOutIsRefusedWithoutDerivation)
{
    // These PINs have the stored format of four digits, so each has to be checked by deriving a
    // key: four attempts, four derivations.
    for (int n = 1; n <= 4; ++n) {
        failureOfTask<VaultWrongPinException>(vault->preparePinChange(testing::securePin(QStringLiteral("0000")), always, testing::securePin(newPin)));
        EXPECT_EQ(storedRecord().failures, n);
    }
    EXPECT_EQ(derivations(), 4);
    // Another format is a wrong PIN at once: counted, nothing derived.
    failureOfTask<VaultPinLockedException>(vault->preparePinChange(testing::securePin(QStringLiteral("123456")), always, testing::securePin(newPin)));
    EXPECT_EQ(derivations(), 4);
    // The fifth failure starts the lock-out, which is why that call fails with the locked
    // exception and not with the wrong PIN one.
    EXPECT_EQ(storedRecord().failures, 5);
    ASSERT_TRUE(storedRecord().lockedUntil);

    // Even the right PIN waits for the lock-out, and nothing is derived meanwhile.
    world.advanceSeconds(29);
    failureOfTask<VaultPinLockedException>(vault->preparePinChange(testing::securePin(oldPin), always, testing::securePin(newPin)));
    EXPECT_EQ(derivations(), 4);
    EXPECT_FALSE(world.keys.items.contains(pendingKey));

    // The lock-out lasts 30 seconds after the fifth failure. At 29 the right PIN was still
    // refused; 29 + 2 = 31 is past the end.
    world.advanceSeconds(2);
    const VaultPreparedPinChange prepared = prepare();
    EXPECT_TRUE(world.keys.items.contains(pendingKey));
    // The counter and lock-out are the device record's: the new record starts clean.
    EXPECT_EQ(prepared.newRecord.failures, 0);
    EXPECT_FALSE(prepared.newRecord.lockedUntil);
}

TEST_F(VaultPinChangeTest, TheNewPinIsCheckedBeforeAndComparedOnlyAfterVerification)
{
    // The first two rows fail on the new PIN alone. In the third the new PIN is the one in force
    // but the current one is wrong, and the answer tells only the latter. The equality is reported
    // only in the last row, where the current PIN is right.
    const struct {
        QString current;
        QString next;
        QString message;
    } cases[] = {
        {oldPin, QStringLiteral("12345"), QStringLiteral("Invalid new PIN.")},
        {oldPin, QStringLiteral("abcdefgh"), QStringLiteral("Invalid new PIN.")},
        {QStringLiteral("0000"), oldPin, QStringLiteral("El PIN de esta Bóveda no es correcto.")},
        {oldPin, oldPin, QStringLiteral("The new PIN must be different.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::errorTextOf(vault->preparePinChange(testing::securePin(c.current), always, testing::securePin(c.next))), c.message) << c.next.toStdString();
    }
    // Only the third row counts a failure. The last row gives the right current PIN and the
    // counter still stays at 1, so a refused change does not clear it.
    EXPECT_EQ(storedRecord().failures, 1);
    EXPECT_FALSE(world.keys.items.contains(pendingKey));
}

TEST_F(VaultPinChangeTest, ACommitStoppedAfterItsDeviceWriteIsFinishedByTheNextOne)
{
    const VaultPreparedPinChange prepared = prepare();
    // What a process killed between the two keychain steps of the commit leaves behind.
    world.keys.items.insert(deviceKey, testing::textOf(prepared.newRecord.toJson()));
    EXPECT_EQ(relockAndUnlock(newPin), VaultUnlockStatus::success);

    // The relock ended the session of the prepared object, so the change has to be loaded again
    // before it can be committed.
    const std::optional<VaultPreparedPinChange> loaded = testing::run(vault->loadPendingPinChange());
    ASSERT_TRUE(loaded);
    // The device record already equals the new one. The commit accepts that as its own earlier
    // write and still has the pending slot to delete.
    testing::run(vault->commitPinChange(*loaded));
    EXPECT_FALSE(world.keys.items.contains(pendingKey));
    EXPECT_EQ(storedRecord(), prepared.newRecord);

    // A record changed by someone else is neither side of the change.
    const VaultPreparedPinChange second = prepare(newPin, QStringLiteral("5678"));
    DeviceRecord other = storedRecord();
    // With only the salt of the second change, the record matches neither its old nor its new
    // side, so the commit can't tell what it would overwrite and must leave it alone.
    other.salt = second.newRecord.salt;
    world.keys.items.insert(deviceKey, testing::textOf(other.toJson()));
    EXPECT_EQ(testing::errorTextOf(vault->commitPinChange(second)), QStringLiteral("The Vault PIN record changed."));
    EXPECT_EQ(world.keys.items.value(deviceKey), testing::textOf(other.toJson()));
}

TEST_F(VaultPinChangeTest, AFailedWriteRestoresThePreviousRecordAndAFailedRestoreLocks)
{
    const QString before = world.keys.items.value(deviceKey);
    const VaultPreparedPinChange prepared = prepare();
    // The keyring answers the read-back of the new record with something else.
    vault->setKeyringStepHook([this](const char* step) {
        if (qstrcmp(step, "write device record") == 0) {
            // An empty object differs from the record just written, so the check after the write
            // fails and the commit goes on to its restore step.
            world.keys.readOverrides.insert(deviceKey, QStringLiteral("{}"));
        } else if (qstrcmp(step, "restore device record") == 0) {
            // Cleared at the restore step so that the check of the restored record sees the true
            // text and can pass.
            world.keys.readOverrides.clear();
        }
    });
    failureOfTask<VaultStorageException>(vault->commitPinChange(prepared));
    EXPECT_EQ(world.keys.items.value(deviceKey), before);
    // The slot survives the failed commit and the session stays open, so the same prepared object
    // can be committed again, as the second half of the test does.
    EXPECT_EQ(world.keys.items.value(pendingKey), testing::textOf(prepared.pendingJson));
    EXPECT_TRUE(vault->isUnlocked());

    // Now the restore fails too: nobody can tell which PIN opens the vault, so it locks.
    vault->setKeyringStepHook([this](const char* step) {
        if (qstrcmp(step, "write device record") == 0) {
            world.keys.readOverrides.insert(deviceKey, QStringLiteral("{}"));
        } else if (qstrcmp(step, "restore device record") == 0) {
            world.keys.failWrites = true;
        }
    });
    // The cause is still the failed check of the new record; the later failure of the restore does
    // not replace it.
    EXPECT_EQ(failureOfTask<VaultStorageException>(vault->commitPinChange(prepared)).cause(), VaultStorageException::Cause::verificationFailed);
    EXPECT_FALSE(vault->isUnlocked());
}

TEST_F(VaultPinChangeTest, APendingSlotIsReadOnlyWhenWellFormedAndOfThisVault)
{
    const VaultPreparedPinChange prepared = prepare();
    // A second world with its own keyring yields a well-formed record under the same PIN, but with
    // another vault id and master key.
    testing::VaultWorld otherWorld;
    std::unique_ptr<VaultRepository> other = otherWorld.repository();
    testing::run(other->createPin(testing::securePin(oldPin)));
    const QString otherRecord = otherWorld.keys.items.value(deviceKey);
    // The version goes in as raw text so that 1.0 can be written as such, while the records pass
    // through OrderedJson to become escaped JSON strings.
    const auto pendingOf = [](const QString& version, const QString& oldText, const QString& newText) {
        return QStringLiteral("{\"version\":") + version + QStringLiteral(",\"oldRecord\":") + QString::fromUtf8(toJsonText(OrderedJson(oldText.toStdString()))) +
               QStringLiteral(",\"newRecord\":") + QString::fromUtf8(toJsonText(OrderedJson(newText.toStdString()))) + QLatin1Char('}');
    };
    const QString oldText = testing::textOf(prepared.oldRecord.toJson());
    const QString newText = testing::textOf(prepared.newRecord.toJson());
    const QString corrupt = VaultCorruptException().message();
    const QString mismatch = VaultAccountMismatchException().message();
    // Some rows are nearly right on purpose. 1.0 equals 1 as a number but is refused, and the
    // 10,000 trailing spaces are legal JSON, so only the length can be the reason. The last row
    // pairs this vault's old record with a new one from the other vault.
    const struct {
        const char* name;
        QString text;
        QString message;
    } cases[] = {
        {"version 2", pendingOf(QStringLiteral("2"), oldText, newText), corrupt},
        {"version 1.0", pendingOf(QStringLiteral("1.0"), oldText, newText), corrupt},
        {"record as object", QStringLiteral(R"({"version":1,"oldRecord":{},"newRecord":{}})"), corrupt},
        {"record not a device record", pendingOf(QStringLiteral("1"), QStringLiteral("{}"), newText), corrupt},
        {"array", QStringLiteral("[]"), corrupt},
        {"over 10,000 characters", pendingOf(QStringLiteral("1"), oldText, newText) + QString(10'000, QLatin1Char(' ')), corrupt},
        {"another vault", pendingOf(QStringLiteral("1"), otherRecord, otherRecord), mismatch},
        {"another key", pendingOf(QStringLiteral("1"), oldText, otherRecord), mismatch},
    };
    for (const auto& c : cases) {
        world.keys.items.insert(pendingKey, c.text);
        EXPECT_EQ(testing::errorTextOf(vault->loadPendingPinChange()), c.message) << c.name;
    }
    // Text cut off in the middle is no JSON at all, and it surfaces as a FormatException instead
    // of the corrupt vault error of the rows above.
    world.keys.items.insert(pendingKey, QStringLiteral("{\"version\":1,"));
    failureOfTask<FormatException>(vault->loadPendingPinChange());
}

} // namespace
} // namespace app
