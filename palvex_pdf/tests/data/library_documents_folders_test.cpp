// Guards document and folder operations: moves without cycles, deletion order of events, cloud metadata, removal that survives a crash, and folder counts.
#include "crash_child.h"
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_folder_pdf_counts.h"

#include <gtest/gtest.h>

namespace app::testing {
namespace {

// Takes the parent as a number, so a test can write a whole tree inline. The number isn't checked
// against other folders: a parent of 9 gives a folder with a dangling parent, which some tests
// below want.
LibraryFolder folder(int n, const QString& name, std::optional<int> parent = std::nullopt)
{
    // The explicit optional gives both branches a common type; a bare QString and std::nullopt
    // have none, and the expression would not compile.
    return LibraryFolder(folderId(n), name, parent ? std::optional<QString>(folderId(*parent)) : std::nullopt);
}

// Tells three cases apart: the parent's id, nullopt for a folder at the root, and the text
// "missing" for a folder that is not listed.
std::optional<QString> parentOf(const DocumentRepository& repository, int n)
{
    for (const LibraryFolder& f : repository.folders()) {
        if (f.id() == folderId(n)) {
            return f.parentId();
        }
    }
    // Returning nullopt here would let a lost folder pass for one moved to the root.
    return QStringLiteral("missing");
}

// Starts from the chain A > B > C. Refused and pointless moves come first and must leave no trace;
// the moves that change something follow.
TEST(LibraryDocumentsFoldersTest, MovesRefuseCyclesAndReachTheRoot)
{
    const LibraryRoot root;
    root.seed({}, {folder(1, QStringLiteral("A")), folder(2, QStringLiteral("B"), 1), folder(3, QStringLiteral("C"), 2)});
    const auto repository = openRepository(root);
    ChangeRecorder recorder(*repository);
    const QByteArray indexBefore = readFile(root.index());

    // C lies below A through B, so putting A under C would close the loop A > B > C > A. The check
    // has to walk up from the target; comparing direct parents would miss it.
    EXPECT_EQ(failureOf<ArgumentError>([&] { run(repository->moveFolder(folderId(1), folderId(3))); }),
              QStringLiteral("No se puede crear un ciclo de carpetas"));
    EXPECT_EQ(failureOf<ArgumentError>([&] { run(repository->moveFolder(folderId(1), folderId(1))); }),
              QStringLiteral("Una carpeta no puede contenerse a sí misma"));
    EXPECT_EQ(failureOf<ArgumentError>([&] { run(repository->moveFolder(folderId(1), folderId(9))); }), QStringLiteral("Carpeta no encontrada"));
    // B is already under A. The call succeeds but counts as no change.
    run(repository->moveFolder(folderId(2), folderId(1)));
    // Comparing bytes covers the three refusals and the no-op at once: a rewritten index with a
    // different version or order would show up too.
    EXPECT_EQ(readFile(root.index()), indexBefore);
    EXPECT_TRUE(recorder.changes.isEmpty());

    run(repository->moveFolder(folderId(3), std::nullopt));
    EXPECT_EQ(parentOf(*repository, 3), std::nullopt);
    // The move refused above becomes legal once C sits at the root: the tree is now C > A > B.
    run(repository->moveFolder(folderId(1), folderId(3)));
    EXPECT_EQ(parentOf(*repository, 1), folderId(3));
    // One event per effective move. B hangs under A and travels with it, but its own parent stays
    // the same, so it gets no event.
    EXPECT_EQ(recorder.kinds(), QStringList(2, QStringLiteral("folderChanged")));
}

// The tree is Top > Doomed > S1 and S2, with a, b and c in Doomed and d directly in Top. Whatever
// sat in Doomed must end up in Top.
TEST(LibraryDocumentsFoldersTest, DeletingAFolderMovesItsChildrenUpAndAnnouncesThemInOrder)
{
    const LibraryRoot root;
    root.seed({doc(docId(1), QStringLiteral("a.pdf"), folderId(2)), doc(docId(2), QStringLiteral("b.pdf"), folderId(2)),
               doc(docId(3), QStringLiteral("c.pdf"), folderId(2)), doc(docId(4), QStringLiteral("d.pdf"), folderId(1))},
              {folder(1, QStringLiteral("Top")), folder(2, QStringLiteral("Doomed"), 1), folder(3, QStringLiteral("S1"), 2),
               folder(4, QStringLiteral("S2"), 2)});
    const auto repository = openRepository(root);
    ChangeRecorder recorder(*repository);
    run(repository->deleteFolder(folderId(2), LibraryChangeOrigin::nextcloud));
    // The removed folder is announced first, then its subfolders, then its documents. d.pdf was
    // not in Doomed and yields no event, hence three document events for four documents.
    EXPECT_EQ(recorder.kinds(), (QStringList{QStringLiteral("folderRemoved"), QStringLiteral("folderChanged"), QStringLiteral("folderChanged"),
                                             QStringLiteral("documentChanged"), QStringLiteral("documentChanged"), QStringLiteral("documentChanged")}));
    QStringList ids;
    for (const LibraryChange& c : recorder.changes) {
        ids.append(c.id());
        EXPECT_EQ(c.origin(), LibraryChangeOrigin::nextcloud);
    }
    // Within each kind, the events follow the order in which the records were seeded.
    EXPECT_EQ(ids, (QStringList{folderId(2), folderId(3), folderId(4), docId(1), docId(2), docId(3)}));
    EXPECT_EQ(parentOf(*repository, 3), folderId(1));
    EXPECT_EQ(parentOf(*repository, 4), folderId(1));
    for (const LibraryDocument& d : repository->documents()) {
        EXPECT_EQ(d.folderId(), folderId(1));
    }
    // Without this the loop above would also pass on an empty list, hiding a deletion that took
    // the documents along.
    EXPECT_EQ(repository->documents().size(), 4);
}

// Goes through calls that change nothing, then refusals, then real changes, and ends with the
// account gate, which would block the earlier calls if it were switched on sooner.
TEST(LibraryDocumentsFoldersTest, OperationsOnRecordsAndTheirRefusals)
{
    const LibraryRoot root;
    root.seed({doc(docId(1), QStringLiteral("a.pdf"))}, {folder(1, QStringLiteral("F"))});
    const auto repository = openRepository(root);
    ChangeRecorder recorder(*repository);
    const QByteArray indexBefore = readFile(root.index());

    // An unknown id is silently ignored by these two calls, whereas renameDocument and
    // assignDocumentFolder below throw for an unknown document or folder.
    run(repository->toggleFavorite(docId(9)));
    run(repository->markOpened(docId(9)));
    // The name is trimmed before it is compared, so this equals the current name and nothing is
    // written.
    run(repository->renameDocument(docId(1), QStringLiteral(" a.pdf ")));
    run(repository->renameFolder(folderId(1), QStringLiteral("F")));
    run(repository->assignDocumentFolder(docId(1), std::nullopt));
    EXPECT_EQ(readFile(root.index()), indexBefore);
    EXPECT_TRUE(recorder.changes.isEmpty());

    EXPECT_EQ(failureOf<ArgumentError>([&] { run(repository->renameDocument(docId(9), QStringLiteral("x"))); }), QStringLiteral("Documento no encontrado"));
    EXPECT_EQ(failureOf<ArgumentError>([&] { run(repository->assignDocumentFolder(docId(1), folderId(9))); }), QStringLiteral("Carpeta no encontrada"));
    EXPECT_EQ(failureOf<ArgumentError>([&] { run(repository->renameFolder(folderId(1), QStringLiteral("a/b"))); }),
              QStringLiteral("Nombre de carpeta no válido"));

    run(repository->assignDocumentFolder(docId(1), folderId(1)));
    run(repository->toggleFavorite(docId(1)));
    // The returned folder carries the trimmed name, and further down it must equal the record read
    // back from disk.
    const LibraryFolder work = run(repository->createFolder(QStringLiteral("  Work  "), folderId(1)));
    EXPECT_EQ(work.name(), QStringLiteral("Work"));
    EXPECT_EQ(work.parentId(), folderId(1));
    EXPECT_EQ(recorder.kinds(), (QStringList{QStringLiteral("documentChanged"), QStringLiteral("documentChanged"), QStringLiteral("folderCreated")}));
    // Reads the file itself, not the repository's lists, to show that the changes were saved by
    // the time run returned.
    const LibraryIndex onDisk = LibraryIndex::read(readFile(root.index()));
    EXPECT_TRUE(onDisk.documents.front().isFavorite());
    EXPECT_EQ(onDisk.documents.front().folderId(), folderId(1));
    EXPECT_EQ(onDisk.folders.last(), work);

    // An invalid name is reported before the gate.
    repository->configureAccountAccess(true, QStringLiteral("owner"), true);
    EXPECT_EQ(failureOf<ArgumentError>([&] { run(repository->createFolder(QStringLiteral("a/b"))); }), QStringLiteral("Nombre de carpeta no válido"));
    // With a valid name the same call gets as far as the account check and fails there with a
    // StateError instead of an ArgumentError.
    EXPECT_EQ(failureOf<StateError>([&] { run(repository->createFolder(QStringLiteral("ok"))); }),
              QStringLiteral("Iniciá sesión para acceder a esta Biblioteca"));
}

TEST(LibraryDocumentsFoldersTest, CloudMetadataAndCloudFolders)
{
    const LibraryRoot root;
    root.seed({doc(docId(1), QStringLiteral("a.pdf"), std::nullopt, std::nullopt, at(500))}, {folder(1, QStringLiteral("F"))});
    const auto repository = openRepository(root);
    ChangeRecorder recorder(*repository);
    const LibraryDocument listed = repository->documents().front();
    const LibraryDocument remote(docId(1), docId(1), QStringLiteral("remoto.pdf"), at(42), at(900), true, folderId(1), false);

    // The remote record wins for the name and import time, but the local last-opened time stays,
    // since at(900) describes use elsewhere. The document also ends up eligible for the cloud.
    run(repository->applyCloudDocumentMetadata(remote));
    const LibraryDocument applied = repository->documents().front();
    EXPECT_EQ(applied.name(), QStringLiteral("remoto.pdf"));
    EXPECT_EQ(applied.importedAt(), at(42));
    EXPECT_EQ(applied.lastOpenedAt(), listed.lastOpenedAt());
    EXPECT_TRUE(applied.cloudEligible());
    run(repository->applyCloudDocumentMetadata(remote));
    // Applying identical metadata again still announces a change, unlike the no-op moves and
    // renames in the tests above.
    EXPECT_EQ(recorder.kinds(), QStringList(2, QStringLiteral("documentChanged")));
    EXPECT_EQ(recorder.changes.front().origin(), LibraryChangeOrigin::velmoraCloud);

    const QString invalid = QStringLiteral("Documento remoto no válido");
    EXPECT_EQ(failureOf<FormatException>([&] { run(repository->applyCloudDocumentMetadata(remote.copyWith(QStringLiteral("remoto")))); }), invalid);
    EXPECT_EQ(failureOf<FormatException>([&] {
                  // The first two arguments differ here, while `remote` has them equal; a mismatch
                  // is rejected as malformed.
                  run(repository->applyCloudDocumentMetadata(LibraryDocument(docId(1), docId(2), QStringLiteral("x.pdf"), at(1), at(1), false, std::nullopt, true)));
              }),
              invalid);
    EXPECT_EQ(failureOf<FormatException>([&] { run(repository->applyCloudDocumentMetadata(doc(docId(7), QStringLiteral("x.pdf")))); }), invalid);
    // This name has the required ending, so it passes the format check and fails on the forbidden
    // colon, with another exception type and message.
    EXPECT_EQ(failureOf<ArgumentError>([&] { run(repository->applyCloudDocumentMetadata(remote.copyWith(QStringLiteral("a:b.pdf")))); }),
              QStringLiteral("Nombre de PDF no válido"));

    const QString remoteFolder = QStringLiteral("Carpeta remota no válida");
    // Remote names are not trimmed as createFolder does: surrounding spaces make the record
    // invalid.
    EXPECT_EQ(failureOf<FormatException>([&] { run(repository->importCloudFolder(folder(2, QStringLiteral(" Work ")))); }), remoteFolder);
    // Id 1 is already listed. The import refuses it and does not overwrite the existing folder.
    EXPECT_EQ(failureOf<FormatException>([&] { run(repository->importCloudFolder(folder(1, QStringLiteral("Again")))); }), remoteFolder);
    EXPECT_EQ(failureOf<FormatException>([&] { run(repository->importCloudFolder(LibraryFolder(QStringLiteral("ABC"), QStringLiteral("x")))); }),
              remoteFolder);
    EXPECT_EQ(failureOf<ArgumentError>([&] { run(repository->importCloudFolder(folder(2, QStringLiteral("Work"), 9))); }),
              QStringLiteral("Carpeta no encontrada"));
    // Id 2 is still free because the refused attempts above left nothing behind.
    run(repository->importCloudFolder(folder(2, QStringLiteral("Work"), 1)));
    EXPECT_EQ(repository->folders().last(), folder(2, QStringLiteral("Work"), 1));
    EXPECT_EQ(recorder.changes.last(), LibraryChange(LibraryChangeKind::folderCreated, folderId(2), LibraryChangeOrigin::velmoraCloud));
}

// Covers an aborted removal, the removal of a record whose file is already gone, and the removal
// of an unknown id.
TEST(LibraryDocumentsFoldersTest, RemoveKeepsTheFileWhenAborted)
{
    const LibraryRoot root;
    root.seed({doc(docId(1)), doc(docId(2))});
    QFile::remove(root.pdf(docId(2)));
    root.putIndex(QStringLiteral("library.json"), {doc(docId(1)), doc(docId(2))});
    const auto repository = std::make_unique<DocumentRepository>(root.path(), acceptAll);
    // Seeded after the load would drop the record without a file; load the index, then lose it.
    root.putPdf(docId(2));
    // Both files must exist at this point so that both records are listed; the file of document 2
    // is deleted right after.
    run(repository->load());
    QFile::remove(root.pdf(docId(2)));
    ChangeRecorder recorder(*repository);

    // The callback's exception comes out of remove unchanged, and by then the file must be back
    // at, or still under, its own name.
    EXPECT_EQ(failureOf<StateError>([&] { run(repository->remove(docId(1), LibraryChangeOrigin::user, [] { throw StateError(QStringLiteral("cuenta")); })); }),
              QStringLiteral("cuenta"));
    EXPECT_TRUE(QFileInfo::exists(root.pdf(docId(1))));
    EXPECT_EQ(repository->documents().size(), 2);

    run(repository->remove(docId(2)));
    run(repository->remove(docId(1)));
    run(repository->remove(docId(9)));
    EXPECT_TRUE(repository->documents().isEmpty());
    // Three calls give two events: the missing file does not stop a removal from being announced,
    // and the unknown id is ignored.
    EXPECT_EQ(recorder.kinds(), QStringList(2, QStringLiteral("documentRemoved")));
    // The Hidden filter matters: a file left under a staging name such as ".delete-..." starts
    // with a dot and would otherwise go unnoticed.
    EXPECT_EQ(QDir(root.documents()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// The child removes a document and kills itself just before the chosen file step; the next load
// must either restore the document with its file or finish the removal, and keep the others.
TEST(LibraryDocumentsFoldersTest, KillAtEveryStepOfRemoveIsResolvedByTheNextLoad)
{
    const LibraryFileStep steps[] = {LibraryFileStep::removeStage,     LibraryFileStep::indexCreateRoot, LibraryFileStep::indexWriteNext,
                                     LibraryFileStep::indexKeepBackup, LibraryFileStep::indexCommit,     LibraryFileStep::indexSyncFolder,
                                     LibraryFileStep::removeDelete};
    int finished = 0;
    for (const LibraryFileStep killAt : steps) {
        SCOPED_TRACE(static_cast<int>(killAt));
        const LibraryRoot root;
        root.seed({doc(docId(1), QStringLiteral("keep.pdf")), doc(docId(2), QStringLiteral("remove.pdf"))});
        // The backup starts as a copy of the index, so it lists both documents too.
        writeFile(root.file(QStringLiteral("library.json.bak")), readFile(root.index()));
        const pid_t child = forkChild([&] {
            DocumentRepository repository(root.path(), acceptAll);
            // Must come before load: file work then stays on the calling thread, the one thread
            // the forked child has.
            repository.setFileWorkInline(true);
            (void)repository.load();
            // Installed after load, so a step passed while loading cannot trigger the kill; it has
            // to happen inside the removal.
            repository.setFileStepHook([killAt](LibraryFileStep step) {
                if (step == killAt) {
                    ::raise(SIGKILL);
                }
            });
            (void)repository.remove(docId(2));
        });
        // This also proves that the step was reached. Had the removal skipped it, the child would
        // have exited normally with 0, and a hang would end in SIGALRM, not SIGKILL.
        ASSERT_TRUE(reapKilled(child));

        const auto repository = openRepository(root);
        const QStringList names = namesOf(repository->documents());
        EXPECT_TRUE(names.contains(QStringLiteral("keep.pdf")));
        EXPECT_EQ(readFile(root.pdf(docId(1))), QByteArray("%PDF-1.4 stub"));
        // Either outcome is accepted for a single step, but record, file and count must agree on
        // it. The total after the loop pins how many steps go each way.
        const bool kept = names.contains(QStringLiteral("remove.pdf"));
        EXPECT_EQ(QFileInfo::exists(root.pdf(docId(2))), kept);
        // The staged name must be gone in both cases, whether the file was moved back or deleted.
        EXPECT_FALSE(QFileInfo::exists(root.documents() + QStringLiteral("/.delete-") + docId(2) + QStringLiteral(".pdf")));
        EXPECT_EQ(repository->documents().size(), kept ? 2 : 1);
        finished += kept ? 0 : 1;
    }
    // The rename of ".next" over the index is the commit: kills after it finish the removal,
    // earlier ones undo it.
    EXPECT_EQ(finished, 2);
}

TEST(LibraryDocumentsFoldersTest, FolderPdfCounts)
{
    const QList<LibraryFolder> tree = {folder(1, QStringLiteral("A")), folder(2, QStringLiteral("B"), 1), folder(3, QStringLiteral("C"), 2),
                                       folder(4, QStringLiteral("Empty"))};
    const QList<LibraryDocument> documents = {doc(docId(1), QStringLiteral("a"), folderId(1)), doc(docId(2), QStringLiteral("b"), folderId(2)),
                                              doc(docId(3), QStringLiteral("c"), folderId(3)), doc(docId(4), QStringLiteral("root")),
                                              doc(docId(5), QStringLiteral("lost"), folderId(9))};
    // Counts include subfolders: C has 1, B has 1 + 1 = 2, A has 1 + 2 = 3. The document at the
    // root and the one in unlisted folder 9 count nowhere, and 9 gets no entry.
    const QHash<QString, int> counts = libraryFolderPdfCounts(tree, documents);
    EXPECT_EQ(counts, (QHash<QString, int>{{folderId(1), 3}, {folderId(2), 2}, {folderId(3), 1}, {folderId(4), 0}}));

    // A cycle in a damaged list ends: a folder met again while it is being counted adds nothing.
    const QList<LibraryFolder> cycle = {folder(5, QStringLiteral("X"), 6), folder(6, QStringLiteral("Y"), 5), folder(7, QStringLiteral("Z"), 7)};
    const QList<LibraryDocument> inCycle = {doc(docId(6), QStringLiteral("x"), folderId(5)), doc(docId(7), QStringLiteral("y"), folderId(6))};
    // X counts its own document and Y's, then meets itself and stops: 2. Y keeps the 1 it got
    // inside that count, where X added nothing; counted afresh it would also reach 2. Z is its own
    // parent, holds no documents and ends at 0.
    EXPECT_EQ(libraryFolderPdfCounts(cycle, inCycle), (QHash<QString, int>{{folderId(5), 2}, {folderId(6), 1}, {folderId(7), 0}}));
}

} // namespace
} // namespace app::testing
