// Guards moves between library and vault and the reader's saves into the library: a captured folder goes stale with any change inside it and only then; a removal that fails before its index write puts every PDF back and leaves the index as it was; after the write it always completes and reports what it could not finish; a saved document's proof goes stale with any touch of its file; an account change during a reader save stores nothing.
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"
#include "palvex_pdf/data/library_messages.h"
#include "palvex_pdf/data/library_reader_saves.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <utime.h>

// See library_import_test.cpp: a false positive of GCC 12 on copied default import options.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// Records compared by their stored form.
QList<QByteArray> recordsOf(const QList<LibraryDocument>& documents)
{
    // Comparing the JSON text makes two records equal only if every field that toJson writes is
    // equal, and the list order counts as well.
    QList<QByteArray> out;
    for (const LibraryDocument& d : documents) {
        out.append(toJsonText(d.toJson()));
    }
    return out;
}

// A captured tree A ⊃ B ⊃ C with one real PDF in each, a folder O beside it with one, and one at
// the root. Every record's id is the hash of its content, as the store gives them.
struct TransferLibrary {
    // The third argument is the parent: B hangs under A and C under B, while A and O have none.
    // Captures of A must therefore reach two levels down to find C.
    LibraryFolder a{folderId(1), QStringLiteral("A")};
    LibraryFolder b{folderId(2), QStringLiteral("B"), folderId(1)};
    LibraryFolder c{folderId(3), QStringLiteral("C"), folderId(2)};
    LibraryFolder o{folderId(4), QStringLiteral("O")};
    QList<LibraryDocument> documents;
    LibraryRoot root;

    TransferLibrary()
    {
        // One document per folder plus one without a folder, which puts it at the root. A transfer
        // of A thus covers three documents and must leave two.
        const QList<std::pair<QString, std::optional<QString>>> placed = {
            {QStringLiteral("in-a.pdf"), a.id()}, {QStringLiteral("in-b.pdf"), b.id()}, {QStringLiteral("in-c.pdf"), c.id()},
            {QStringLiteral("in-o.pdf"), o.id()}, {QStringLiteral("at-root.pdf"), std::nullopt}};
        for (const auto& [name, folder] : placed) {
            // The content is made from the name, so the five files differ in their bytes and get
            // five different ids. The file is stored under that id, which lets a removal check its
            // bytes against the record.
            const QByteArray content = onePagePdf(name.toLatin1());
            const QString id = Sha256::hexOf(content);
            root.putPdf(id, content);
            documents.append(doc(id, name, folder));
        }
        // The index goes in after the PDFs, so a repository opened on this root finds a file for
        // each record.
        root.putIndex(QStringLiteral("library.json"), documents, {a, b, c, o});
    }

    // Searches the seeded list, not the repository, so a document is still found under its first
    // name after a test has renamed or removed it there. The name must be one of the five seeded
    // ones, because the result is dereferenced without a check.
    [[nodiscard]] const LibraryDocument& named(const QString& name) const
    {
        return *std::find_if(documents.cbegin(), documents.cend(), [&name](const LibraryDocument& d) { return d.name() == name; });
    }
    // Every file in "documents" with its bytes.
    [[nodiscard]] QMap<QString, QByteArray> files() const
    {
        // QMap keeps its keys sorted, so the names can be compared directly with a sorted list.
        // Hidden files are listed too, so a staged or leftover file under a dot name would show up
        // as a difference.
        QMap<QString, QByteArray> out;
        for (const QString& name : QDir(root.documents()).entryList(QDir::Files | QDir::Hidden)) {
            out.insert(name, readFile(root.documents() + QLatin1Char('/') + name));
        }
        return out;
    }
};

// Runs each change on a library of its own and validates the same snapshot before and after it.
// Rows that must stay valid matter as much as the others: a check that refused everything would
// fail them.
TEST(LibraryTransferTest, ASnapshotGoesStaleWithAnyChangeInsideItsSubtreeAndOnlyThen)
{
    struct Row {
        const char* what;
        std::function<void(DocumentRepository&, const TransferLibrary&)> change;
        bool stale;
    };
    // The first ten rows change something in A, B or C, or the account; the last five touch only O
    // or the root. Both kinds of row include renames, favourites, imports and new folders, so the
    // place of the change decides and not its kind.
    const std::vector<Row> rows = {
        {"rename inside", [](DocumentRepository& r, const TransferLibrary& l) { run(r.renameDocument(l.named(QStringLiteral("in-c.pdf")).id(), QStringLiteral("x.pdf"))); }, true},
        {"favourite inside", [](DocumentRepository& r, const TransferLibrary& l) { run(r.toggleFavorite(l.named(QStringLiteral("in-a.pdf")).id())); }, true},
        {"move a document in", [](DocumentRepository& r, const TransferLibrary& l) { run(r.assignDocumentFolder(l.named(QStringLiteral("at-root.pdf")).id(), l.b.id())); }, true},
        {"move a document out", [](DocumentRepository& r, const TransferLibrary& l) { run(r.assignDocumentFolder(l.named(QStringLiteral("in-b.pdf")).id(), std::nullopt)); }, true},
        {"import inside",
         [](DocumentRepository& r, const TransferLibrary& l) {
             // The import goes into C, the deepest folder, so the row passes only if the check
             // looks at the whole subtree and not just at A's own documents.
             LibraryImportOptions options;
             options.folderId = l.c.id();
             run(r.importStream(singleChunk(onePagePdf("new")), QStringLiteral("new.pdf"), options));
         },
         true},
        {"remove inside", [](DocumentRepository& r, const TransferLibrary& l) { run(r.remove(l.named(QStringLiteral("in-a.pdf")).id())); }, true},
        {"subfolder created inside", [](DocumentRepository& r, const TransferLibrary& l) { run(r.createFolder(QStringLiteral("D"), l.c.id())); }, true},
        {"subfolder renamed", [](DocumentRepository& r, const TransferLibrary& l) { run(r.renameFolder(l.b.id(), QStringLiteral("B2"))); }, true},
        {"subfolder moved out", [](DocumentRepository& r, const TransferLibrary& l) { run(r.moveFolder(l.c.id(), std::nullopt)); }, true},
        {"another account signs in", [](DocumentRepository& r, const TransferLibrary&) { r.setActiveAccountId(QStringLiteral("someone")); }, true},
        {"rename outside", [](DocumentRepository& r, const TransferLibrary& l) { run(r.renameDocument(l.named(QStringLiteral("in-o.pdf")).id(), QStringLiteral("x.pdf"))); }, false},
        {"favourite at the root", [](DocumentRepository& r, const TransferLibrary& l) { run(r.toggleFavorite(l.named(QStringLiteral("at-root.pdf")).id())); }, false},
        {"folder created outside", [](DocumentRepository& r, const TransferLibrary& l) { run(r.createFolder(QStringLiteral("P"), l.o.id())); }, false},
        {"import at the root",
         [](DocumentRepository& r, const TransferLibrary&) { run(r.importStream(singleChunk(onePagePdf("new")), QStringLiteral("new.pdf"))); }, false},
        {"opened outside", [](DocumentRepository& r, const TransferLibrary& l) { run(r.markOpened(l.named(QStringLiteral("in-o.pdf")).id())); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TransferLibrary library;
        const auto repository = openRepository(library.root);
        const LibraryFolderTransferSnapshot snapshot = repository->captureFolderTransfer(library.a.id());
        // The snapshot must hold before the change. Without this, a stale row would also pass if
        // the snapshot had been refused from the start.
        EXPECT_NO_THROW(repository->validateFolderTransfer(snapshot));
        const QString fingerprint = snapshot.fingerprint;
        row.change(*repository, library);
        if (row.stale) {
            EXPECT_THROW(repository->validateFolderTransfer(snapshot), LibraryFolderTransferChangedException);
        } else {
            EXPECT_NO_THROW(repository->validateFolderTransfer(snapshot));
            // A second capture must give the same fingerprint, which shows that changes outside
            // the subtree do not enter it.
            EXPECT_EQ(repository->captureFolderTransfer(library.a.id()).fingerprint, fingerprint);
        }
    }
}

TEST(LibraryTransferTest, ASnapshotHoldsTheSubtreeDepthFirstInCodeUnitOrderAndItsCanonicalFingerprint)
{
    const LibraryRoot root;
    // Ids that a locale-aware or case-folding comparison would order otherwise.
    const LibraryFolder top(QStringLiteral("f0000000000000000000000000000000"), QStringLiteral("Top"));
    // The ids of the two children differ in their first character, 'a' against '9', and the seeded
    // order is the reverse of the expected one. An order copied from the index would fail.
    const LibraryFolder lower(QStringLiteral("a0000000000000000000000000000000"), QStringLiteral("lower"), top.id());
    const LibraryFolder digits(QStringLiteral("90000000000000000000000000000000"), QStringLiteral("digits"), top.id());
    const LibraryFolder deep(QStringLiteral("b0000000000000000000000000000000"), QStringLiteral("deep"), digits.id());
    // The document of the deepest folder is seeded first and has the other number, so the order of
    // the snapshot's documents has to come from sorting.
    const QList<LibraryDocument> documents = {doc(docId(2), QStringLiteral("two.pdf"), deep.id()), doc(docId(1), QStringLiteral("one.pdf"), top.id())};
    root.seed(documents, {top, lower, digits, deep});
    const auto repository = openRepository(root);

    const LibraryFolderTransferSnapshot snapshot = repository->captureFolderTransfer(top.id());
    EXPECT_EQ(snapshot.folderName, QStringLiteral("Top"));
    // Siblings go by the code units of their ids: '9' is 0x39 and 'a' is 0x61, so digits comes
    // before lower. Depth first then puts deep directly after its parent digits, although its id
    // starting with 'b' is greater than that of lower.
    EXPECT_EQ(snapshot.folders, (QList<LibraryFolder>{top, digits, deep, lower}));
    QStringList ids;
    for (const LibraryDocument& d : snapshot.documents) {
        ids.append(d.id());
    }
    // Documents are sorted by id across the whole subtree, without regard to their folder.
    // QString's own less-than compares code units, so std::sort gives the order the snapshot
    // needs.
    QStringList sorted = {docId(1), docId(2)};
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ids, sorted);
    // Rebuilds the text behind the fingerprint: first "folders", then "documents", each in
    // snapshot order. The key order is part of the hashed text, so swapping the two blocks would
    // give another hash.
    OrderedJson canonical = OrderedJson::object();
    canonical["folders"] = OrderedJson::array();
    for (const LibraryFolder& f : snapshot.folders) {
        canonical["folders"].push_back(f.toJson());
    }
    canonical["documents"] = OrderedJson::array();
    for (const LibraryDocument& d : snapshot.documents) {
        canonical["documents"].push_back(d.toJson());
    }
    EXPECT_EQ(snapshot.fingerprint, Sha256::hexOf(toJsonText(canonical)));
    // A folder that does not exist is reported as a changed transfer, the same exception that a
    // stale snapshot gives.
    EXPECT_THROW((void)repository->captureFolderTransfer(folderId(99)), LibraryFolderTransferChangedException);
}

TEST(LibraryTransferTest, ARemovalTakesTheSubtreeAndItsFilesAndAnnouncesDocumentsThenFoldersDeepestFirst)
{
    const TransferLibrary library;
    const auto repository = openRepository(library.root);
    // The recorder has to be attached before the removal, since it is to collect the changes the
    // removal announces.
    ChangeRecorder recorder(*repository);
    const LibraryFolderTransferSnapshot snapshot = repository->captureFolderTransfer(library.a.id());

    const LibraryFolderTransferRemovalResult result = run(repository->removeTransferredFolder(snapshot, [] {}));

    EXPECT_FALSE(result.cleanupIncomplete);
    EXPECT_FALSE(result.journalFailed);
    EXPECT_EQ(repository->folders(), QList<LibraryFolder>{library.o});
    EXPECT_EQ(namesOf(repository->documents()).size(), 2);
    // Reads the index from disk again, so the check does not rest on the lists the repository
    // keeps in memory.
    const LibraryIndex onDisk = LibraryIndex::read(readFile(library.root.index()));
    EXPECT_EQ(onDisk.folders, QList<LibraryFolder>{library.o});
    QStringList left = namesOf(onDisk.documents);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("at-root.pdf"), QStringLiteral("in-o.pdf")}));
    QStringList files = library.files().keys();
    QStringList expectedFiles = {library.named(QStringLiteral("in-o.pdf")).id() + QStringLiteral(".pdf"),
                                 library.named(QStringLiteral("at-root.pdf")).id() + QStringLiteral(".pdf")};
    // The file names are hashes, so their order cannot be told from the document names. Sorting
    // brings them into the key order of the map from files().
    expectedFiles.sort();
    EXPECT_EQ(files, expectedFiles);

    // Each change becomes one text of kind and id, so a single comparison covers which changes
    // came, how many and in what order.
    QStringList announced;
    for (const LibraryChange& change : recorder.changes) {
        announced.append(libraryChangeKindName(change.kind()) + QLatin1Char(':') + change.id());
    }
    QStringList expected;
    for (const LibraryDocument& d : snapshot.documents) {
        expected.append(QStringLiteral("documentRemoved:") + d.id());
    }
    // C, B, A: each folder is announced after the folders inside it, so a listener does not see a
    // parent go while its child is still there.
    for (const QString& id : {library.c.id(), library.b.id(), library.a.id()}) {
        expected.append(QStringLiteral("folderRemoved:") + id);
    }
    EXPECT_EQ(announced, expected);
}

// Fails the removal at one check or file step; nothing of the library may change.
struct InjectedFailure {
    QString what;
    // Chooses the place of the failure: with a value, the file step hook throws at that step;
    // without one, the caller's check throws instead.
    std::optional<LibraryFileStep> step;
    // Counted from zero among the calls that match, so 3 lets three pass and fails the fourth.
    int occurrence = 0;
};

// A first removal succeeds and only counts the checks. Then one removal is run for each check and
// for each listed file step, failing exactly there, and everything visible on disk and in memory
// is compared with the state before.
TEST(LibraryTransferTest, ARemovalThatFailsBeforeItsWritePutsEveryPdfBackAndLeavesTheIndexAsItWas)
{
    // How often the caller's check runs in a removal that succeeds: each of those calls is failed once.
    int checks = 0;
    {
        const TransferLibrary library;
        const auto repository = openRepository(library.root);
        run(repository->removeTransferredFolder(repository->captureFolderTransfer(library.a.id()), [&checks] { ++checks; }));
    }
    // The rows below are built from this count. If the check ran less often, the loop would
    // quietly cover fewer places, so the test stops here instead.
    ASSERT_GE(checks, 11);

    std::vector<InjectedFailure> failures;
    for (int n = 0; n < checks; ++n) {
        failures.push_back({QStringLiteral("check %1").arg(n), std::nullopt, n});
    }
    // Each listed occurrence has to be reached: transferStage 5 is the sixth such step of one
    // removal. If a removal had fewer, nothing would be thrown and EXPECT_ANY_THROW would report
    // the row. The three index steps show that even a failure at the commit itself still rolls
    // everything back.
    const std::vector<std::pair<LibraryFileStep, int>> steps = {
        {LibraryFileStep::transferStage, 0}, {LibraryFileStep::transferStage, 1}, {LibraryFileStep::transferStage, 3},
        {LibraryFileStep::transferStage, 5}, {LibraryFileStep::transferHash, 0},  {LibraryFileStep::transferHash, 2},
        {LibraryFileStep::indexWriteNext, 0}, {LibraryFileStep::indexKeepBackup, 0}, {LibraryFileStep::indexCommit, 0},
    };
    for (const auto& [step, occurrence] : steps) {
        failures.push_back({QStringLiteral("step %1 #%2").arg(static_cast<int>(step)).arg(occurrence), step, occurrence});
    }

    for (const InjectedFailure& failure : failures) {
        SCOPED_TRACE(failure.what.toStdString());
        const TransferLibrary library;
        // An earlier write left a backup behind, so the index write makes one too.
        const auto repository = openRepository(library.root);
        // Taken after opening, so whatever opening does to the folder is already part of the state
        // to be restored.
        const QMap<QString, QByteArray> filesBefore = library.files();
        const QByteArray indexBefore = readFile(library.root.index());
        const QList<LibraryDocument> documentsBefore = repository->documents();
        const QList<LibraryFolder> foldersBefore = repository->folders();
        const LibraryFolderTransferSnapshot snapshot = repository->captureFolderTransfer(library.a.id());

        // Atomic because the hook counts file steps, and this keeps the count right even if they
        // run on another thread than the test.
        std::atomic<int> seen{0};
        if (failure.step) {
            repository->setFileStepHook([&failure, &seen](LibraryFileStep step) {
                // The counter moves only for the chosen step, as the comparison comes first. For
                // transferStage 3 the values 0, 1 and 2 pass and 3 throws. Later steps pass again,
                // so the rollback itself is not disturbed.
                if (step == *failure.step && seen++ == failure.occurrence) {
                    throw FileSystemException(QStringLiteral("injected"), QString(), 5);
                }
            });
        }
        int calls = 0;
        const auto beforeCommit = [&failure, &calls] {
            // Counts only in the rows without a file step. In the step rows the check stays
            // silent, so each row has a single cause of failure.
            if (!failure.step && calls++ == failure.occurrence) {
                throw StateError(QStringLiteral("vault locked"));
            }
        };
        // The rows inject two kinds of exception, so only the fact that the removal throws is
        // checked here.
        EXPECT_ANY_THROW(run(repository->removeTransferredFolder(snapshot, beforeCommit)));
        // Takes the hook out before the checks and the later rename. It also holds references to
        // locals of this round, and seen is destroyed before the repository, which was declared
        // earlier.
        repository->setFileStepHook({});

        EXPECT_EQ(library.files(), filesBefore);
        EXPECT_EQ(readFile(library.root.index()), indexBefore);
        EXPECT_FALSE(QFileInfo::exists(library.root.file(QStringLiteral("library.json.next"))));
        EXPECT_EQ(recordsOf(repository->documents()), recordsOf(documentsBefore));
        EXPECT_EQ(repository->folders(), foldersBefore);
        // The removal let go: the snapshot still holds and other changes run again.
        EXPECT_NO_THROW(repository->validateFolderTransfer(snapshot));
        // This rename has to come last because it writes the index, which was compared above with
        // its earlier bytes. It touches O, outside the captured tree.
        EXPECT_NO_THROW(run(repository->renameDocument(library.named(QStringLiteral("in-o.pdf")).id(), QStringLiteral("later.pdf"))));
    }
}

TEST(LibraryTransferTest, ARemovalRefusesAFileWhoseBytesChangedAndRestoresThoseStagedBeforeIt)
{
    const TransferLibrary library;
    const auto repository = openRepository(library.root);
    const LibraryFolderTransferSnapshot snapshot = repository->captureFolderTransfer(library.a.id());
    // The last document of the snapshot has other bytes on disk than its hash says.
    writeFile(library.root.pdf(snapshot.documents.last().id()), onePagePdf("replaced"));
    // Taken after the bytes were replaced: the refused file too must stay exactly as it was found,
    // neither dropped nor repaired.
    const QMap<QString, QByteArray> filesBefore = library.files();
    const QByteArray indexBefore = readFile(library.root.index());

    // The records are unchanged, so the snapshot's fingerprint alone could not reveal this. The
    // removal has to hash the files themselves.
    EXPECT_THROW(run(repository->removeTransferredFolder(snapshot, [] {})), LibraryFolderTransferChangedException);
    EXPECT_EQ(library.files(), filesBefore);
    EXPECT_EQ(readFile(library.root.index()), indexBefore);
    EXPECT_EQ(repository->folders().size(), 4);
}

TEST(LibraryTransferTest, WhileARemovalFinishesEveryOtherChangeAndDocumentPathWait)
{
    const TransferLibrary library;
    const auto repository = openRepository(library.root);
    const LibraryDocument outside = library.named(QStringLiteral("in-o.pdf"));
    // The check is called many times during one removal. The flag limits the probes to the first
    // call and proves afterwards that they ran at all.
    bool tried = false;
    const auto beforeCommit = [&] {
        if (tried) {
            return;
        }
        tried = true;
        // The rename is refused at once with an error and not queued. Waiting for the removal here
        // would hang, because the removal cannot go on until this callback returns.
        EXPECT_EQ(failureOf<StateError>([&] { run(repository->renameDocument(outside.id(), QStringLiteral("x.pdf"))); }),
                  library_messages::transferFinishing());
        EXPECT_EQ(failureOf<StateError>([&] { (void)repository->documentPath(outside); }), library_messages::transferFinishing());
        // The lists stay readable.
        EXPECT_EQ(repository->documents().size(), 5);
    };
    run(repository->removeTransferredFolder(repository->captureFolderTransfer(library.a.id()), beforeCommit));
    EXPECT_TRUE(tried);
    // The block ends with the removal: the same call that was refused inside the callback now
    // succeeds, and the document still has its old name.
    EXPECT_NO_THROW((void)repository->documentPath(outside));
    EXPECT_EQ(namesOf(repository->documents()).contains(QStringLiteral("in-o.pdf")), true);
}

TEST(LibraryTransferTest, AfterItsWriteARemovalReportsCleanupAndJournalFailuresInsteadOfThrowing)
{
    // The journal fails in both rounds and the clean-up only in the second, which shows that the
    // two flags are reported independently of each other.
    for (const bool cleanupFails : {false, true}) {
        SCOPED_TRACE(cleanupFails);
        const TransferLibrary library;
        auto repository = openRepository(library.root);
        repository->setJournalHook(std::make_shared<const DocumentRepository::JournalHook>([](LibraryChange change) -> QCoro::Task<> {
            // Only the folder entries fail. The document entries before them pass, so one failed
            // part of the journal is enough to set the flag.
            if (change.kind() == LibraryChangeKind::folderRemoved) {
                throw StateError(QStringLiteral("journal down"));
            }
            // Makes the lambda a coroutine. The exception above is thus stored in the task and
            // appears where the task is awaited, not at the call.
            co_return;
        }));
        if (cleanupFails) {
            repository->setFileStepHook([](LibraryFileStep step) {
                if (step == LibraryFileStep::transferCleanup) {
                    throw FileSystemException(QStringLiteral("injected"), QString(), 5);
                }
            });
        }
        const LibraryFolderTransferSnapshot snapshot = repository->captureFolderTransfer(library.a.id());
        const LibraryFolderTransferRemovalResult result = run(repository->removeTransferredFolder(snapshot, [] {}));
        EXPECT_TRUE(result.journalFailed);
        EXPECT_EQ(result.cleanupIncomplete, cleanupFails);
        // Despite the failures the removal stands, both in memory and on disk. Once the index is
        // written there is no way back to the old state.
        EXPECT_EQ(repository->folders(), QList<LibraryFolder>{library.o});
        EXPECT_EQ(LibraryIndex::read(readFile(library.root.index())).folders, QList<LibraryFolder>{library.o});
        // What the clean-up left behind, the next start deletes.
        repository.reset();
        // The old repository is gone by now, so this one learns about leftovers from the disk
        // alone. The count of two includes hidden files.
        const auto reopened = openRepository(library.root);
        EXPECT_EQ(library.files().size(), 2);
        EXPECT_EQ(reopened->documents().size(), 2);
    }
}

TEST(LibraryTransferTest, ASavedDocumentProofGoesStaleWithAnyTouchOfItsFile)
{
    // The first row is the control without a touch. In the chmod row the bytes, size and
    // modification time stay as they were, but chmod sets a new ctime, so the proof has to include
    // that.
    const std::vector<std::pair<const char*, std::function<void(const QString&)>>> touches = {
        {"nothing", [](const QString&) {}},
        {"new modification time",
         [](const QString& path) {
             // Access and modification time get the same fixed second, far in the past, so the new
             // time surely differs from that of a file written just now.
             const struct utimbuf times {1'000'000'000, 1'000'000'000};
             ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
         }},
        {"chmod to the same mode", [](const QString& path) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0); }},
        {"removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }},
    };
    for (const auto& [what, touch] : touches) {
        SCOPED_TRACE(what);
        const TransferLibrary library;
        const auto repository = openRepository(library.root);
        // Captured before the import and then used twice, in the check before the commit and in
        // the verification. Both steps are thereby tied to the same account and repository.
        const LibraryDocumentTransferAccess access = repository->captureDocumentTransferAccess();
        LibraryImportOptions options;
        options.folderId = library.o.id();
        options.createIndependentCopy = true;
        // Runs before the import commits, so an account change or a deleted folder would stop it
        // before anything is stored. It captures locals by reference, which is fine because run
        // finishes while they exist.
        options.beforeCommit = [&] { repository->requireDocumentTransferAccess(access, library.o.id()); };
        const LibraryDocument stored = run(repository->importStream(singleChunk(onePagePdf("from the vault")), QStringLiteral("moved.pdf"), options));
        const LibrarySavedDocumentTransfer saved = run(repository->verifySavedDocumentTransfer(stored.id(), access, library.o.id()));
        EXPECT_TRUE(saved.document.sameRecord(stored));
        // The proof must hold right after it was made; otherwise the touched rows would pass
        // without the touch.
        EXPECT_NO_THROW(repository->requireSavedDocumentTransfer(saved));
        // ctime has a resolution of the clock tick: let it move on before touching.
        QThread::msleep(20);
        touch(library.root.pdf(stored.id()));
        // Wrapped so that the texts are compared; two plain char pointers would compare their
        // addresses.
        if (QLatin1String(what) == QLatin1String("nothing")) {
            EXPECT_NO_THROW(repository->requireSavedDocumentTransfer(saved));
        } else {
            // A deleted file counts as a change as well: the caller gets the same exception as for
            // a new time, not a file error.
            EXPECT_THROW(repository->requireSavedDocumentTransfer(saved), LibraryFolderTransferChangedException);
        }
    }
}

TEST(LibraryTransferTest, AVerificationRefusesAnOtherFolderAnotherAccessOrAnotherRepository)
{
    const TransferLibrary library;
    const auto repository = openRepository(library.root);
    const LibraryDocument inO = library.named(QStringLiteral("in-o.pdf"));
    const LibraryDocumentTransferAccess access = repository->captureDocumentTransferAccess();
    // The correct call comes first. It also shows that a document need not have been saved in this
    // session to be verified, as this one was seeded.
    EXPECT_NO_THROW(run(repository->verifySavedDocumentTransfer(inO.id(), access, library.o.id())));
    // No folder means the root. The document exists and its file is intact, but it lies in O, so
    // asking for the root is refused.
    EXPECT_THROW(run(repository->verifySavedDocumentTransfer(inO.id(), access, std::nullopt)), LibraryFolderTransferChangedException);

    const LibraryRoot otherRoot;
    const auto other = openRepository(otherRoot);
    // The access is fresh and neither account was changed, so the only thing wrong with it is that
    // another repository issued it.
    EXPECT_THROW(repository->requireDocumentTransferAccess(other->captureDocumentTransferAccess(), std::nullopt), LibraryFolderTransferChangedException);
    // With a valid access and a missing folder the error is a different one, so the user can be
    // told about the folder.
    EXPECT_EQ(failureOf<ArgumentError>([&] { repository->requireDocumentTransferAccess(access, folderId(77)); }), library_messages::folderNotFound());

    // Comes last because it spoils the access for the rest of the test. O still exists, so the
    // refusal comes from the account.
    repository->setActiveAccountId(QStringLiteral("someone"));
    EXPECT_THROW(repository->requireDocumentTransferAccess(access, library.o.id()), LibraryFolderTransferChangedException);
}

TEST(LibraryReaderSaveTest, AnEditedCopyGoesBesideItsSourceUnlessTheUserChoseAndEachSaveIsANewRecord)
{
    const TransferLibrary library;
    const auto repository = openRepository(library.root);
    const TempFolder outside;
    const QByteArray edited = onePagePdf("edited");
    writeFile(outside.file(QStringLiteral("edited.pdf")), edited);
    const LibraryDocument source = library.named(QStringLiteral("in-b.pdf"));

    // The flag is false, meaning that the user chose nothing, so the O passed here is ignored and
    // the copy lands in B beside its source.
    const LibraryDocument beside =
        run(saveLibraryEditCopy(*repository, source.id(), outside.file(QStringLiteral("edited.pdf")), QStringLiteral("edited.pdf"), false, library.o.id()));
    EXPECT_EQ(beside.folderId(), library.b.id());
    EXPECT_EQ(beside.id(), Sha256::hexOf(edited));
    // With the flag set, an empty folder is a real choice and means the root. It must not fall
    // back to the source's folder.
    const LibraryDocument atRoot =
        run(saveLibraryEditCopy(*repository, source.id(), outside.file(QStringLiteral("edited.pdf")), QStringLiteral("edited.pdf"), true, std::nullopt));
    EXPECT_EQ(atRoot.folderId(), std::nullopt);
    // The same bytes are already stored under their hash, so the second save needs another id. The
    // content hash stays equal and shows that the bytes are the same.
    EXPECT_NE(atRoot.id(), beside.id());
    EXPECT_EQ(atRoot.contentHash(), beside.contentHash());
    const LibraryDocument preview = run(saveLibraryPreview(*repository, outside.file(QStringLiteral("edited.pdf")), QStringLiteral("seen.pdf"), library.c.id()));
    EXPECT_EQ(preview.folderId(), library.c.id());
    // Five seeded documents and three saves of one file make eight, so no save was merged with an
    // earlier one.
    EXPECT_EQ(repository->documents().size(), 8);

    // A source removed while the reader was open fails before the file is read (there is none).
    run(repository->remove(source.id()));
    EXPECT_THROW(run(saveLibraryEditCopy(*repository, source.id(), outside.file(QStringLiteral("missing.pdf")), QStringLiteral("x.pdf"), false, std::nullopt)),
                 LibraryFolderTransferChangedException);
    // A destination deleted meanwhile fails with the folder error.
    EXPECT_EQ(failureOf<ArgumentError>(
                  [&] { run(saveLibraryPreview(*repository, outside.file(QStringLiteral("edited.pdf")), QStringLiteral("y.pdf"), folderId(77))); }),
              library_messages::folderNotFound());
}

TEST(LibraryReaderSaveTest, AnAccountChangeDuringASaveStoresNothing)
{
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit);
        const TransferLibrary library;
        // Filled in only after openRepository returns. The checking lambda holds a reference to
        // this pointer, so it sees the repository once the save reaches it.
        DocumentRepository* repository = nullptr;
        // The account changes while the staged copy is being checked, before the commit.
        const auto owned = openRepository(library.root, [&repository](QString) -> QCoro::Task<> {
            // Suspends once, so the account changes in a later turn of the event loop, while the
            // save is waiting for its check.
            co_await QCoro::sleepFor(0ms);
            repository->setActiveAccountId(QStringLiteral("someone"));
        });
        repository = owned.get();
        const TempFolder outside;
        writeFile(outside.file(QStringLiteral("copy.pdf")), onePagePdf("copy"));
        const QMap<QString, QByteArray> filesBefore = library.files();
        const QByteArray indexBefore = readFile(library.root.index());

        auto saving = edit ? saveLibraryEditCopy(*repository, library.named(QStringLiteral("in-a.pdf")).id(), outside.file(QStringLiteral("copy.pdf")),
                                                 QStringLiteral("copy.pdf"), false, std::nullopt)
                           : saveLibraryPreview(*repository, outside.file(QStringLiteral("copy.pdf")), QStringLiteral("copy.pdf"), std::nullopt);
        // The task is moved into run, which takes over the save and rethrows its failure.
        EXPECT_THROW(run(std::move(saving)), LibraryFolderTransferChangedException);
        EXPECT_EQ(repository->documents().size(), 5);
        // The staged copy must be gone too; files() lists hidden names, so a leftover would be
        // noticed.
        EXPECT_EQ(library.files(), filesBefore);
        EXPECT_EQ(readFile(library.root.index()), indexBefore);
    }
}

} // namespace
} // namespace app::testing
