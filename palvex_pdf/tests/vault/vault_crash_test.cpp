// Guards the manifest write and the merge against power loss and kills: a process ended at any
// step of the write leaves a vault that loads to exactly the old or exactly the new manifest from
// its main file, without asking for a restore,
// and one ended at any step of a merge leaves the old or the merged records, each live document
// with a whole file; one ended at any step of a library folder's copy into the vault leaves the
// old vault or the whole copy, and the library untouched.
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/vault/vault_files.h"
#include "data/library_fixtures.h"
#include "vault/crash_child_runner.h"
#include "vault/vault_test_support.h"

#include <QDir>

#include <functional>
#include <set>

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace detail;
using testing::idOf;

// Runs the crash child killed at each point in turn, on the pristine vault each time: the vault
// `reopen` finds must be the old or the new one, and kills must land on both sides of the commit.
void expectOldOrNewAfterEveryKill(const QStringList& arguments, int points, const QString& pristine, const QString& root,
                                  const std::function<QString()>& reopen, const QString& oldFingerprint, const QString& newFingerprint)
{
    std::set<QString> seen;
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE(point);
        testing::copyFolder(pristine, root);
        ASSERT_TRUE(testing::runCrashChild(arguments, point).killed);
        const QString fingerprint = reopen();
        EXPECT_TRUE(fingerprint == oldFingerprint || fingerprint == newFingerprint);
        seen.insert(fingerprint);
    }
    EXPECT_EQ(seen, (std::set<QString>{oldFingerprint, newFingerprint})) << "kills landed both before and after the commit";
}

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

    expectOldOrNewAfterEveryKill(arguments, points, pristine, root, reopen, oldFingerprint, mergedFingerprint);
}

// The vault's tree by name with each document's content digest: the copy's ids are random, so
// two runs of one copy differ only in them.
QString treeAndContentOf(VaultRepository& vault)
{
    QMap<QString, QString> pathOf;
    const QList<VaultFolder> folders = vault.folders();
    const auto path = [&](std::optional<QString> id) {
        QString text;
        for (int depth = 0; id && depth < 64; ++depth) {
            const auto folder = std::find_if(folders.cbegin(), folders.cend(), [&id](const VaultFolder& f) { return f.id == *id; });
            if (folder == folders.cend()) {
                return QStringLiteral("?/") + text;
            }
            text = folder->name + QLatin1Char('/') + text;
            id = folder->parentId;
        }
        return text;
    };
    QStringList lines;
    for (const VaultFolder& folder : folders) {
        lines.append(path(folder.id));
    }
    for (const VaultDocument& document : vault.documents()) {
        lines.append(path(document.folderId) + document.name + QLatin1Char(':') + Sha256::hexOf(testing::run(vault.readPdf(document.id)).view()));
    }
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

TEST(VaultCrash, ALibraryFolderCopyKilledAtAnyPointLeavesTheOldOrTheWholeCopyAndTheLibraryUntouched)
{
    testing::VaultWorld world;
    std::unique_ptr<VaultRepository> vault = world.repository();
    testing::run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
    (void)testing::importSample(*vault, QStringLiteral("antes.pdf"));
    const SecureBytes key = testing::run(vault->exportMasterKeyForBiometricEnrollment());
    const QString oldState = treeAndContentOf(*vault);
    vault->lock();
    const QString record = world.folder.path() + QStringLiteral("/device-record.json");
    testing::writeFile(record, world.keys.items.value(QString::fromLatin1(VaultSecretStore::deviceKey)).toUtf8());

    testing::LibraryRoot library;
    const LibraryFolder top(testing::folderId(1), QStringLiteral("A"));
    const LibraryFolder child(testing::folderId(2), QStringLiteral("B"), testing::folderId(1));
    QList<LibraryDocument> documents;
    for (const auto& [tag, folder] : {std::pair{"one", top.id()}, std::pair{"two", child.id()}}) {
        const QByteArray content = testing::onePagePdf(tag);
        documents.append(testing::doc(Sha256::hexOf(content), QString::fromLatin1(tag), folder));
        library.putPdf(documents.back().id(), content);
    }
    library.putIndex(QStringLiteral("library.json"), documents, {top, child});
    const auto libraryState = [&library] {
        QStringList state;
        for (const QString& name : library.listing()) {
            state.append(name + QLatin1Char(':') + Sha256::hexOf(testing::readFile(library.file(name))));
        }
        return state;
    };
    const QStringList libraryBefore = libraryState();

    const QString root = world.root();
    const QString pristine = world.folder.path() + QStringLiteral("/pristine");
    testing::copyFolder(root, pristine);
    const QStringList arguments{QStringLiteral("importLibraryFolder"), root, record, testing::hexOf(key), library.path(), top.id()};
    // The vault as the next unlock finds it, with no file of an uncommitted copy left in the store.
    const auto reopen = [&world, &key] {
        std::unique_ptr<VaultRepository> opened = world.repository();
        testing::run(opened->unlockWithBiometricKey(key.clone()));
        QSet<QString> live;
        for (const VaultDocument& document : opened->documents()) {
            live.insert(document.id + QStringLiteral(".pdf.aead"));
        }
        const QStringList stored = QDir(world.root() + QStringLiteral("/documents")).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(QSet<QString>(stored.cbegin(), stored.cend()), live);
        return treeAndContentOf(*opened);
    };
    const int points = testing::runCrashChild(arguments, 0).points;
    ASSERT_GE(points, 10);
    const QString copiedState = reopen();
    ASSERT_NE(copiedState, oldState);
    EXPECT_EQ(libraryState(), libraryBefore);

    expectOldOrNewAfterEveryKill(arguments, points, pristine, root, [&] {
        EXPECT_EQ(libraryState(), libraryBefore);
        return reopen();
    }, oldState, copiedState);
}

} // namespace
} // namespace app
