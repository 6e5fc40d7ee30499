// Guards the joining of a local vault to the account's vault: the pairing code opens only for its
// own vault, every refusal leaves the vault exactly as it was, a migration re-seals every live
// document into a fresh store that the account's other devices can read while the local vault is
// kept for recovery, and every failure before the switch-over leaves no new store behind, while a
// failed switch-over puts the local record and manifest back.
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_pairing_code.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "vault/vault_test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>

#include <gtest/gtest.h>

#include <map>

namespace app::vault_migration_test {
namespace {

using detail::DeviceRecord;
using testing::errorTextOf;

// The two PINs differ, so unlocking with one or the other shows which PIN record is in force.
// Before a migration only localPin opens the vault; after one it gives wrongPin and accountPin
// succeeds.
const QString localPin = QStringLiteral("1234");
const QString accountPin = QStringLiteral("567890");
const QString owner = QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f");
const QString origin = QStringLiteral("https://abcd.supabase.co");
// The fake keyring indexes its items by QString, so the store's key names are converted once here
// for direct lookups, inserts and read overrides.
const QString deviceKey = QString::fromLatin1(VaultSecretStore::deviceKey);
const QString mergeBackupKey = QString::fromLatin1(VaultSecretStore::accountMergeBackupKey);
// These texts are compared whole with the messages of the exceptions, so rewording a message must
// be matched here.
const QString invalidCode = QStringLiteral("Código de emparejamiento no válido.");
const QString interrupted = QStringLiteral("La Bóveda se bloqueó durante la vinculación.");

// The number makes the bytes of each document distinct, so a readPdf that returned another
// document's content would fail the comparison.
QByteArray pdfNumber(int n) { return QByteArrayLiteral("%PDF-1.7\n% documento ") + QByteArray::number(n) + '\n'; }

// Every entry below the vault folder (folders marked) with the bytes of each file.
std::map<QString, QByteArray> contentOf(const QString& root)
{
    // Keys are paths relative to the root with the leading slash kept: for root "/tmp/v", the
    // manifest becomes "/manifest.v1.aead". Comparing two of these maps therefore catches an
    // added, removed, renamed or altered entry in one check. The root must have no trailing slash,
    // or the keys lose theirs.
    std::map<QString, QByteArray> entries;
    // Hidden and System bring in dot files and broken links, so leftovers of those kinds also
    // count as a difference.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // The link test comes first because isDir and reading a file both follow links: asked
        // later, a link to a document would look the same as the document itself.
        entries[path.mid(root.size())] = info.isSymLink() ? QByteArray("<link>") : info.isDir() ? QByteArray("<folder>") : testing::readFile(path);
    }
    return entries;
}

// Gives bare folder names, not paths, so the result compares directly with
// DeviceRecord::documentStore. The first store, "documents", does not match the pattern and is
// never listed.
QStringList migrationStoresIn(const QString& root)
{
    return QDir(root).entryList({QStringLiteral("documents-v2-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Two separate worlds, each with its own folder and keyring, stand for two devices: `vault` is the
// one that migrates and `account` the one whose vault it joins. Each repository is declared after
// its world, so it is built from a live world and destroyed before it.
class VaultMigrationTest : public ::testing::Test {
public:
    testing::VaultWorld localWorld;
    testing::VaultWorld accountWorld;
    std::unique_ptr<VaultRepository> vault = localWorld.repository();
    std::unique_ptr<VaultRepository> account = accountWorld.repository();
    QString localId;
    QString accountId;
    QString accountRecord;
    QList<VaultDocument> imported;

    // Both vaults end up created and unlocked, and the tests rely on that to import or export
    // without unlocking first. The account's record is exported once its PIN exists, and that
    // text, with the account's id and PIN, is what the migration gets of the other vault.
    void SetUp() override
    {
        testing::run(account->createPin(testing::securePin(accountPin)));
        accountId = account->vaultId();
        accountRecord = testing::run(account->exportPortablePinRecord());
        testing::run(vault->createPin(testing::securePin(localPin)));
        localId = vault->vaultId();
    }

    // Numbering restarts at 1 on each call, and expectTheLocalVaultIntact expects imported[n] to
    // hold pdfNumber(n + 1). Call it once per test, and drop entries only from the end of the
    // list.
    void importDocuments(int count)
    {
        for (int n = 1; n <= count; ++n) {
            imported.append(testing::run(vault->importPdfBytes(SecureBytes(pdfNumber(n)), std::nullopt, QStringLiteral("doc %1").arg(n))));
        }
    }
    // Builds the arguments of a normal migration and lets a test replace one of them. The id and
    // the record default to empty because a default argument cannot name a member; value_or then
    // takes the fixture's values at the time of the call, so a row that changes accountRecord
    // beforehand is honoured. This is a plain function that returns the repository's task, not a
    // coroutine itself.
    QCoro::Task<> migrate(std::optional<QString> pin = localPin, const QString& pinOfAccount = accountPin, std::optional<QString> vaultIdOfAccount = {},
                          std::optional<QString> record = {})
    {
        std::optional<SecureBytes> local;
        if (pin) {
            local.emplace(testing::securePin(*pin));
        }
        return vault->migrateLocalVaultFromAccountRecord(std::move(local), vaultIdOfAccount.value_or(accountId), testing::securePin(pinOfAccount), owner,
                                                         record.value_or(accountRecord), origin);
    }
    // Parses what the fake keyring holds in the device slot, bypassing both the repository and
    // readOverrides, so it shows what was really stored.
    DeviceRecord storedRecord() const { return DeviceRecord::fromJson(localWorld.keys.items.value(deviceKey).toUtf8()); }
    QString manifestPath() const { return localWorld.root() + QStringLiteral("/manifest.v1.aead"); }
    // The vault as the local PIN opens it again, with every imported document readable.
    void expectTheLocalVaultIntact()
    {
        // Locking first makes the check depend on the stored record and manifest opening under the
        // local PIN, not on what the repository still had in memory. A failed ASSERT here ends
        // only this helper, and the calling test goes on.
        vault->lock();
        ASSERT_EQ(testing::run(vault->unlock(testing::securePin(localPin))).status, VaultUnlockStatus::success);
        EXPECT_EQ(vault->vaultId(), localId);
        EXPECT_FALSE(vault->needsRestore());
        ASSERT_EQ(vault->documents().size(), imported.size());
        for (int n = 0; n < imported.size(); ++n) {
            EXPECT_EQ(testing::run(vault->readPdf(imported[n].id)).view(), QByteArrayView(pdfNumber(n + 1)));
        }
    }
};

// Fixed key, nonce and vault id make the code the same on each run, so its layout can be checked
// by position. The refused codes below are derived from this valid one, each differing in one
// respect, which ties every refusal to its own cause.
TEST(VaultPairingCode, ACodeOpensOnlyForItsVaultAndWipesItsOneTimeKey)
{
    const SecureBytes masterKey = testing::secureFromHex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
    const SecureBytes oneTimeKey = testing::secureFromHex("f0e0d0c0b0a090807060504030201000f1e1d1c1b1a191817161514131211101");
    const SecureBytes nonce = testing::secureFromHex("0102030405060708090a0b0c");
    const QString target = testing::idOf('a');
    const SecureBytes code = detail::encodePairingCode(oneTimeKey, masterKey, target, nonce.span());
    const QByteArray text = code.view().toByteArray();
    ASSERT_EQ(text.size(), static_cast<qsizetype>(detail::pairingCodeLength));
    EXPECT_TRUE(text.startsWith("PVVPAIR1."));
    // The prefix with its dot takes characters 0 to 8. A 32-byte key is 43 characters of Base64
    // without padding, so the key part runs from 9 to 51 and the next dot is at 52. The cuts at 9
    // and 52 in the rows below come from this.
    EXPECT_EQ(text.mid(9, 43), QByteArray::fromHex("f0e0d0c0b0a090807060504030201000f1e1d1c1b1a191817161514131211101")
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));

    std::vector<std::vector<std::uint8_t>> wiped;
    // Takes the place of the decoder's wipe: it zeroes the buffer and notes a copy of it, so the
    // test can see that the decoder handed over one buffer of 32 bytes, the size of the one-time
    // key.
    const detail::SecretWipe record = [&wiped](SecureBytes& key) {
        std::fill(key.data(), key.data() + key.size(), 0);
        wiped.emplace_back(key.span().begin(), key.span().end());
    };
    EXPECT_TRUE(detail::decodePairingSecret(code, target, record) == masterKey);
    ASSERT_EQ(wiped.size(), 1U);
    EXPECT_EQ(wiped.front(), std::vector<std::uint8_t>(32, 0));

    const SecureBytes otherKey = testing::secureFromHex("1111111111111111111111111111111111111111111111111111111111111111");
    // Same one-time key, master key and nonce as the good code; only the vault id differs, so the
    // refusal can come from nothing but the id the code was sealed for.
    const QByteArray forAnotherVault = detail::encodePairingCode(oneTimeKey, masterKey, testing::idOf('b'), nonce.span()).view().toByteArray();
    const QByteArray otherKeyPart = otherKey.view().toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QByteArray tampered = text;
    // Index 60 lies in the sealed part, which starts at 53. Swapping one Base64 letter for another
    // keeps the length and the alphabet valid, so the code is still well formed and has to fail
    // when it is opened.
    tampered[60] = tampered[60] == 'A' ? 'B' : 'A';
    const struct {
        const char* what;
        QByteArray code;
    } refused[] = {
        {"sealed for another vault id", forAnotherVault},
        {"another one-time key", text.left(9) + otherKeyPart + text.mid(52)},
        {"a changed sealed byte", tampered},
        {"another prefix", "PVVPAIR2" + text.mid(8)},
        {"two parts", text.left(52)},
        {"four parts", text + ".AAAA"},
        {"a short key part", text.left(9) + text.mid(10)},
        {"standard Base64 in the key part", text.left(9) + '+' + text.mid(10)},
        {"padding kept", text + "=="},
        {"blanks around it", ' ' + text + ' '},
        {"nothing", QByteArray()},
    };
    // Every malformed or mismatched code must end in the same exception type and text, so the
    // message does not tell which check failed. ADD_FAILURE does not stop the loop, so one
    // accepted code still lets the later rows run; an exception of another type escapes and fails
    // the test.
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        QByteArray bytes = row.code;
        const SecureBytes candidate(bytes);
        try {
            (void)detail::decodePairingSecret(candidate, target);
            ADD_FAILURE() << "accepted";
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), invalidCode);
        }
    }
}

// Follows a whole migration from the local vault to the new state, then from this device to the
// account's. The snapshots are taken after the folder, move and delete changes and before
// migrate(), since they are what the migrated vault and the kept recovery copies are compared
// with.
TEST_F(VaultMigrationTest, TheVaultMovesToTheAccountsIdAndKeyWhileTheLocalOneIsKept)
{
    const VaultFolder folder = testing::run(vault->createFolder(QStringLiteral("Contratos")));
    importDocuments(3);
    testing::run(vault->moveDocument(imported[0].id, folder.id));
    testing::run(vault->deleteDocument(imported[2].id));
    // Removing the last entry keeps imported[0] and imported[1] matched to documents 1 and 2.
    imported.removeLast();
    const detail::VaultManifest before = localWorld.storedManifest(*vault);
    const QString localDevice = localWorld.keys.items.value(deviceKey);
    const QByteArray localManifest = testing::readFile(manifestPath());
    const auto oldStore = contentOf(localWorld.root() + QStringLiteral("/documents"));
    const QList<VaultDocument> listed = vault->documents();

    testing::run(migrate());

    // These checks read the repository as the migration left it, still unlocked; the unlock with
    // the account's PIN further down then checks the same identity from storage.
    EXPECT_EQ(vault->vaultId(), accountId);
    EXPECT_FALSE(vault->needsRestore());
    EXPECT_TRUE(vault->joinedFromPairing());
    EXPECT_EQ(vault->pairedUserId(), owner);
    EXPECT_EQ(vault->pairedInstanceUrl(), origin);
    EXPECT_EQ(vault->documents(), listed);
    const detail::VaultManifest after = localWorld.storedManifest(*vault);
    EXPECT_TRUE(after.folders == before.folders);
    EXPECT_TRUE(after.documents == before.documents);

    // A new store with the live documents only; the old one, the sealed local manifest and the
    // local device record stay for recovery.
    const DeviceRecord device = storedRecord();
    EXPECT_EQ(device.vaultId, accountId);
    EXPECT_EQ(device.pairedUserId, owner);
    ASSERT_EQ(migrationStoresIn(localWorld.root()), QStringList{device.documentStore});
    const auto newStore = contentOf(localWorld.root() + QLatin1Char('/') + device.documentStore);
    // Exactly two entries: three documents were imported and one deleted, so a size of 3 would
    // mean the deleted document was carried over or a temporary file was left.
    ASSERT_EQ(newStore.size(), 2U);
    EXPECT_TRUE(newStore.contains(QLatin1Char('/') + imported[0].id + QStringLiteral(".pdf.aead")));
    EXPECT_TRUE(newStore.contains(QLatin1Char('/') + imported[1].id + QStringLiteral(".pdf.aead")));
    EXPECT_EQ(contentOf(localWorld.root() + QStringLiteral("/documents")), oldStore);
    EXPECT_EQ(testing::readFile(manifestPath() + QStringLiteral(".source-") + localId), localManifest);
    EXPECT_EQ(localWorld.keys.items.value(mergeBackupKey), localDevice);
    EXPECT_FALSE(QFile::exists(manifestPath() + QStringLiteral(".next")));

    // The account's PIN record was adopted: the local PIN no longer opens it.
    vault->lock();
    EXPECT_EQ(testing::run(vault->unlock(testing::securePin(localPin))).status, VaultUnlockStatus::wrongPin);
    ASSERT_EQ(testing::run(vault->unlock(testing::securePin(accountPin))).status, VaultUnlockStatus::success);
    EXPECT_EQ(vault->vaultId(), accountId);
    EXPECT_FALSE(vault->needsRestore());
    EXPECT_EQ(testing::run(vault->readPdf(imported[1].id)).view(), QByteArrayView(pdfNumber(2)));

    // The device that made the account's vault reads what this one brings.
    (void)testing::merge(*account, testing::captureOf(*vault));
    EXPECT_EQ(account->documents().size(), 2);
    EXPECT_EQ(testing::run(account->readPdf(imported[0].id)).view(), QByteArrayView(pdfNumber(1)));
}

// Covers the entry point that takes no local PIN. The master key is exported while the vault is
// unlocked, then moved into unlockWithBiometricKey after the lock, so the session that migrates
// never saw a PIN. The result must match the PIN route: the local PIN stops working and the
// account's opens the vault.
TEST_F(VaultMigrationTest, AVaultUnlockedWithoutItsPinMigratesUnderTheAccountsPin)
{
    importDocuments(1);
    SecureBytes key = testing::run(vault->exportMasterKeyForBiometricEnrollment());
    vault->lock();
    testing::run(vault->unlockWithBiometricKey(std::move(key)));
    testing::run(vault->migrateUnlockedLocalVaultFromAccountRecord(accountId, testing::securePin(accountPin), owner, accountRecord, origin));
    EXPECT_EQ(vault->vaultId(), accountId);
    vault->lock();
    EXPECT_EQ(testing::run(vault->unlock(testing::securePin(localPin))).status, VaultUnlockStatus::wrongPin);
    EXPECT_EQ(testing::run(vault->unlock(testing::securePin(accountPin))).status, VaultUnlockStatus::success);
}

// One refused migration: a fault to prepare, a call to make and the exact error text expected.
// arrange runs before the snapshot, so the fault itself counts as part of the state that must
// survive; start runs after it.
struct Refusal {
    const char* what;
    QString text;
    // Lays the fault in the vault, before the vault's state is noted.
    std::function<void(VaultMigrationTest&)> arrange;
    // The migration to run; the default one when empty.
    std::function<QCoro::Task<>(VaultMigrationTest&)> start;
};

// The row's case in the test's name, words joined by "_".
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << QString::fromUtf8(refusal.what).replace(QLatin1Char(' '), QLatin1Char('_')).toStdString(); }

class VaultMigrationRefusalTest : public VaultMigrationTest, public ::testing::WithParamInterface<Refusal> {};

// Runs once per row of `refusals`. Files and keyring items are copied after the fault is laid and
// compared after the refusal, so even a temporary file, a backup item or a removed leftover fails
// the row. The vault must also stay unlocked under its local id, meaning a refusal does not cost
// the user the session.
TEST_P(VaultMigrationRefusalTest, ARefusedMigrationLeavesTheVaultAsItWas)
{
    importDocuments(2);
    const Refusal& refusal = GetParam();
    if (refusal.arrange) {
        refusal.arrange(*this);
    }
    const auto files = contentOf(localWorld.root());
    const auto keyring = localWorld.keys.items;
    EXPECT_EQ(errorTextOf(refusal.start ? refusal.start(*this) : migrate()), refusal.text);
    EXPECT_EQ(contentOf(localWorld.root()), files);
    EXPECT_EQ(localWorld.keys.items, keyring);
    ASSERT_TRUE(vault->isUnlocked());
    EXPECT_EQ(vault->vaultId(), localId);
}

// The table pairs each precondition of the migration with its error. The two rows that write a
// ".next" differ in what it holds: a copy of the local manifest opens under the local key and is
// reported as a pending local change, while bytes that open under no key are reported as
// corruption. A ".next" sealed with the account's key is no refusal and has its own test further
// down.
const Refusal refusals[] = {
    {"the account vault is this vault", QStringLiteral("Esta Bóveda ya está vinculada o necesita recuperarse."),
     [](VaultMigrationTest& t) { t.accountRecord = testing::run(t.vault->exportPortablePinRecord()); },
     [](VaultMigrationTest& t) { return t.migrate(localPin, localPin, t.localId); }},
    {"a record of another vault", VaultAccountMismatchException().message(), {},
     [](VaultMigrationTest& t) { return t.migrate(localPin, accountPin, testing::idOf('9')); }},
    {"a wrong account PIN", VaultWrongPinException().message(), {}, [](VaultMigrationTest& t) { return t.migrate(localPin, QStringLiteral("000000")); }},
    {"a wrong local PIN", VaultWrongPinException().message(), {}, [](VaultMigrationTest& t) { return t.migrate(QStringLiteral("9999")); }},
    {"a PIN of no valid form", QStringLiteral("El PIN debe tener 4 o 6 dígitos, u 8 letras y números."), {},
     [](VaultMigrationTest& t) { return t.migrate(QStringLiteral("12")); }},
    {"a merge backup of another vault", QStringLiteral("Ya hay una copia de recuperación de otra Bóveda."),
     [](VaultMigrationTest& t) { t.localWorld.keys.items.insert(mergeBackupKey, t.accountWorld.keys.items.value(deviceKey)); }, {}},
    {"a local change waiting for recovery", QStringLiteral("Hay un cambio local pendiente de recuperar."),
     [](VaultMigrationTest& t) { testing::writeFile(t.manifestPath() + QStringLiteral(".next"), testing::readFile(t.manifestPath())); }, {}},
    {"a .next that opens under neither key", VaultCorruptException().message(),
     [](VaultMigrationTest& t) { testing::writeFile(t.manifestPath() + QStringLiteral(".next"), "PVV1 not a manifest"); }, {}},
    {"a manifest on disk older than the vault in memory", VaultStorageException().message(),
     [](VaultMigrationTest& t) {
         // The rename saves a newer manifest and updates memory, and then the earlier bytes are
         // put back. The file is still a valid manifest of this vault, so only a comparison with
         // the state in memory can find the mismatch.
         const QByteArray older = testing::readFile(t.manifestPath());
         testing::run(t.vault->renameDocument(t.imported[0].id, QStringLiteral("otro nombre")));
         testing::writeFile(t.manifestPath(), older);
     },
     {}},
    {"a document file that is gone", VaultCorruptException().message(),
     [](VaultMigrationTest& t) { QFile::remove(t.localWorld.documentFile(t.imported[1].id)); }, {}},
    {"a document file that is a link", VaultCorruptException().message(),
     [](VaultMigrationTest& t) {
         // The sealed file is moved out of the store and a link to it takes its place. Reading
         // through the link would give the right bytes, so the row passes only if the link itself
         // is refused.
         const QString file = t.localWorld.documentFile(t.imported[1].id);
         QFile::rename(file, t.localWorld.root() + QStringLiteral("/elsewhere"));
         QFile::link(t.localWorld.root() + QStringLiteral("/elsewhere"), file);
     },
     {}},
};

// Tests are named by row index because GoogleTest names allow no spaces. Inserting a row in the
// middle renumbers those after it, which matters to any filter that selects by number.
INSTANTIATE_TEST_SUITE_P(Cases, VaultMigrationRefusalTest, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal>& row) { return std::to_string(row.index); });

// Fails partway, with two documents already copied, so there is a partly filled store to clean up.
// Afterwards the keyring and the local vault must be untouched, and a second attempt must succeed.
TEST_F(VaultMigrationTest, AFailureWhileCopyingTheThirdOfFiveDocumentsLeavesNoNewStore)
{
    importDocuments(5);
    const auto keyring = localWorld.keys.items;
    // Atomic because file steps can run away from the test's thread.
    std::atomic<int> written = 0;
    vault->setFileStepHook([&written](detail::VaultFileStep step) {
        // The counter moves only on writeDocument steps, thanks to the short circuit: writes 1 and
        // 2 pass and write 3 throws. Later writes count 4 and up, so the fault happens once.
        if (step == detail::VaultFileStep::writeDocument && ++written == 3) {
            throw FileSystemException(QStringLiteral("write"), QStringLiteral("disk full"), 28);
        }
    });
    EXPECT_THROW(testing::run(migrate()), FileSystemException);
    // The hook refers to a local of this test while the repository belongs to the fixture and
    // lives longer, so it is taken out before the local goes.
    vault->setFileStepHook({});
    EXPECT_TRUE(migrationStoresIn(localWorld.root()).isEmpty());
    EXPECT_EQ(localWorld.keys.items, keyring);
    EXPECT_FALSE(QFile::exists(manifestPath() + QStringLiteral(".source-") + localId));
    expectTheLocalVaultIntact();

    testing::run(migrate());
    EXPECT_EQ(vault->vaultId(), accountId);
    // One store, not two: the retry drew its own and nothing of the failed attempt remained.
    EXPECT_EQ(migrationStoresIn(localWorld.root()).size(), 1);
}

// Locks the vault in the middle of the copy. The migration must notice, report the interruption,
// remove its partial store and leave the vault locked instead of finishing with keys the user has
// just put away.
TEST_F(VaultMigrationTest, ALockDuringTheCopyEndsTheMigrationWithoutANewStore)
{
    importDocuments(2);
    VaultRepository* repository = vault.get();
    vault->setFileStepHook([repository](detail::VaultFileStep step) {
        if (step == detail::VaultFileStep::writeDocument) {
            // The lock lands on the window's thread while the first document is being written.
            QMetaObject::invokeMethod(repository, [repository] { repository->lock(); }, Qt::BlockingQueuedConnection);
        }
    });
    EXPECT_EQ(errorTextOf(migrate()), interrupted);
    vault->setFileStepHook({});
    EXPECT_FALSE(vault->isUnlocked());
    EXPECT_TRUE(migrationStoresIn(localWorld.root()).isEmpty());
    EXPECT_FALSE(QFile::exists(manifestPath() + QStringLiteral(".next")));
    expectTheLocalVaultIntact();
}

// Runs the switch-over failure twice on the same vault: first with a restore that works, then with
// one that fails. In both the local manifest comes back and ".next" is gone. What differs is the
// session: it stays open when the device record could be restored and is locked when it could not.
TEST_F(VaultMigrationTest, AFailedSwitchOverPutsTheLocalRecordAndManifestBackOrLocks)
{
    importDocuments(1);
    for (const bool restoreFails : {false, true}) {
        SCOPED_TRACE(restoreFails);
        const QString localDevice = localWorld.keys.items.value(deviceKey);
        const QByteArray localManifest = testing::readFile(manifestPath());
        // The device slot does not read back what was written.
        vault->setKeyringStepHook([this, restoreFails](const char* step) {
            // The write itself goes through, but reading the slot then gives "{}", so the
            // migration fails on checking what it wrote. At the restore step the override is
            // lifted so that the restored record reads back correctly, and in the second pass
            // failWrites makes that restore fail as well.
            if (qstrcmp(step, "write device record") == 0) {
                localWorld.keys.readOverrides.insert(deviceKey, QStringLiteral("{}"));
            } else if (qstrcmp(step, "restore device record") == 0) {
                localWorld.keys.readOverrides.clear();
                localWorld.keys.failWrites = restoreFails;
            }
        });
        EXPECT_EQ(errorTextOf(migrate()), VaultStorageException().message());
        vault->setKeyringStepHook({});
        localWorld.keys.failWrites = false;
        EXPECT_EQ(testing::readFile(manifestPath()), localManifest);
        EXPECT_FALSE(QFile::exists(manifestPath() + QStringLiteral(".next")));
        // The filled store stays where a failed commit left it.
        EXPECT_EQ(migrationStoresIn(localWorld.root()).size(), 1);
        EXPECT_EQ(vault->isUnlocked(), !restoreFails);
        if (!restoreFails) {
            EXPECT_EQ(localWorld.keys.items.value(deviceKey), localDevice);
            expectTheLocalVaultIntact();
        }
        // Puts the start conditions back for the next pass. The leftover store would make the
        // count 2 instead of 1, and after a failed restore the device slot does not hold the local
        // record.
        QDir(localWorld.root() + QLatin1Char('/') + migrationStoresIn(localWorld.root()).value(0)).removeRecursively();
        localWorld.keys.items.insert(deviceKey, localDevice);
    }
}

// The leftover ".next" is sealed with the account's key and bound to the account's id, which marks
// it as the work of an earlier join and not as a local change. It may therefore be deleted, where
// the refusal rows must stop.
TEST_F(VaultMigrationTest, ALeftoverOfAnEarlierAttemptIsDeletedAndTheRetryProceeds)
{
    importDocuments(1);
    // What an attempt killed after writing ".next" leaves: the records sealed for the account's vault.
    const SecureBytes accountKey = testing::run(account->exportMasterKeyForBiometricEnrollment());
    // The stale manifest has both of its lists empty. Finding one document after the migration,
    // and again after a new unlock, shows that the leftover was discarded and not taken as the
    // result.
    const SecureBytes stale = detail::encodeManifestPlaintext(accountId, {}, {});
    testing::writeFile(manifestPath() + QStringLiteral(".next"),
                       detail::VaultKeyScheme::sealWith(localWorld.random.source(), stale.view(), accountKey, detail::VaultKeyScheme::manifestAad(accountId)));
    testing::run(migrate());
    EXPECT_EQ(vault->vaultId(), accountId);
    EXPECT_FALSE(QFile::exists(manifestPath() + QStringLiteral(".next")));
    ASSERT_EQ(vault->documents().size(), 1);
    vault->lock();
    ASSERT_EQ(testing::run(vault->unlock(testing::securePin(accountPin))).status, VaultUnlockStatus::success);
    EXPECT_EQ(vault->documents().size(), 1);
}

// Scripts the random source so the first store name drawn collides with an existing folder. The
// queue has to match the order in which the migration draws: 32 + 12 bytes for the key and nonce,
// then 16 per name. A new draw placed before the name would shift these bytes and needs its own
// entry here.
TEST_F(VaultMigrationTest, AStoreNameThatExistsIsDrawnAgain)
{
    importDocuments(1);
    // The code's one-time key and nonce come first, then the store name.
    localWorld.random.queue(QByteArray(32 + 12, '\x11'));
    localWorld.random.queue(QByteArray(16, '\xab'));
    localWorld.random.queue(QByteArray(16, '\xcd'));
    // Sixteen bytes of 0xab are 32 hex digits, "abab...". Replacing each of the 16 "aa" pairs in a
    // run of 32 letters with "ab" spells the same name; "cdcd..." below is built likewise.
    const QString taken = localWorld.root() + QStringLiteral("/documents-v2-") + QString(32, QLatin1Char('a')).replace(QStringLiteral("aa"), QStringLiteral("ab"));
    QDir().mkpath(taken);
    testing::writeFile(taken + QStringLiteral("/keep"), "earlier");
    testing::run(migrate());
    EXPECT_EQ(storedRecord().documentStore, QStringLiteral("documents-v2-") + QString(32, QLatin1Char('c')).replace(QStringLiteral("cc"), QStringLiteral("cd")));
    // The folder that was already there still holds only its "keep" file, so the migration neither
    // filled nor cleared it.
    EXPECT_EQ(contentOf(taken).size(), 1U);
}

// Global because a Qt message handler is a plain function and can carry no state, and guarded
// because messages may come from several threads at once.
QMutex capturedLock;
QStringList captured;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    const QMutexLocker locker(&capturedLock);
    captured.append(message);
}

// Every message at every level, debug included, goes to `captured` for the life of the object.
class CapturedLog {
public:
    CapturedLog() : previous_(qInstallMessageHandler(captureMessage))
    {
        captured.clear();
        // Debug output of a logging category can be off by default; without this rule a secret
        // printed at that level would go unseen.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    }
    ~CapturedLog()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous_);
    }
    // A copy would run the destructor a second time and end the capture while the other object
    // still counted on it.
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

private:
    QtMessageHandler previous_;
};

// Runs a failing and a succeeding migration under one log capture and one wipe observer, since the
// error path both logs and releases keys in its own way. The reference keys are exported before
// the observer is set, so the exports do not add to the counts below.
TEST_F(VaultMigrationTest, NoKeyOrCodeReachesTheLogAndEveryKeyBufferIsWiped)
{
    importDocuments(2);
    const SecureBytes localKey = testing::run(vault->exportMasterKeyForBiometricEnrollment());
    const SecureBytes accountKey = testing::run(account->exportMasterKeyForBiometricEnrollment());
    std::vector<std::vector<std::uint8_t>> wiped;
    vault->setWipeObserver([&wiped](std::span<const std::uint8_t> bytes) { wiped.emplace_back(bytes.begin(), bytes.end()); });
    std::optional<CapturedLog> logging;
    logging.emplace();
    // One migration whose switch-over fails and is taken back (it logs), then one that succeeds.
    vault->setKeyringStepHook([this](const char* step) { localWorld.keys.failWrites = qstrcmp(step, "write device record") == 0; });
    EXPECT_THROW(testing::run(migrate()), VaultStorageException);
    vault->setKeyringStepHook({});
    ASSERT_TRUE(vault->isUnlocked());
    testing::run(migrate());
    // Ends the capture before the list is read, so no other thread can still be appending to it.
    logging.reset();

    // Guards the checks that follow: with nothing captured, every "does not contain" would pass
    // without proving anything.
    EXPECT_FALSE(captured.isEmpty());
    const QString log = captured.join(QLatin1Char('\n'));
    for (const SecureBytes* key : {&localKey, &accountKey}) {
        const QByteArray bytes = key->view().toByteArray();
        // Looks for each key in the text forms a log line could plausibly give it: hex in both
        // cases, and Base64 in the standard and the URL alphabet.
        for (const QByteArray& form : {bytes.toHex(), bytes.toHex().toUpper(), bytes.toBase64(),
                                       bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)}) {
            EXPECT_FALSE(log.contains(QString::fromLatin1(form)));
        }
    }
    EXPECT_FALSE(log.contains(QStringLiteral("PVVPAIR1")));

    // Each run wipes the one-time key twice (made, read from the code), the account's key, the
    // local key opened with the PIN and the operation's copy of the local key, and the code; the
    // failed run its copy of the account's key, the successful one the key it replaced.
    ASSERT_FALSE(wiped.empty());
    for (const auto& buffer : wiped) {
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
    }
    // Buffers are told apart by length alone: 32 bytes for a key, pairingCodeLength for the code.
    const auto sized = [&wiped](std::size_t size) { return std::count_if(wiped.begin(), wiped.end(), [size](const auto& b) { return b.size() == size; }); };
    // Per run, 2 for the one-time key, 1 for the account's key, 2 for the local key and 1 for the
    // key dropped at the end make 6, so two runs give at least 12. It is a lower bound because
    // further 32-byte wipes do no harm, while the code must be wiped exactly once per run.
    EXPECT_GE(sized(32), 2 * 6);
    EXPECT_EQ(sized(detail::pairingCodeLength), 2);
}

} // namespace
} // namespace app::vault_migration_test
