// Guards the vault's manifest on disk: whatever state a crash or damage left, the load picks the
// newest manifest that opens and whose documents exist, keeps the damaged one aside, says when a
// restore is needed, and never hides an error that is not damage.
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_files.h"
#include "vault/vault_test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace detail;
using testing::idOf;

const QString kVaultId = idOf('0');
const QString v2Store = QStringLiteral("documents-v2-") + idOf('7');

class VaultFilesTest : public ::testing::Test {
protected:
    testing::TempFolder folder;
    VaultFiles files{folder.path() + QStringLiteral("/vault")};
    SecureBytes key = secureRandomBytes(32);

    QByteArray sealedWith(const QStringList& documentIds, const QString& id = kVaultId)
    {
        VaultDocumentMap documents;
        for (const QString& document : documentIds) {
            documents.put(testing::documentRecord(document, QStringLiteral("a.pdf")));
        }
        const SecureBytes plaintext = encodeManifestPlaintext(id, {}, documents);
        return VaultKeyScheme::sealWith(fillSecureRandom, plaintext.view(), key, VaultKeyScheme::manifestAad(id));
    }
    void put(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(files.root());
        testing::writeFile(path, bytes);
    }
    void putDocument(const QString& store, const QString& id)
    {
        QDir().mkpath(files.documentsDirectoryFor(store));
        testing::writeFile(files.documentFileInStore(store, id), "sealed");
    }
    [[nodiscard]] QStringList corruptCopies() const
    {
        return QDir(files.root()).entryList({QStringLiteral("manifest.v1.aead.corrupt-*")}, QDir::Files | QDir::Hidden);
    }
    std::optional<VaultManifest> load(const QString& store = QStringLiteral("documents")) { return testing::run(files.loadManifest(kVaultId, key, store)); }
};

TEST_F(VaultFilesTest, FallsBackThroughTheCompanionsInOrder)
{
    const QByteArray one = sealedWith({idOf('1')});
    const QByteArray two = sealedWith({idOf('1'), idOf('2')});
    const QByteArray damaged = QByteArray("PVV1") + QByteArray(40, 'x');
    // Document 1 changed after the state of `one`: its revision descends from the earlier one.
    VaultDocumentMap later;
    VaultDocumentRecord changed = testing::documentRecord(idOf('1'), QStringLiteral("a.pdf"));
    changed.revision = idOf('c');
    changed.ancestors = {testing::documentRecord(idOf('1'), QStringLiteral("a.pdf")).revision};
    later.put(changed);
    later.put(testing::documentRecord(idOf('2'), QStringLiteral("a.pdf")));
    const SecureBytes laterPlaintext = encodeManifestPlaintext(kVaultId, {}, later);
    const QByteArray twoLater = VaultKeyScheme::sealWith(fillSecureRandom, laterPlaintext.view(), key, VaultKeyScheme::manifestAad(kVaultId));
    struct Row {
        const char* what;
        std::optional<QByteArray> main, next, backup, source;
        QString store;
        bool mainMissingDocument;
        QByteArray winner;
        bool corruptCopy;
        bool needsRestore;
        bool nextRemains;
    };
    const QString docs = QStringLiteral("documents");
    const Row rows[] = {
        {"main intact", two, one, one, {}, docs, false, two, false, false, true},
        {"main damaged, .bak intact", damaged, {}, one, {}, docs, false, one, true, true, false},
        {".next only (first write cut short)", {}, two, {}, {}, docs, false, two, false, true, true},
        {".next and .bak (cut between the renames)", {}, two, one, {}, docs, false, two, false, true, true},
        {"main naming a missing file", two, {}, one, {}, docs, true, one, true, true, false},
        {".source- only", {}, {}, {}, two, docs, false, two, false, true, false},
        {".next in a v2 store", {}, two, one, {}, v2Store, false, two, false, false, false},
        // A ".next" that ".bak" is newer than was abandoned: it must not bring a change back.
        {"main damaged, .next older than .bak", damaged, one, twoLater, {}, docs, false, twoLater, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QDir(files.root()).removeRecursively();
        putDocument(row.store, idOf('1'));
        if (!row.mainMissingDocument) {
            putDocument(row.store, idOf('2'));
        }
        const std::pair<const std::optional<QByteArray>*, QString> placed[] = {
            {&row.main, files.manifestFile()}, {&row.next, files.nextManifest()}, {&row.backup, files.backupManifest()}, {&row.source, files.sourceManifest(kVaultId)}};
        for (const auto& [bytes, path] : placed) {
            if (*bytes) {
                put(path, **bytes);
            }
        }
        const std::optional<VaultManifest> loaded = load(row.store);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(testing::readFile(files.manifestFile()), row.winner);
        EXPECT_EQ(loaded->documents.size(), row.winner == one ? 1U : 2U);
        EXPECT_EQ(loaded->needsRestore, row.needsRestore);
        const QStringList copies = corruptCopies();
        EXPECT_EQ(copies.size(), row.corruptCopy ? 1 : 0);
        if (row.corruptCopy && !copies.isEmpty()) {
            EXPECT_EQ(testing::readFile(files.root() + QLatin1Char('/') + copies.front()), *row.main);
        }
        if (row.next) {
            EXPECT_EQ(QFileInfo::exists(files.nextManifest()), row.nextRemains);
        }
    }
}

TEST_F(VaultFilesTest, NothingAllDamagedAndOtherErrorsAreToldApart)
{
    EXPECT_EQ(load(), std::nullopt);

    put(files.manifestFile(), sealedWith({}, idOf('9')));
    put(files.backupManifest(), "PVV1");
    EXPECT_THROW(load(), VaultCorruptException);
    EXPECT_EQ(corruptCopies().size(), 0);

    // A main manifest that cannot be read is not damage: the load must not fall back past it.
    QFile::remove(files.manifestFile());
    QDir().mkpath(files.manifestFile());
    put(files.backupManifest(), sealedWith({}));
    EXPECT_THROW(load(), FileSystemException);
}

// Every step of the one protocol, failed in turn: the manifest in force stays whole, ".bak" is the
// state before it, and no ".next" is left for a later load to prefer.
TEST_F(VaultFilesTest, AFailureAtEachStepLeavesTheManifestInForceAndNoNext)
{
    struct Failure {
        const char* what;
        std::optional<VaultFileStep> step;
        int check; // 1-based call of beforeCommit that throws; 0 for none
        bool committed;
    };
    const Failure failures[] = {
        {"check before anything", std::nullopt, 1, false},
        {"making the folder", VaultFileStep::createRoot, 0, false},
        {"check before writing", std::nullopt, 2, false},
        {"writing .next", VaultFileStep::writeNext, 0, false},
        {"check before the backup", std::nullopt, 3, false},
        {"linking .bak", VaultFileStep::keepBackup, 0, false},
        {"check right before the rename", std::nullopt, 4, false},
        {"the rename", VaultFileStep::commitRename, 0, false},
        // After the rename the new manifest is in force; the folder's flush is only logged.
        {"flushing the folder", VaultFileStep::syncFolder, 0, true},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.what);
        QDir(files.root()).removeRecursively();
        putDocument(QStringLiteral("documents"), idOf('1'));
        files.setStepHook({});
        testing::run(files.writeManifest(sealedWith({})));
        testing::run(files.writeManifest(sealedWith({idOf('1')})));
        const QByteArray inForce = testing::readFile(files.manifestFile());
        const QByteArray before = testing::readFile(files.backupManifest());
        files.setStepHook([&failure](VaultFileStep step) {
            if (step == failure.step) {
                throw StateError(QStringLiteral("disk gone"));
            }
        });
        int checks = 0;
        bool committed = false;
        const QByteArray next = sealedWith({});
        const auto run = [&] {
            testing::run(files.writeManifest(
                next,
                [&] {
                    if (++checks == failure.check) {
                        throw StateError(QStringLiteral("stop"));
                    }
                },
                [&committed] { committed = true; }));
        };
        if (failure.committed) {
            run();
        } else {
            EXPECT_THROW(run(), StateError);
        }
        EXPECT_EQ(committed, failure.committed);
        EXPECT_EQ(testing::readFile(files.manifestFile()), failure.committed ? next : inForce);
        EXPECT_FALSE(QFileInfo::exists(files.nextManifest()));
        const QByteArray backup = testing::readFile(files.backupManifest());
        EXPECT_TRUE(backup == before || backup == inForce);
        files.setStepHook({});
        EXPECT_EQ(load()->documents.size(), failure.committed ? 0U : 1U);
    }
}

// A write the user was told had failed never comes back, even when the manifest in force is
// damaged later and the load falls back.
TEST_F(VaultFilesTest, AFailedWriteNeverReturnsWhenTheManifestIsDamagedLater)
{
    putDocument(QStringLiteral("documents"), idOf('1'));
    putDocument(QStringLiteral("documents"), idOf('2'));
    testing::run(files.writeManifest(sealedWith({})));
    testing::run(files.writeManifest(sealedWith({idOf('1')})));
    files.setStepHook([](VaultFileStep step) {
        if (step == VaultFileStep::commitRename) {
            throw StateError(QStringLiteral("disk gone"));
        }
    });
    EXPECT_THROW(testing::run(files.writeManifest(sealedWith({idOf('1'), idOf('2')}))), StateError);
    files.setStepHook({});
    // Replaced by other bytes, not written into: ".bak" may share the manifest's file.
    QFile::remove(files.manifestFile());
    put(files.manifestFile(), "PVV1 damaged");
    const std::optional<VaultManifest> loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->documents.size(), 1U);
    EXPECT_TRUE(loaded->needsRestore);
}

TEST_F(VaultFilesTest, LocalFilesCountLinksWithoutFollowingThem)
{
    EXPECT_FALSE(testing::run(files.hasLocalFiles()));
    QDir().mkpath(files.documentsDirectoryFor(QStringLiteral("documents")) + QStringLiteral("/deeper"));
    EXPECT_FALSE(testing::run(files.hasLocalFiles()));
    QFile::link(QStringLiteral("/nonexistent/target"), files.documentsDirectoryFor(QStringLiteral("documents")) + QStringLiteral("/deeper/link"));
    EXPECT_TRUE(testing::run(files.hasLocalFiles()));
}

} // namespace
} // namespace app
