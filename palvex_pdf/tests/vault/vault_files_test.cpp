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
        EXPECT_EQ(loaded->documents.size(), row.winner == two ? 2U : 1U);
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

TEST_F(VaultFilesTest, AFailedRenamePutsThePreviousManifestBack)
{
    testing::run(files.writeManifest(sealedWith({})));
    const QByteArray before = testing::readFile(files.manifestFile());
    int checks = 0;
    const auto failAtSixth = [&checks] {
        if (++checks == 6) {
            throw StateError(QStringLiteral("stop"));
        }
    };
    // The sixth check comes right after the old manifest moved aside.
    EXPECT_THROW(testing::run(files.writeManifest(sealedWith({}), failAtSixth)), StateError);
    EXPECT_EQ(testing::readFile(files.manifestFile()), before);

    files.setStepHook([](VaultFileStep step) {
        if (step == VaultFileStep::commitRename) {
            throw StateError(QStringLiteral("disk gone"));
        }
    });
    EXPECT_THROW(testing::run(files.writeManifest(sealedWith({}))), StateError);
    EXPECT_EQ(testing::readFile(files.manifestFile()), before);
    files.setStepHook({});
    bool committed = false;
    testing::run(files.writeManifest(sealedWith({idOf('1')}), {}, [&committed] { committed = true; }));
    EXPECT_TRUE(committed);
    EXPECT_EQ(testing::readFile(files.backupManifest()), before);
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
