// Guards the manifest write and the merge against power loss and kills: a process ended at any
// step of the write leaves a vault that loads to exactly the old or exactly the new manifest from
// its main file, without asking for a restore,
// and one ended at any step of a merge leaves the old or the merged records, each live document
// with a whole file.
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/vault/vault_files.h"
#include "vault/crash_child_runner.h"
#include "vault/vault_test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace detail;
using testing::idOf;

TEST(VaultCrash, AManifestWriteKilledAtAnyPointLeavesTheOldOrTheNewManifest)
{
    testing::TempFolder folder;
    const QString root = folder.path() + QStringLiteral("/vault");
    const SecureBytes key = secureRandomBytes(32);
    const QString vaultId = idOf('0');
    const auto prepare = [&] {
        QDir(root).removeRecursively();
        VaultFiles files(root);
        QDir().mkpath(files.documentsDirectoryFor(QStringLiteral("documents")));
        for (const char digit : {'1', '2'}) {
            testing::writeFile(files.documentFileInStore(QStringLiteral("documents"), idOf(digit)), "sealed");
        }
        VaultDocumentMap old;
        old.put(testing::documentRecord(idOf('1'), QStringLiteral("a.pdf")));
        const SecureBytes plaintext = encodeManifestPlaintext(vaultId, {}, old);
        testing::run(files.writeManifest(VaultKeyScheme::sealWith(fillSecureRandom, plaintext.view(), key, VaultKeyScheme::manifestAad(vaultId))));
    };
    const QStringList arguments{QStringLiteral("write"), root, QString::fromLatin1(key.view().toByteArray().toHex()), vaultId};

    prepare();
    const int points = testing::runCrashChild(arguments, 0).points;
    ASSERT_GE(points, 8);
    std::set<std::size_t> seen;
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE(point);
        prepare();
        ASSERT_TRUE(testing::runCrashChild(arguments, point).killed);
        const std::optional<VaultManifest> loaded = testing::run(VaultFiles(root).loadManifest(vaultId, key, QStringLiteral("documents")));
        ASSERT_TRUE(loaded);
        // The main manifest is never missing: an interrupted write is no reason to ask for a
        // restore.
        EXPECT_FALSE(loaded->needsRestore);
        const std::size_t count = loaded->documents.size();
        EXPECT_TRUE(count == 1 || count == 2);
        seen.insert(count);
    }
    EXPECT_EQ(seen, (std::set<std::size_t>{1, 2})) << "kills landed both before and after the commit";
}

TEST(VaultCrash, AMergeKilledAtAnyPointLeavesTheOldOrTheMergedRecords)
{
    // B receives a new document, a deletion, and a rename concurrent with its own, which brings
    // a conflict copy: files are written before the commit and removed after it.
    testing::TwoDevices d;
    const auto import = [](VaultRepository& vault, const char* name) {
        return testing::run(vault.importPdfBytes(SecureBytes(QByteArrayView("%PDF-1.7\n% crash\n")), std::nullopt, QString::fromLatin1(name)));
    };
    const VaultDocument dropped = import(*d.a, "dropped");
    const VaultDocument renamed = import(*d.a, "renamed");
    d.exchange();
    testing::run(d.a->deleteDocument(dropped.id));
    testing::run(d.a->renameDocument(renamed.id, QStringLiteral("on A")));
    (void)import(*d.a, "new");
    testing::run(d.b->renameDocument(renamed.id, QStringLiteral("on B")));

    const QString objects = d.worldB.folder.path() + QStringLiteral("/objects");
    for (const VaultSealedObject& object : testing::captureOf(*d.a)) {
        QDir().mkpath(QFileInfo(objects + QLatin1Char('/') + object.path).path());
        testing::writeFile(objects + QLatin1Char('/') + object.path, object.bytes);
    }
    const QString record = d.worldB.folder.path() + QStringLiteral("/device-record.json");
    testing::writeFile(record, d.worldB.keys.items.value(QString::fromLatin1(VaultSecretStore::deviceKey)).toUtf8());
    const SecureBytes key = testing::run(d.b->exportMasterKeyForBiometricEnrollment());
    const QString oldFingerprint = testing::fingerprintOf(*d.b);
    d.b->lock();
    const QString root = d.worldB.root();
    const QString pristine = d.worldB.folder.path() + QStringLiteral("/pristine");
    testing::copyFolder(root, pristine);
    const QStringList arguments{QStringLiteral("merge"), root, record, testing::hexOf(key), objects};

    // The records and live documents of the vault as the next unlock finds them.
    const auto reopen = [&d] {
        std::unique_ptr<VaultRepository> vault = d.worldB.repository();
        EXPECT_EQ(testing::run(vault->unlock(testing::securePin(testing::TwoDevices::pin))).status, VaultUnlockStatus::success);
        for (const VaultDocument& document : vault->documents()) {
            EXPECT_EQ(testing::run(vault->readPdf(document.id)).view(), QByteArrayView("%PDF-1.7\n% crash\n")) << document.name.toStdString();
        }
        return testing::fingerprintOf(*vault);
    };
    const int points = testing::runCrashChild(arguments, 0).points;
    ASSERT_GE(points, 8);
    const QString mergedFingerprint = reopen();
    ASSERT_NE(mergedFingerprint, oldFingerprint);

    std::set<QString> seen;
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE(point);
        testing::copyFolder(pristine, root);
        ASSERT_TRUE(testing::runCrashChild(arguments, point).killed);
        const QString fingerprint = reopen();
        EXPECT_TRUE(fingerprint == oldFingerprint || fingerprint == mergedFingerprint);
        seen.insert(fingerprint);
    }
    EXPECT_EQ(seen, (std::set<QString>{oldFingerprint, mergedFingerprint})) << "kills landed both before and after the commit";
}

} // namespace
} // namespace app
