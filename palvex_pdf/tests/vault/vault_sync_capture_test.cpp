// Guards what synchronisation takes from the vault: a capture is the disk's sealed bytes, never
// plaintext, and never a state waiting for a restore or one locked midway; fingerprints follow
// the records (tombstones too) and not the sealed bytes; the containment test says "nothing new"
// only when a merge could indeed change nothing; and a vault binds to one cloud account only.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "vault/vault_test_support.h"

#include <QSemaphore>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::captureOf;
using testing::errorTextOf;
using testing::fingerprintOf;
using testing::merge;
using testing::TwoDevices;


// The map must hold a manifest, because the result of find is dereferenced directly.
QByteArray manifestOf(const VaultObjectMap& objects) { return objects.find(vault_objects::manifestPath)->bytes; }

// Keeps the map's own order, so comparing the list also checks the order in which a capture puts
// its objects.
QStringList pathsOf(const VaultObjectMap& objects)
{
    QStringList paths;
    for (const VaultSealedObject& object : objects) {
        paths.append(object.path);
    }
    return paths;
}

TEST(VaultSyncCapture, ACaptureIsTheManifestAndTheLiveFilesAsOnDisk)
{
    TwoDevices d;
    const VaultEncryptedSyncCapture empty = testing::run(d.a->captureEncryptedSyncState());
    // A vault without documents still has its manifest to hand over.
    EXPECT_EQ(pathsOf(empty.objects), QStringList{vault_objects::manifestPath});

    const VaultDocument first = testing::importSample(*d.a, QStringLiteral("first"));
    const VaultDocument gone = testing::importSample(*d.a, QStringLiteral("gone"));
    const VaultDocument last = testing::importSample(*d.a, QStringLiteral("last"));
    // Taken before the deletion, because the deleted document leaves no file in the capture; only
    // its tombstone in the manifest can make the later fingerprint differ.
    const QString beforeDeletion = fingerprintOf(*d.a);
    testing::run(d.a->deleteDocument(gone.id));
    const VaultEncryptedSyncCapture capture = testing::run(d.a->captureEncryptedSyncState());
    // The manifest comes first and the documents follow in the order of import, with the deleted
    // one absent.
    EXPECT_EQ(pathsOf(capture.objects),
              (QStringList{vault_objects::manifestPath, vault_objects::documentPath(first.id), vault_objects::documentPath(last.id)}));
    // Equality with the file shows that the capture passes on the sealed bytes as they are,
    // neither opened nor sealed again.
    EXPECT_EQ(manifestOf(capture.objects), testing::readFile(d.worldA.root() + QStringLiteral("/manifest.v1.aead")));
    for (const VaultDocument& document : {first, last}) {
        EXPECT_EQ(capture.objects.find(vault_objects::documentPath(document.id))->bytes, testing::readFile(d.worldA.documentFile(document.id)));
    }
    EXPECT_EQ(capture.fingerprint, fingerprintOf(*d.a));
    EXPECT_EQ(capture.fingerprint.size(), 64);
    EXPECT_NE(capture.fingerprint, beforeDeletion) << "the tombstone counts";
    EXPECT_EQ(testing::run(d.a->exportEncryptedObjects()), capture.objects);
}

TEST(VaultSyncCapture, FingerprintsFollowTheRecordsNotTheSealedBytes)
{
    TwoDevices d;
    (void)testing::importSample(*d.a, QStringLiteral("a"));
    (void)testing::run(d.a->createFolder(QStringLiteral("F")));
    // After the exchange both devices hold the same records, so any difference below comes from
    // the sealing alone.
    d.exchange();
    const VaultObjectMap fromA = captureOf(*d.a);
    const VaultObjectMap fromB = captureOf(*d.b);
    EXPECT_NE(manifestOf(fromA), manifestOf(fromB)) << "each device sealed its own manifest";
    EXPECT_EQ(fingerprintOf(*d.a), fingerprintOf(*d.b));
    // A can open a manifest that B sealed, and its fingerprint is that of the records inside, so
    // the two devices can be compared without a merge.
    EXPECT_EQ(testing::run(d.a->encryptedManifestFingerprint(manifestOf(fromB))), fingerprintOf(*d.a));

    // Another vault with the same PIN still has a key of its own. Its manifest cannot be opened
    // here and is reported as corrupt, so an equal PIN does not make two vaults related.
    testing::VaultWorld elsewhere;
    const std::unique_ptr<VaultRepository> otherVault = elsewhere.repository();
    testing::run(otherVault->createPin(testing::securePin(TwoDevices::pin)));
    EXPECT_THROW((void)testing::run(d.a->encryptedManifestFingerprint(manifestOf(captureOf(*otherVault)))), VaultCorruptException);
}

TEST(VaultSyncCapture, ACaptureIsRefusedWhileARestoreIsNeededOrWhenTheVaultLocksMidway)
{
    TwoDevices d;
    (void)testing::importSample(*d.a, QStringLiteral("a"));
    // B has not yet exchanged anything with A and still waits for a restore, so it has no state of
    // its own to offer.
    EXPECT_THROW((void)testing::run(d.b->captureEncryptedSyncState()), VaultRestoreRequiredException);
    // In the same state the containment test answers false instead of throwing, so a caller learns
    // that there is something to fetch.
    EXPECT_FALSE(testing::run(d.b->containsEncryptedManifest(manifestOf(captureOf(*d.a)))));

    // The lock lands while each read waits on its worker.
    for (const detail::VaultFileStep lockedAt : {detail::VaultFileStep::readManifest, detail::VaultFileStep::readDocument}) {
        // The hook holds the file step until the release below, which comes after lock(), so the
        // step cannot finish before the vault is locked, whichever thread runs first. The hook
        // refers to this semaphore, which ends with the round; it must therefore be removed before
        // the next one.
        QSemaphore locked;
        d.a->setFileStepHook([&locked, lockedAt](detail::VaultFileStep step) {
            if (step == lockedAt) {
                locked.acquire();
            }
        });
        auto capturing = d.a->captureEncryptedSyncState();
        d.a->lock();
        locked.release();
        EXPECT_EQ(errorTextOf(std::move(capturing)), QStringLiteral("La Bóveda se bloqueó durante la exportación."));
        d.a->setFileStepHook({});
        // The next round needs an open vault again; without it the capture would fail at its start
        // and not midway.
        ASSERT_EQ(testing::run(d.a->unlock(testing::securePin(TwoDevices::pin))).status, VaultUnlockStatus::success);
    }
    // Locked before the start gives another message than locked midway, so the two refusals can be
    // told apart.
    d.a->lock();
    EXPECT_EQ(errorTextOf(d.a->captureEncryptedSyncState()), QStringLiteral("La Bóveda está bloqueada."));
}

TEST(VaultSyncCapture, AManifestIsContainedOnlyWhenAMergeCouldChangeNothing)
{
    TwoDevices d;
    const VaultDocument document = testing::importSample(*d.a, QStringLiteral("a"));
    const VaultFolder folder = testing::run(d.a->createFolder(QStringLiteral("F")));
    d.exchange();
    // The common starting point: both devices hold these records, and each later check measures
    // one side's changes against it.
    const QByteArray shared = manifestOf(captureOf(*d.a));
    const auto contains = [](VaultRepository& vault, const QByteArray& manifest) { return testing::run(vault.containsEncryptedManifest(manifest)); };
    EXPECT_TRUE(contains(*d.a, shared));
    EXPECT_TRUE(contains(*d.b, shared));

    // A's record now descends from the shared one. The old manifest therefore brings A nothing,
    // while the new one brings B a rename it lacks.
    testing::run(d.a->renameDocument(document.id, QStringLiteral("b")));
    const QByteArray renamedOnA = manifestOf(captureOf(*d.a));
    EXPECT_TRUE(contains(*d.a, shared)) << "an ancestor";
    EXPECT_FALSE(contains(*d.b, renamedOnA)) << "newer";
    // Now each side has a change the other lacks, A the document's name and B the folder's, so A
    // cannot skip B's manifest although A has moved on too.
    testing::run(d.b->renameFolder(folder.id, QStringLiteral("G")));
    EXPECT_FALSE(contains(*d.a, manifestOf(captureOf(*d.b)))) << "concurrent";
    (void)testing::importSample(*d.a, QStringLiteral("c"));
    EXPECT_FALSE(contains(*d.b, manifestOf(captureOf(*d.a)))) << "unknown";

    // The records are unchanged and this same manifest was contained a moment ago; only the sealed
    // file is gone. Matching records are thus not enough: the file must be there as well, or a
    // merge that could bring it back would be skipped.
    QFile::remove(d.worldA.documentFile(document.id));
    EXPECT_FALSE(contains(*d.a, shared)) << "a lost local file";
}

TEST(VaultSyncCapture, AVaultBindsToOneCloudAccount)
{
    TwoDevices d;
    // The doubled and the trailing slash are there to be normalised; the stored form has neither.
    const QString url = QStringLiteral("https://nube.example.org//remote.php/dav/");
    const QString stored = QStringLiteral("https://nube.example.org/remote.php/dav");
    // An unbound vault matches whatever account it is asked about, here two different servers and
    // users.
    EXPECT_TRUE(d.a->matchesCloudAccount(url, QStringLiteral("ana")));
    EXPECT_TRUE(d.a->matchesCloudAccount(QStringLiteral("https://otra.example.org"), QStringLiteral("luis")));
    // A plain http address and a user with a slash are refused, and neither attempt may leave a
    // binding behind: the valid one below still succeeds.
    EXPECT_EQ(errorTextOf(d.a->bindCloudAccount(QStringLiteral("http://nube.example.org"), QStringLiteral("ana"))),
              QStringLiteral("Dirección de Nextcloud no válida."));
    EXPECT_EQ(errorTextOf(d.a->bindCloudAccount(url, QStringLiteral("a/b"))), QStringLiteral("Cuenta de Nextcloud no válida."));

    QSignalSpy changes(d.a.get(), &VaultRepository::changed);
    testing::run(d.a->bindCloudAccount(url, QStringLiteral("ana")));
    EXPECT_EQ(changes.count(), 1);
    // Reads the record anew from the fake keyring at each call, so the checks see what was stored
    // and not what the repository has in memory.
    const auto record = [&d] { return detail::DeviceRecord::fromJson(d.worldA.keys.items.value(QString::fromLatin1(VaultSecretStore::deviceKey)).toUtf8()); };
    const detail::DeviceRecord bound = record();
    EXPECT_EQ(bound.pairedInstanceUrl, stored);
    EXPECT_EQ(bound.pairedUserId, QStringLiteral("ana"));
    EXPECT_EQ(d.a->pairedInstanceUrl(), stored);

    // Binding again to the same account, now in its normalised spelling, changes nothing: the
    // record stays equal and no further signal is sent.
    testing::run(d.a->bindCloudAccount(stored, QStringLiteral("ana")));
    EXPECT_EQ(record(), bound);
    EXPECT_EQ(changes.count(), 1);
    // Server and user must both match; each call changes just one of them.
    EXPECT_THROW(testing::run(d.a->bindCloudAccount(stored, QStringLiteral("luis"))), VaultAccountMismatchException);
    EXPECT_THROW(testing::run(d.a->bindCloudAccount(QStringLiteral("https://otra.example.org"), QStringLiteral("ana"))), VaultAccountMismatchException);
    EXPECT_TRUE(d.a->matchesCloudAccount(url, QStringLiteral("ana")));
    EXPECT_FALSE(d.a->matchesCloudAccount(url, QStringLiteral("luis")));

    d.a->lock();
    ASSERT_EQ(testing::run(d.a->unlock(testing::securePin(TwoDevices::pin))).status, VaultUnlockStatus::success);
    // A false answer proves that the binding survived the lock, since an unbound vault would say
    // true to this server.
    EXPECT_FALSE(d.a->matchesCloudAccount(QStringLiteral("https://otra.example.org"), QStringLiteral("ana"))) << "kept in the device record";
    EXPECT_EQ(record().failures, 0);
    EXPECT_EQ(record().wrappedKey, bound.wrappedKey);
}

} // namespace
} // namespace app
