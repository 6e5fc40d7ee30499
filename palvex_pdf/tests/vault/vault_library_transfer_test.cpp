// Guards the moves between vault and library: a move copies, proves and only then removes, so a
// failure at any step before the destination commit leaves both stores as they were (no sealed
// file, no ".next", no library file left behind), and a failure after it keeps the source and says
// so; the checks catch a lock, a replaced library PDF and a changed copy between two waits.
#include "data/library_fixtures.h"
#include "vault/vault_test_support.h"

#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"
#include "palvex_pdf/vault/library_folder_vault_transfer.h"
#include "palvex_pdf/vault/vault_document_library_transfer.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>
#include <set>

// See library_import_test.cpp: a false positive of GCC 12 on copied default import options.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace app {
namespace {

using testing::run;

// A fault the test injects: counts every still-active check and every file step of both stores,
// and throws at the chosen one (0: never).
class TransferFault {
public:
    explicit TransferFault(int at = 0) : at_(at) {}
    void point()
    {
        if (++passed_ == at_) {
            throw FileSystemException(QStringLiteral("injected"), QStringLiteral("fault"), 5);
        }
    }
    [[nodiscard]] int passed() const { return passed_; }

private:
    int at_;
    std::atomic<int> passed_ = 0;
};

// Every file of a folder with its bytes, hidden ones included.
QMap<QString, QByteArray> filesOfFolder(const QString& folder)
{
    QMap<QString, QByteArray> out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        out.insert(name, testing::readFile(folder + QLatin1Char('/') + name));
    }
    return out;
}

// The vault folder's files; a commit stopped after it kept the backup leaves ".bak" a copy of the
// manifest, which is the same state, so ".bak" counts only as "old backup or the manifest".
QMap<QString, QByteArray> vaultRootFiles(const QString& root, const QMap<QString, QByteArray>& before = {})
{
    QMap<QString, QByteArray> files = filesOfFolder(root);
    const QString backup = QStringLiteral("manifest.v1.aead.bak");
    if (files.contains(backup) && files.value(backup) == files.value(QStringLiteral("manifest.v1.aead"))) {
        files.insert(backup, before.value(backup));
    }
    return files;
}

QStringList libraryRecords(const DocumentRepository& library)
{
    QStringList out;
    for (const LibraryDocument& d : library.documents()) {
        out.append(QString::fromUtf8(toJsonText(d.toJson())));
    }
    for (const LibraryFolder& f : library.folders()) {
        out.append(QString::fromUtf8(toJsonText(f.toJson())));
    }
    out.sort();
    return out;
}

// A library with folder A ⊃ B (one PDF each, "Informe.PDF" and "notas"), an empty folder E and
// a document at the root; and an unlocked vault holding one document.
struct TransferWorld {
    static inline const QByteArray inA = testing::onePagePdf("in-a");
    static inline const QByteArray inB = testing::onePagePdf("in-b");
    LibraryFolder a{testing::folderId(1), QStringLiteral("A")};
    LibraryFolder b{testing::folderId(2), QStringLiteral("B"), testing::folderId(1)};
    LibraryFolder e{testing::folderId(3), QStringLiteral("E")};
    testing::LibraryRoot root;
    std::unique_ptr<DocumentRepository> library;
    testing::VaultWorld world;
    std::unique_ptr<VaultRepository> vault = world.repository();
    VaultDocument secret;
    // A library change a test started and finishes later.
    std::optional<QCoro::Task<>> pending;

    explicit TransferWorld(QString nameInB = QStringLiteral("notas"))
    {
        const QList<LibraryDocument> documents{
            testing::doc(Sha256::hexOf(inA), QStringLiteral("Informe.PDF"), a.id()),
            testing::doc(Sha256::hexOf(inB), nameInB, b.id()),
            testing::doc(Sha256::hexOf(testing::samplePdf), QStringLiteral("ya-en-biblioteca.pdf")),
        };
        root.putPdf(documents[0].id(), inA);
        root.putPdf(documents[1].id(), inB);
        root.putPdf(documents[2].id(), testing::samplePdf.toByteArray());
        root.putIndex(QStringLiteral("library.json"), documents, {a, b, e});
        library = testing::openRepository(root);
        run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
        secret = testing::importSample(*vault, QStringLiteral("secreto.pdf"));
    }

    void injectFileFaults(TransferFault& fault)
    {
        vault->setFileStepHook([&fault](detail::VaultFileStep) { fault.point(); });
        library->setFileStepHook([&fault](LibraryFileStep) { fault.point(); });
    }
    [[nodiscard]] QString vaultStore() const { return world.root() + QStringLiteral("/documents"); }

    QCoro::Task<LibraryFolderVaultTransferResult> moveFolderIn(const QString& folder, std::function<void()> stillActive = {})
    {
        return LibraryFolderVaultTransfer().transfer(std::move(stillActive), std::nullopt, *library, folder, *vault);
    }
    QCoro::Task<VaultDocumentLibraryTransferResult> moveSecretOut(std::function<void()> stillActive = {})
    {
        return VaultDocumentLibraryTransfer().transfer(std::move(stillActive), e.id(), secret.id, *library, *vault);
    }
    [[nodiscard]] std::optional<VaultFolder> vaultFolder(const QString& name) const
    {
        for (const VaultFolder& folder : vault->folders()) {
            if (folder.name == name) {
                return folder;
            }
        }
        return std::nullopt;
    }
    // Name and content of every live document of the vault folder.
    QMap<QString, QByteArray> vaultContentOf(const QString& folderId)
    {
        QMap<QString, QByteArray> out;
        for (const VaultDocument& d : vault->documents()) {
            if (d.folderId == folderId) {
                out.insert(d.name, run(vault->readPdf(d.id)).view().toByteArray());
            }
        }
        return out;
    }
};

// Both stores exactly as a fresh world has them: lists, manifest records and every file.
struct StoresBefore {
    QStringList library;
    QMap<QString, QByteArray> libraryFiles;
    QString vaultFingerprint;
    QMap<QString, QByteArray> vaultRoot;
    QMap<QString, QByteArray> vaultStore;

    explicit StoresBefore(TransferWorld& w)
        : library(libraryRecords(*w.library)), libraryFiles(filesOfFolder(w.root.documents())), vaultFingerprint(testing::fingerprintOf(*w.vault)),
          vaultRoot(filesOfFolder(w.world.root())), vaultStore(filesOfFolder(w.vaultStore()))
    {
    }
    void expectUnchanged(TransferWorld& w) const
    {
        EXPECT_EQ(libraryRecords(*w.library), library);
        EXPECT_EQ(filesOfFolder(w.root.documents()), libraryFiles);
        expectVaultUnchanged(w);
    }
    void expectVaultUnchanged(TransferWorld& w) const
    {
        EXPECT_EQ(testing::fingerprintOf(*w.vault), vaultFingerprint);
        EXPECT_EQ(vaultRootFiles(w.world.root(), vaultRoot), vaultRoot) << "a stale .next or manifest change";
        EXPECT_EQ(filesOfFolder(w.vaultStore()), vaultStore) << "a sealed file of the abandoned copy";
    }
};

TEST(VaultLibraryTransfer, AFolderMovesInWithItsTreeNamesAndContentAndLeavesTheLibrary)
{
    TransferWorld w;
    const LibraryFolderVaultTransferResult result = run(w.moveFolderIn(w.a.id()));
    EXPECT_TRUE(result.moved);
    EXPECT_FALSE(result.temporaryFilesMayRemain);
    EXPECT_FALSE(result.cloudSyncPending);

    const std::optional<VaultFolder> a = w.vaultFolder(QStringLiteral("A"));
    const std::optional<VaultFolder> b = w.vaultFolder(QStringLiteral("B"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->parentId, std::nullopt);
    EXPECT_EQ(b->parentId, a->id);
    EXPECT_NE(a->id, w.a.id().left(32)) << "new ids, not the library's";
    // A name ending in ".PDF" is kept as it is; one without gets ".pdf".
    EXPECT_EQ(w.vaultContentOf(a->id), (QMap<QString, QByteArray>{{QStringLiteral("Informe.PDF"), TransferWorld::inA}}));
    EXPECT_EQ(w.vaultContentOf(b->id), (QMap<QString, QByteArray>{{QStringLiteral("notas.pdf"), TransferWorld::inB}}));
    EXPECT_EQ(testing::namesOf(w.library->documents()), QStringList{QStringLiteral("ya-en-biblioteca.pdf")});
    EXPECT_EQ(w.library->folders().size(), 1);
    EXPECT_EQ(filesOfFolder(w.root.documents()).size(), 1);

    // An empty folder moves as one vault folder without documents.
    EXPECT_TRUE(run(w.moveFolderIn(w.e.id())).moved);
    const std::optional<VaultFolder> e = w.vaultFolder(QStringLiteral("E"));
    ASSERT_TRUE(e);
    EXPECT_TRUE(w.vaultContentOf(e->id).isEmpty());
    EXPECT_TRUE(w.library->folders().isEmpty());
    EXPECT_EQ(w.vault->folders().size(), 3);
}

TEST(VaultLibraryTransfer, AFolderCopyThatCannotBeProvenStopsWithBothStoresAsTheyWere)
{
    struct Row {
        const char* what;
        QString nameInB;
        // Runs at the first still-active check, or with `afterSealing` at the first one that
        // finds a sealed file of the copy written.
        std::function<void(TransferWorld&)> meanwhile;
        bool afterSealing;
        // The row itself changes the library (its files or records).
        bool changesLibrary;
        QString error;
    };
    const auto replaceB = [](const QByteArray& bytes) {
        return [bytes](TransferWorld& w) { testing::writeFile(w.root.pdf(Sha256::hexOf(TransferWorld::inB)), bytes); };
    };
    const QString changed = QStringLiteral("El PDF original cambió o no es válido.");
    const QString invalid = QStringLiteral("El PDF no es válido o es demasiado grande.");
    const QString notes = QStringLiteral("notas");
    const std::vector<Row> rows{
        {"the vault is locked mid-copy", notes, [](TransferWorld& w) { w.vault->lock(); }, true, false,
         QStringLiteral("La Bóveda se bloqueó durante el traslado.")},
        {"a library PDF is replaced by another PDF", notes, replaceB(testing::onePagePdf("other")), false, true, changed},
        {"a library PDF is replaced by text", notes, replaceB("not a pdf at all"), false, true, changed},
        {"a library PDF is cut short", notes, replaceB("%PD"), false, true, invalid},
        {"a library PDF is gone", notes, [](TransferWorld& w) { QFile::remove(w.root.pdf(Sha256::hexOf(TransferWorld::inB))); }, false, true, invalid},
        {"a name passes 120 characters once .pdf is appended", QString(117, QLatin1Char('n')), {}, false, false, QStringLiteral("Nombre no válido.")},
        {"a library document is renamed", notes,
         [](TransferWorld& w) { w.pending.emplace(w.library->renameDocument(Sha256::hexOf(TransferWorld::inB), QStringLiteral("otro"))); }, false, true,
         LibraryFolderTransferChangedException().message()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TransferWorld w(row.nameInB);
        const StoresBefore before(w);
        bool done = false;
        const auto stillActive = [&] {
            if (!done && row.meanwhile && (!row.afterSealing || filesOfFolder(w.vaultStore()).size() > before.vaultStore.size())) {
                done = true;
                row.meanwhile(w);
            }
        };
        EXPECT_EQ(testing::errorTextOf(w.moveFolderIn(w.a.id(), stillActive)), row.error);
        EXPECT_EQ(done, static_cast<bool>(row.meanwhile));
        if (w.pending) {
            run(std::move(*w.pending));
        }
        // Before any unlock, whose sweep would hide a file the copy left behind.
        EXPECT_EQ(filesOfFolder(w.vaultStore()), before.vaultStore);
        EXPECT_EQ(vaultRootFiles(w.world.root(), before.vaultRoot), before.vaultRoot);
        if (!w.vault->isUnlocked()) {
            ASSERT_EQ(run(w.vault->unlock(testing::securePin(QStringLiteral("1234")))).status, VaultUnlockStatus::success);
        }
        if (row.changesLibrary) {
            before.expectVaultUnchanged(w);
        } else {
            before.expectUnchanged(w);
        }
    }
}

// Renames the vault folder, then lets the held library step go on.
QCoro::Task<> renameThenRelease(VaultRepository* vault, QString folderId, QSemaphore* renamed)
{
    co_await vault->renameFolder(std::move(folderId), QStringLiteral("Renombrada"));
    renamed->release();
}

TEST(VaultLibraryTransfer, AVaultCopyChangedBeforeTheLibraryRemovalKeepsTheLibraryFolder)
{
    TransferWorld w;
    QSemaphore renamed;
    std::optional<QCoro::Task<>> renaming;
    std::atomic<bool> hold = false;
    // The library's first staging step waits until the vault's rename is committed, so the next
    // check meets the renamed folder whatever the machine's speed.
    w.library->setFileStepHook([&](LibraryFileStep step) {
        if (step == LibraryFileStep::transferStage && hold.exchange(false) && !renamed.tryAcquire(1, 60'000)) {
            throw FileSystemException(QStringLiteral("the rename never came"), QString());
        }
    });
    const auto stillActive = [&] {
        const std::optional<VaultFolder> copied = w.vaultFolder(QStringLiteral("A"));
        if (copied && !renaming) {
            hold = true;
            renaming.emplace(renameThenRelease(w.vault.get(), copied->id, &renamed));
        }
    };
    const LibraryFolderVaultTransferResult result = run(w.moveFolderIn(w.a.id(), stillActive));
    ASSERT_TRUE(renaming);
    run(std::move(*renaming));
    EXPECT_FALSE(result.moved);
    EXPECT_FALSE(result.temporaryFilesMayRemain);
    EXPECT_FALSE(result.cloudSyncPending);
    // Both copies stand: the library's untouched, the vault's whole.
    EXPECT_EQ(w.library->folders().size(), 3);
    EXPECT_EQ(testing::readFile(w.root.pdf(Sha256::hexOf(TransferWorld::inA))), TransferWorld::inA);
    EXPECT_EQ(testing::readFile(w.root.pdf(Sha256::hexOf(TransferWorld::inB))), TransferWorld::inB);
    const std::optional<VaultFolder> folder = w.vaultFolder(QStringLiteral("Renombrada"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(w.vaultContentOf(folder->id).value(QStringLiteral("Informe.PDF")), TransferWorld::inA);
}

TEST(VaultLibraryTransfer, AVaultDocumentMovesOutAsAnIndependentCopyAndLeavesATombstone)
{
    TransferWorld w;
    const VaultDocumentLibraryTransferResult result = run(w.moveSecretOut());
    EXPECT_TRUE(result.moved);

    QList<LibraryDocument> sameContent;
    for (const LibraryDocument& d : w.library->documents()) {
        if (d.contentHash() == Sha256::hexOf(testing::samplePdf)) {
            sameContent.append(d);
        }
    }
    ASSERT_EQ(sameContent.size(), 2) << "the library's own record was reused";
    const LibraryDocument& moved = sameContent[0].folderId() ? sameContent[0] : sameContent[1];
    EXPECT_EQ(moved.folderId(), w.e.id());
    EXPECT_EQ(moved.name(), QStringLiteral("secreto.pdf"));
    EXPECT_NE(moved.id(), moved.contentHash());
    EXPECT_EQ(testing::readFile(w.library->documentPath(moved)), testing::samplePdf.toByteArray());

    EXPECT_TRUE(w.vault->documents().isEmpty());
    const detail::VaultManifest manifest = w.world.storedManifest(*w.vault);
    const detail::VaultDocumentRecord* stored = manifest.documents.find(w.secret.id);
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->deleted);
    EXPECT_FALSE(QFile::exists(w.world.documentFile(w.secret.id)));
}

TEST(VaultLibraryTransfer, ALockDuringADocumentMoveStopsItBeforeTheLibraryCommitsAndKeepsTheVaultCopyAfter)
{
    struct Row {
        const char* what;
        // Whether the lock waits for the library to hold the copy.
        bool afterLibraryCommit;
        QString error;
        bool libraryHoldsCopy;
    };
    const std::vector<Row> rows{
        {"before the library commit", false, QStringLiteral("La Bóveda se bloqueó durante el traslado."), false},
        {"after the library commit", true, QString(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TransferWorld w;
        const StoresBefore before(w);
        const qsizetype listed = w.library->documents().size();
        // The library announces a saved document only once it is on disk.
        bool libraryCommitted = false;
        QObject::connect(w.library.get(), &DocumentRepository::changes, w.library.get(), [&libraryCommitted](const LibraryChange& change) {
            libraryCommitted = libraryCommitted || change.kind() == LibraryChangeKind::documentSaved;
        });
        bool locked = false;
        const auto stillActive = [&] {
            if (!locked && (!row.afterLibraryCommit || libraryCommitted)) {
                locked = true;
                w.vault->lock();
            }
        };
        std::optional<VaultDocumentLibraryTransferResult> result;
        EXPECT_EQ(testing::errorTextOf([&]() -> QCoro::Task<> { result = co_await w.moveSecretOut(stillActive); }()), row.error);
        EXPECT_TRUE(locked);
        EXPECT_EQ(result.has_value(), row.error.isEmpty());
        if (result) {
            EXPECT_FALSE(result->moved);
        }
        ASSERT_EQ(run(w.vault->unlock(testing::securePin(QStringLiteral("1234")))).status, VaultUnlockStatus::success);
        before.expectVaultUnchanged(w);
        EXPECT_EQ(w.library->documents().size(), listed + (row.libraryHoldsCopy ? 1 : 0));
        if (!row.libraryHoldsCopy) {
            before.expectUnchanged(w);
        }
    }
}

// Outcomes of one injected fault; the test wants both sides of the destination commit.
enum class MoveOutcome { thrown, sourceRemains, moved };

// A move of a fresh world under a still-active check that counts as a fault point.
using TransferMove = std::function<QCoro::Task<bool>(TransferWorld&, std::function<void()>)>;

QCoro::Task<bool> folderMoved(TransferWorld& w, std::function<void()> stillActive)
{
    co_return (co_await w.moveFolderIn(w.a.id(), std::move(stillActive))).moved;
}

QCoro::Task<bool> documentMoved(TransferWorld& w, std::function<void()> stillActive)
{
    co_return (co_await w.moveSecretOut(std::move(stillActive))).moved;
}

// Runs the move with a fault at point `at` (0: none, to count them); nothing when it threw,
// else whether it moved. Leaves the world without hooks.
std::optional<bool> moveUnderFault(TransferWorld& w, const TransferMove& move, int at, int* points = nullptr)
{
    TransferFault fault(at);
    w.injectFileFaults(fault);
    std::optional<bool> moved;
    try {
        moved = run(move(w, [&fault] { fault.point(); }));
    } catch (const AppException&) {
    }
    w.vault->setFileStepHook({});
    w.library->setFileStepHook({});
    if (points != nullptr) {
        *points = fault.passed();
    }
    return moved;
}

// Injects a fault at every point a clean move passes, each into a fresh world: a thrown move left
// both stores as they were; a returned one left the destination copy whole, and the source
// exactly when it says so (`sourceStays`).
void expectNothingLostAtAnyFault(const TransferMove& move, const std::function<void(TransferWorld&, const StoresBefore&, bool moved)>& sourceStays)
{
    int points = 0;
    {
        TransferWorld w;
        ASSERT_EQ(moveUnderFault(w, move, 0, &points), true);
    }
    ASSERT_GE(points, 10);
    std::set<MoveOutcome> seen;
    for (int at = 1; at <= points; ++at) {
        SCOPED_TRACE(at);
        TransferWorld w;
        const StoresBefore before(w);
        const std::optional<bool> moved = moveUnderFault(w, move, at);
        if (!moved) {
            before.expectUnchanged(w);
        } else {
            sourceStays(w, before, *moved);
        }
        seen.insert(!moved ? MoveOutcome::thrown : *moved ? MoveOutcome::moved : MoveOutcome::sourceRemains);
    }
    EXPECT_EQ(seen, (std::set<MoveOutcome>{MoveOutcome::thrown, MoveOutcome::sourceRemains, MoveOutcome::moved}));
}

TEST(VaultLibraryTransfer, AFaultAtAnyCheckOrFileStepOfTheDocumentMoveLosesNothing)
{
    expectNothingLostAtAnyFault(documentMoved, [](TransferWorld& w, const StoresBefore&, bool moved) {
        const QList<LibraryDocument> listed = w.library->documents();
        const auto copies =
            std::count_if(listed.cbegin(), listed.cend(), [](const LibraryDocument& d) { return d.contentHash() == Sha256::hexOf(testing::samplePdf); });
        EXPECT_EQ(copies, 2);
        for (const LibraryDocument& d : listed) {
            EXPECT_EQ(Sha256::hexOf(testing::readFile(w.library->documentPath(d))), d.contentHash());
        }
        const bool vaultHasIt = !w.vault->documents().isEmpty();
        EXPECT_EQ(vaultHasIt, !moved);
        if (vaultHasIt) {
            EXPECT_EQ(run(w.vault->readPdf(w.secret.id)).view(), testing::samplePdf);
        }
    });
}

TEST(VaultLibraryTransfer, AFaultAtAnyCheckOrFileStepOfTheFolderMoveLosesNothing)
{
    expectNothingLostAtAnyFault(folderMoved, [](TransferWorld& w, const StoresBefore& before, bool moved) {
        const std::optional<VaultFolder> a = w.vaultFolder(QStringLiteral("A"));
        const std::optional<VaultFolder> b = w.vaultFolder(QStringLiteral("B"));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(w.vaultContentOf(a->id).value(QStringLiteral("Informe.PDF")), TransferWorld::inA);
        EXPECT_EQ(w.vaultContentOf(b->id).value(QStringLiteral("notas.pdf")), TransferWorld::inB);
        if (moved) {
            EXPECT_EQ(w.library->folders().size(), 1);
        } else {
            EXPECT_EQ(libraryRecords(*w.library), before.library);
            EXPECT_EQ(filesOfFolder(w.root.documents()), before.libraryFiles);
        }
    });
}

} // namespace
} // namespace app
