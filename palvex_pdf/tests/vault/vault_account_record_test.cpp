// Guards the account's copy of the vault's PIN record: its portable form parses strictly and back
// to the same text, provisioning lays it only where no trace of a vault is left, adopting it (while
// unlocked or locked) changes only the PIN, keeps the first pre-account record once, touches
// nothing when the record is of another key, settles a pending PIN change, and a refresh that the
// vault screen overtakes leaves the old record or the whole new one.
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"
#include "vault/vault_test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace app {
namespace {

using detail::DeviceRecord;
using detail::PortablePinRecord;
using testing::errorTextOf;
using testing::failureOfTask;

// Drives a VaultRepository over a fake keyring whose entries the tests read, edit and log
// directly. The fixture creates a vault with one PIN; a test then makes an account record, hands
// it to the repository to adopt, provision or refresh, and compares the stored text with what was
// there before. Failures are injected through the keyring step hook, which runs test code at named
// steps, and through read overrides that make a written entry read back as something else. Account
// records are made before the vault is locked, because they wrap its master key.
const QString pin = QStringLiteral("1234");
const QString deviceKey = QString::fromLatin1(VaultSecretStore::deviceKey);
const QString pendingKey = QString::fromLatin1(VaultSecretStore::pendingPinChangeKey);
const QString backupKey = QString::fromLatin1(VaultSecretStore::accountPinBackupKey);
const QString mergeBackupKey = QString::fromLatin1(VaultSecretStore::accountMergeBackupKey);
const QString owner = QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f");
// Compared as exact text: the same origin with a trailing slash counts as another project, and
// provisioning refuses the http form.
const QString origin = QStringLiteral("https://abcd.supabase.co");

// The still-active check for calls that nobody interrupts. One refresh below passes a counting
// lambda instead, to make the check fail midway.
bool always() { return true; }

class VaultAccountRecordTest : public ::testing::Test {
protected:
    testing::VaultWorld world;
    // Has to stay below world: members are built in declaration order and destroyed in reverse, so
    // the repository goes before the keyring and folder it was made from.
    std::unique_ptr<VaultRepository> vault = world.repository();

    // Leaves the vault unlocked, which the exports at the start of the tests build on.
    void SetUp() override { testing::run(vault->createPin(testing::securePin(pin))); }

    // Parses the keyring entry instead of asking the repository, so a test sees what was really
    // persisted.
    DeviceRecord storedRecord() { return DeviceRecord::fromJson(world.keys.items.value(deviceKey).toUtf8()); }
    // The same vault's record under another PIN, as another device of the account made it.
    QString accountRecordWithPin(const QString& accountPin)
    {
        // Keeps the vault id and master key and changes the PIN, so the record passes the checks
        // for another vault or key and differs just in its PIN part.
        const DeviceRecord record = testing::run(detail::VaultKeyScheme::newDeviceRecord(
            world.random.source(), testing::securePin(accountPin), vault->vaultId(), testing::run(vault->exportMasterKeyForBiometricEnrollment()), false, std::nullopt,
            std::nullopt));
        return PortablePinRecord::fromDeviceRecord(record).toJson();
    }
    // Leaves reads out of the log. Writes are listed before removals whatever their real order, so
    // the result shows what changed but not the sequence between the two kinds.
    QStringList changesToTheKeyring() const
    {
        QStringList changes = world.keys.log.filter(QStringLiteral("write "));
        changes += world.keys.log.filter(QStringLiteral("remove "));
        return changes;
    }
    // Locks first, so the PIN is tested against the stored record and not against a session that
    // is still open.
    VaultUnlockStatus relockAndUnlock(const QString& somePin)
    {
        vault->lock();
        return testing::run(vault->unlock(testing::securePin(somePin))).status;
    }
    VelmoraVaultBinding binding() const
    {
        return VelmoraVaultBinding({.projectOrigin = origin, .ownerUserId = owner, .vaultId = storedVaultId, .allowLegacyMigration = true});
    }
    // Must be set before binding() is called, or the binding carries an empty vault id. Tests fill
    // it while the vault is still unlocked.
    QString storedVaultId;
};

TEST_F(VaultAccountRecordTest, ThePortableFormParsesStrictlyAndBackToTheSameText)
{
    const QString exported = testing::run(vault->exportPortablePinRecord());
    // Four digits: no "pinFormat", six entries.
    EXPECT_FALSE(exported.contains(QStringLiteral("pinFormat")));
    // Also pins the entry order that the replacements below rely on when they search for the
    // leading version entry.
    EXPECT_TRUE(exported.startsWith(QStringLiteral("{\"version\":1,\"vaultId\":\"") + vault->vaultId()));
    const PortablePinRecord parsed = PortablePinRecord::fromJson(exported);
    EXPECT_EQ(parsed.pinFormat, VaultPinFormat::digits4);
    EXPECT_EQ(parsed.toJson(), exported);
    const QString sixDigits = accountRecordWithPin(QStringLiteral("123456"));
    EXPECT_EQ(PortablePinRecord::fromJson(sixDigits).pinFormat, VaultPinFormat::digits6);
    EXPECT_EQ(PortablePinRecord::fromJson(sixDigits).toJson(), sixDigits);

    // Whitespace counts toward the 2,048 characters.
    const QString longest = exported.chopped(1) + QString(2048 - exported.size(), QLatin1Char(' ')) + QLatin1Char('}');
    // Dropping the brace, adding 2048 - size blanks and closing again gives (size - 1) + (2048 -
    // size) + 1 = 2048, the longest text accepted. One more blank is the first refused case.
    EXPECT_EQ(PortablePinRecord::fromJson(longest), parsed);
    // Works on a copy, so each case starts from the valid text. A pattern that is not found would
    // leave the text valid, and the case would then fail for want of an exception.
    const auto replaced = [&exported](const char* from, const char* to) { return QString(exported).replace(QLatin1String(from), QLatin1String(to)); };
    // The valid record has six entries: adding pinFormat and failures makes 8, erasing pepper
    // leaves 5. The array also has six elements, so it is refused for its type and not its count.
    // Version 1.0 equals 1 in value but is not written as an integer.
    const struct {
        const char* name;
        QString text;
    } refused[] = {
        {"2,049 characters", longest + QLatin1Char(' ')},
        {"8 entries", replaced("{\"version\":1,", "{\"version\":1,\"pinFormat\":\"digits4\",\"failures\":0,")},
        {"5 entries", QString::fromUtf8(toJsonText([&] {
             OrderedJson json = parseStrictJson(exported.toUtf8());
             json.erase("pepper");
             return json;
         }()))},
        {"version 2", replaced("{\"version\":1,", "{\"version\":2,")},
        {"version 1.0", replaced("{\"version\":1,", "{\"version\":1.0,")},
        {"unknown format", replaced("{\"version\":1,", "{\"version\":1,\"pinFormat\":\"digits5\",")},
        {"upper-case vault id", QString(exported).replace(vault->vaultId(), QStringLiteral("ABCDEF") + vault->vaultId().mid(6))},
        {"not JSON", exported.chopped(1)},
        {"array", QStringLiteral("[1,2,3,4,5,6]")},
    };
    for (const auto& c : refused) {
        EXPECT_THROW((void)PortablePinRecord::fromJson(c.text), VaultCorruptException) << c.name;
    }

    // The pairing comes from the arguments, while the failure count, lock-out and document store
    // start at their defaults. None of these is in the portable form, so converting back gives the
    // parsed record again.
    const DeviceRecord joined = parsed.toDeviceRecord(origin, owner);
    EXPECT_EQ(PortablePinRecord::fromDeviceRecord(joined), parsed);
    EXPECT_TRUE(joined.joinedFromPairing);
    EXPECT_EQ(joined.pairedInstanceUrl, origin);
    EXPECT_EQ(joined.pairedUserId, owner);
    EXPECT_EQ(joined.failures, 0);
    EXPECT_EQ(joined.documentStore, QStringLiteral("documents"));
    EXPECT_FALSE(joined.lockedUntil);

    // Reports through exceptions, so simply returning is the success case. The next line gives it
    // the same text with another expected vault.
    VaultRepository::validatePortablePinRecord(exported, vault->vaultId());
    EXPECT_THROW(VaultRepository::validatePortablePinRecord(exported, testing::idOf('7')), VaultAccountMismatchException);
}

TEST_F(VaultAccountRecordTest, AdoptingTheOwnRecordChangesNothingButSettlesAPendingChange)
{
    const QString before = world.keys.items.value(deviceKey);
    const QString exported = testing::run(vault->exportPortablePinRecord());
    (void)testing::run(vault->preparePinChange(testing::securePin(pin), always, testing::securePin(QStringLiteral("5678"))));
    // Drops the entries left by preparing the PIN change, so the log below holds the adoption's
    // own work.
    world.keys.log.clear();
    testing::run(vault->adoptAccountPinRecord(exported));
    // The account record matches the stored one, so there is nothing to rewrite or back up; the
    // prepared change to 5678 is still cancelled.
    EXPECT_EQ(changesToTheKeyring(), QStringList{QStringLiteral("remove ") + pendingKey});
    EXPECT_EQ(world.keys.items.value(deviceKey), before);
    EXPECT_FALSE(world.keys.items.contains(backupKey));
}

TEST_F(VaultAccountRecordTest, ARecordOfAnotherKeyOrVaultTouchesNothing)
{
    const QString exported = testing::run(vault->exportPortablePinRecord());
    OrderedJson otherDigest = parseStrictJson(exported.toUtf8());
    // 64 hex digits keep the digest well formed, so the record parses and is refused for belonging
    // to another key. The "{}" below fails earlier, in parsing, with a different exception.
    otherDigest["masterKeyDigest"] = QString(64, QLatin1Char('a')).toStdString();
    OrderedJson otherVault = parseStrictJson(exported.toUtf8());
    otherVault["vaultId"] = testing::idOf('7').toStdString();
    world.keys.log.clear();
    failureOfTask<VaultAccountMismatchException>(vault->adoptAccountPinRecord(QString::fromUtf8(toJsonText(otherDigest))));
    failureOfTask<VaultAccountMismatchException>(vault->adoptAccountPinRecord(QString::fromUtf8(toJsonText(otherVault))));
    failureOfTask<VaultCorruptException>(vault->adoptAccountPinRecord(QStringLiteral("{}")));
    EXPECT_TRUE(changesToTheKeyring().isEmpty());
}

TEST_F(VaultAccountRecordTest, AdoptionChangesOnlyThePinAndKeepsTheFirstBackupOnce)
{
    // Failures and a passed lock-out belong to this device and survive the adoption.
    DeviceRecord counted = storedRecord();
    counted.failures = 2;
    // 60,000,000 microseconds put the end of the lock-out one minute before the world's clock, so
    // it is over and does not block the unlocks at the end of the test.
    counted.lockedUntil = DateTime::fromMicrosecondsSinceEpoch(world.now.microsecondsSinceEpoch() - 60'000'000, true);
    const QString original = testing::textOf(counted.toJson());
    // Edits the keyring behind the open repository. The adoption has to work from this stored
    // text, or the two failures and the lock-out would be lost.
    world.keys.items.insert(deviceKey, original);

    const QString account = accountRecordWithPin(QStringLiteral("5678"));
    testing::run(vault->adoptAccountPinRecord(account));
    // The backup is the replaced record character for character, including its failure count.
    EXPECT_EQ(world.keys.items.value(backupKey), original);
    const DeviceRecord adopted = storedRecord();
    EXPECT_EQ(PortablePinRecord::fromDeviceRecord(adopted).toJson(), account);
    EXPECT_EQ(adopted.failures, 2);
    EXPECT_EQ(adopted.lockedUntil, counted.lockedUntil);
    EXPECT_EQ(adopted.documentStore, counted.documentStore);

    // The record replaced this time is the one for 5678, already an account record, so the backup
    // must still hold the one from before the first adoption.
    testing::run(vault->adoptAccountPinRecord(accountRecordWithPin(QStringLiteral("2468"))));
    EXPECT_EQ(world.keys.items.value(backupKey), original);
    // Neither the first account PIN nor the original one may open the vault any more; the last
    // adopted PIN does.
    EXPECT_EQ(relockAndUnlock(QStringLiteral("5678")), VaultUnlockStatus::wrongPin);
    EXPECT_EQ(relockAndUnlock(pin), VaultUnlockStatus::wrongPin);
    EXPECT_EQ(relockAndUnlock(QStringLiteral("2468")), VaultUnlockStatus::success);
}

TEST_F(VaultAccountRecordTest, ABackupOfAnotherVaultStaysOnlyWhileTheMergeBackupAccountsForIt)
{
    testing::VaultWorld otherWorld;
    std::unique_ptr<VaultRepository> other = otherWorld.repository();
    testing::run(other->createPin(testing::securePin(pin)));
    // Fills the backup slot with the record of a different vault, which may be the last copy of
    // what opens it.
    world.keys.items.insert(backupKey, otherWorld.keys.items.value(deviceKey));
    const QString before = world.keys.items.value(deviceKey);
    const QString account = accountRecordWithPin(QStringLiteral("5678"));

    // Overwriting the slot would lose that record, so the adoption stops before the device record
    // changes.
    EXPECT_EQ(errorTextOf(vault->adoptAccountPinRecord(account)), QStringLiteral("Ya existe otra Bóveda local preservada."));
    EXPECT_EQ(world.keys.items.value(deviceKey), before);

    // With the same record in the merge backup slot the other vault is accounted for, and the
    // adoption may go on.
    world.keys.items.insert(mergeBackupKey, otherWorld.keys.items.value(deviceKey));
    testing::run(vault->adoptAccountPinRecord(account));
    // The slot still keeps the other vault's record; this vault's own previous record does not
    // replace it.
    EXPECT_EQ(world.keys.items.value(backupKey), otherWorld.keys.items.value(deviceKey));
    EXPECT_EQ(PortablePinRecord::fromDeviceRecord(storedRecord()).toJson(), account);
}

TEST_F(VaultAccountRecordTest, AFailedAdoptionWritesThePreviousRecordBack)
{
    const QString before = world.keys.items.value(deviceKey);
    vault->setKeyringStepHook([this](const char* step) {
        // The override makes the new record read back as "{}", so the check after the write fails.
        // It is lifted at the restore step, because the restored record has to read back
        // correctly.
        if (qstrcmp(step, "write device record") == 0) {
            world.keys.readOverrides.insert(deviceKey, QStringLiteral("{}"));
        } else if (qstrcmp(step, "restore device record") == 0) {
            world.keys.readOverrides.clear();
        }
    });
    failureOfTask<VaultStorageException>(vault->adoptAccountPinRecord(accountRecordWithPin(QStringLiteral("5678"))));
    EXPECT_EQ(world.keys.items.value(deviceKey), before);
    // A restore that works keeps the session open; the last test covers one that fails.
    EXPECT_TRUE(vault->isUnlocked());
}

TEST_F(VaultAccountRecordTest, ProvisioningWritesALockedRecordOnlyWhereNoVaultWas)
{
    const QString account = testing::run(vault->exportPortablePinRecord());
    const QString vaultId = vault->vaultId();

    // A second device with an empty keyring and no vault folder, which receives the record
    // exported by the fixture's vault.
    testing::VaultWorld fresh;
    std::unique_ptr<VaultRepository> device = fresh.repository();
    // Each call spoils one argument: the case of the vault id, an id that differs from the
    // record's, an origin without https, and an owner that is not a user id.
    EXPECT_EQ(errorTextOf(device->provisionFromAccountRecord(vaultId.toUpper(), owner, account, origin)), QStringLiteral("Identificador de Bóveda inválido."));
    failureOfTask<VaultAccountMismatchException>(device->provisionFromAccountRecord(testing::idOf('7'), owner, account, origin));
    failureOfTask<FormatException>(device->provisionFromAccountRecord(vaultId, owner, account, QStringLiteral("http://abcd.supabase.co")));
    failureOfTask<FormatException>(device->provisionFromAccountRecord(vaultId, QStringLiteral("../x"), account, origin));
    // A manifest backup left by a crash is a vault too.
    QDir().mkpath(fresh.root());
    // Four bytes are no readable manifest, yet the file's presence alone is enough to refuse.
    testing::writeFile(fresh.root() + QStringLiteral("/manifest.v1.aead.bak"), "PVV1");
    EXPECT_EQ(errorTextOf(device->provisionFromAccountRecord(vaultId, owner, account, origin)), QStringLiteral("Ya existe una Bóveda en este dispositivo."));
    EXPECT_TRUE(fresh.keys.items.isEmpty());
    // Without this removal the next attempts would stop at the existing-vault check and not reach
    // the keyring write.
    QFile::remove(fresh.root() + QStringLiteral("/manifest.v1.aead.bak"));

    // A write that does not read back is taken back.
    device->setKeyringStepHook([&fresh](const char*) { fresh.keys.readOverrides.insert(deviceKey, QStringLiteral("{}")); });
    failureOfTask<VaultStorageException>(device->provisionFromAccountRecord(vaultId, owner, account, origin));
    EXPECT_FALSE(fresh.keys.items.contains(deviceKey));
    // The removal has to be the last keyring operation, so that a later attempt finds the device
    // as empty as before.
    EXPECT_EQ(fresh.keys.log.last(), QStringLiteral("remove ") + deviceKey);
    // Both the override and the hook must go: the hook would set the override again at the next
    // step, and the good run below would fail like this one.
    fresh.keys.readOverrides.clear();
    device->setKeyringStepHook({});

    testing::run(device->provisionFromAccountRecord(vaultId, owner, account, origin));
    // The record arrives without a PIN being typed, so the repository holds no key until the
    // unlock below.
    EXPECT_FALSE(device->isUnlocked());
    EXPECT_EQ(DeviceRecord::fromJson(fresh.keys.items.value(deviceKey).toUtf8()), PortablePinRecord::fromJson(account).toDeviceRecord(origin, owner));
    EXPECT_EQ(testing::run(device->unlock(testing::securePin(pin))).status, VaultUnlockStatus::success);
    // Just the key record was laid down. The device has no manifest, so the unlocked vault asks
    // for its content.
    EXPECT_TRUE(device->needsRestore());
    EXPECT_EQ(device->vaultId(), vaultId);
}

TEST_F(VaultAccountRecordTest, ARefreshWhileLockedReplacesThePinOrStopsWithTheOldRecord)
{
    // Read while the vault is open, since binding() needs it after the lock below.
    storedVaultId = vault->vaultId();
    const QString account = accountRecordWithPin(QStringLiteral("5678"));
    const QString before = world.keys.items.value(deviceKey);
    vault->lock();
    // Leaves the still-active check and the record open; the calls with another origin or owner
    // are written out in full.
    const auto refresh = [&](VaultRepository::StillActive active, const QString& record) {
        return vault->refreshAccountPinRecordWhileLocked(binding(), std::move(active), owner, record, origin);
    };

    // Another owner, project or vault is not this binding's.
    world.keys.log.clear();
    failureOfTask<VaultAccountMismatchException>(vault->refreshAccountPinRecordWhileLocked(binding(), always, owner, account, origin + QLatin1Char('/')));
    failureOfTask<VaultAccountMismatchException>(
        vault->refreshAccountPinRecordWhileLocked(binding(), always, QStringLiteral("00000000-7b1a-4c3e-9d2f-0a1b2c3d4e5f"), account, origin));
    EXPECT_TRUE(changesToTheKeyring().isEmpty());

    // The vault screen locks (a new session) or gives up at each step in turn: the record is the
    // old one whenever the refresh stops.
    const char* stops[] = {"write account PIN backup", "write device record", "device record written"};
    for (const char* stop : stops) {
        // The vault is already locked, but another lock() still starts a new session, and the
        // refresh has to notice that its own has ended.
        vault->setKeyringStepHook([this, stop](const char* step) {
            if (qstrcmp(step, stop) == 0) {
                vault->lock();
            }
        });
        EXPECT_EQ(errorTextOf(refresh(always, account)), QStringLiteral("The locked Vault session changed.")) << stop;
        // At "device record written" the new record is already in the keyring, so the old text
        // shows that it was put back.
        EXPECT_EQ(world.keys.items.value(deviceKey), before) << stop;
    }
    vault->setKeyringStepHook({});
    int asked = 0;
    // The check answers true for calls 1 and 2 and false from the third, so the refresh is stopped
    // after it has begun and not at its first question.
    EXPECT_EQ(errorTextOf(refresh([&asked] { return ++asked < 3; }, account)), QStringLiteral("The locked Vault session changed."));
    EXPECT_EQ(world.keys.items.value(deviceKey), before);

    // The screen counted a wrong PIN meanwhile: the record moved under the refresh.
    vault->setKeyringStepHook([this](const char* step) {
        if (qstrcmp(step, "write account PIN backup") == 0) {
            // Stores a record with one more failure. Going on would overwrite that count, so the
            // refresh must compare the stored record with the one it started from.
            world.keys.items.insert(deviceKey, testing::textOf(storedRecord().withFailure(world.now).toJson()));
        }
    });
    // The earlier rounds have left a backup, and a backup is kept once. Without this removal its
    // write step would not run and the hook would not fire.
    world.keys.items.remove(backupKey);
    EXPECT_EQ(errorTextOf(refresh(always, account)), QStringLiteral("The locked Vault PIN record changed."));
    vault->setKeyringStepHook({});
    // Takes the counted failure back out, so the final refresh starts from the original record and
    // the backup can be compared with it.
    world.keys.items.insert(deviceKey, before);

    int notified = 0;
    // Connected after the interrupted rounds, so their locks are not counted.
    QObject::connect(vault.get(), &VaultRepository::changed, [&notified] { ++notified; });
    testing::run(refresh(always, account));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(PortablePinRecord::fromDeviceRecord(storedRecord()).toJson(), account);
    // The backup is the text from before the refresh, as it is for an adoption made while
    // unlocked.
    EXPECT_EQ(world.keys.items.value(backupKey), before);
    EXPECT_EQ(testing::run(vault->unlock(testing::securePin(QStringLiteral("5678")))).status, VaultUnlockStatus::success);
}

TEST_F(VaultAccountRecordTest, ARefreshWhoseRestoreFailsLocksTheRepository)
{
    storedVaultId = vault->vaultId();
    const QString account = accountRecordWithPin(QStringLiteral("5678"));
    vault->lock();
    // Two failures in a row: the new record does not read back, and then the write that should
    // bring the old one back fails too.
    vault->setKeyringStepHook([this](const char* step) {
        if (qstrcmp(step, "write device record") == 0) {
            world.keys.readOverrides.insert(deviceKey, QStringLiteral("{}"));
        } else if (qstrcmp(step, "restore device record") == 0) {
            world.keys.failWrites = true;
        }
    });
    // Connected after the explicit lock above, so that one does not count.
    int notified = 0;
    QObject::connect(vault.get(), &VaultRepository::changed, [&notified] { ++notified; });
    failureOfTask<VaultStorageException>(vault->refreshAccountPinRecordWhileLocked(binding(), always, owner, account, origin));
    // The lock that ends every running session is the only notification.
    EXPECT_EQ(notified, 1);
}

} // namespace
} // namespace app
