// Guards imports into the content-addressed store: header test, de-duplication, id rules, queue order, and rollback at every failure point.
#include "library_fixtures.h"

#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QtCore/qtestsupport_core.h>

#include <chrono>
#include <map>

// GCC 12 at -O1 with sanitizers reports the empty std::optional<QString> inside a default
// LibraryImportOptions as maybe uninitialized when the options are copied: a false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// Sends content through importStream, importFile and importCloudStream and compares what the
// repository returns with what lies on disk: the index text, the stored PDFs and stray files in
// the documents folder. importBytes is the short way in for a whole byte array, strayFiles the
// check that nothing was left behind. Failures are injected through the file step hook and the
// beforeCommit callback. Where timing matters, the validator passed to openRepository holds
// imports back, so the test can open gates or switch accounts while they are pending.
const QString kRemoteInvalid = QStringLiteral("Documento remoto no válido");

LibraryDocument importBytes(DocumentRepository& repository, const QByteArray& bytes, const QString& name = QStringLiteral("a.pdf"),
                            LibraryImportOptions options = {})
{
    return run(repository.importStream(singleChunk(bytes), name, std::move(options)));
}

// Files in "documents" other than the final PDFs named in `kept`.
QStringList strayFiles(const LibraryRoot& root, const QList<LibraryDocument>& kept)
{
    // Hidden files count too, so a staged file with a leading dot would show. The list finds extra
    // files, not missing ones: removing a name that is absent changes nothing.
    QStringList stray = QDir(root.documents()).entryList(QDir::Files | QDir::Hidden);
    for (const LibraryDocument& d : kept) {
        stray.removeAll(d.id() + QStringLiteral(".pdf"));
    }
    return stray;
}

TEST(LibraryImportTest, HeaderMayStartAnywhereInTheFirst1024Bytes)
{
    const LibraryRoot root;
    const auto repository = openRepository(root);
    const QByteArray pdf = onePagePdf();
    // The five bytes %PDF- starting at offset 1019 end at 1023, the last of the first 1024 bytes.
    // With one filler byte more, the final byte of the marker falls at offset 1024, outside the
    // window.
    const QByteArray at1019 = QByteArray(1019, 'x') + pdf;
    const QByteArray at1020 = QByteArray(1020, '\xe9') + pdf;
    EXPECT_EQ(importBytes(*repository, at1019).contentHash(), Sha256::hexOf(at1019));
    EXPECT_EQ(failureOf<FormatException>([&] { importBytes(*repository, at1020); }), kNotAPdf);
    EXPECT_EQ(failureOf<FormatException>([&] { importBytes(*repository, QByteArray()); }), kNotAPdf);
    EXPECT_EQ(repository->documents().size(), 1);
    EXPECT_EQ(strayFiles(root, repository->documents()), QStringList{});
}

TEST(LibraryImportTest, SameContentTwiceIsOneDocumentMarkedOpenedAndAnnouncedAgain)
{
    const LibraryRoot root;
    root.seed({}, {LibraryFolder(folderId(1), QStringLiteral("F"))});
    const auto repository = openRepository(root);
    ChangeRecorder recorder(*repository);
    const LibraryDocument first = importBytes(*repository, onePagePdf("same"), QStringLiteral("uno.pdf"));
    const LibraryDocument other = importBytes(*repository, onePagePdf("other"), QStringLiteral("otro.pdf"));
    LibraryImportOptions inFolder;
    inFolder.folderId = folderId(1);
    // Asks for another name and a folder on the repeat. Both are ignored: the record keeps uno.pdf
    // and no folder, while its last-opened time moves on.
    const LibraryDocument again = importBytes(*repository, onePagePdf("same"), QStringLiteral("dos.pdf"), inFolder);
    EXPECT_EQ(again.id(), first.id());
    EXPECT_EQ(again.name(), QStringLiteral("uno.pdf"));
    EXPECT_FALSE(again.folderId().has_value());
    EXPECT_GT(again.lastOpenedAt().microsecondsSinceEpoch(), first.lastOpenedAt().microsecondsSinceEpoch());
    EXPECT_EQ(repository->documents().size(), 2);
    EXPECT_EQ(repository->documents().front().id(), first.id());
    // Three announcements for two documents, since the repeat is announced as a save as well.
    EXPECT_EQ(recorder.kinds(), QStringList(3, QStringLiteral("documentSaved")));
    EXPECT_EQ(recorder.changes.last().id(), first.id());
    EXPECT_NE(other.id(), first.id());
}

TEST(LibraryImportTest, IndependentCopiesTakeTheContentIdFirstThenRandomIds)
{
    const LibraryRoot root;
    const auto repository = openRepository(root);
    LibraryImportOptions copy;
    copy.createIndependentCopy = true;
    const QByteArray bytes = onePagePdf("copy");
    const QString hash = Sha256::hexOf(bytes);

    const LibraryDocument firstCopy = importBytes(*repository, bytes, QStringLiteral("a.pdf"), copy);
    EXPECT_EQ(firstCopy.id(), hash);
    // The version follows the content of the index: 3 while the one record's id equals its hash, 4
    // once the second copy has an id that differs from its hash.
    EXPECT_EQ(LibraryIndex::read(readFile(root.index())).version, 3);

    const LibraryDocument secondCopy = importBytes(*repository, bytes, QStringLiteral("b.pdf"), copy);
    EXPECT_NE(secondCopy.id(), hash);
    EXPECT_EQ(secondCopy.contentHash(), hash);
    EXPECT_EQ(readFile(root.pdf(secondCopy.id())), bytes);
    EXPECT_EQ(LibraryIndex::read(readFile(root.index())).version, 4);

    // A plain import of the same content finds the record whose id is the content's.
    EXPECT_EQ(importBytes(*repository, bytes).id(), hash);
    EXPECT_EQ(repository->documents().size(), 2);
}

TEST(LibraryImportTest, NamesAndCloudEligibility)
{
    const LibraryRoot root;
    const auto repository = openRepository(root);
    // An empty name gets a default and a path is cut to its last part, while the blanks and the
    // colon in the third name stay as given.
    const struct {
        QString given;
        QString stored;
    } names[] = {{QString(), QStringLiteral("Documento PDF")},
                 {QStringLiteral("carpeta/sub/informe.pdf"), QStringLiteral("informe.pdf")},
                 {QStringLiteral("  raro:nombre  "), QStringLiteral("  raro:nombre  ")}};
    int n = 0;
    for (const auto& c : names) {
        // The counter gives every case content of its own; with equal bytes the second import
        // would return the first record under its old name.
        EXPECT_EQ(importBytes(*repository, onePagePdf(QByteArray::number(++n)), c.given).name(), c.stored);
    }

    LibraryImportOptions byTool;
    byTool.origin = LibraryChangeOrigin::tool;
    const LibraryDocument generated = importBytes(*repository, onePagePdf("tool"), QStringLiteral("ejemplo.pdf"), byTool);
    EXPECT_FALSE(generated.cloudEligible());
    // Importing the same bytes again without the tool origin finds the same record and makes it
    // eligible; the next line shows that the change reached the index on disk.
    EXPECT_TRUE(importBytes(*repository, onePagePdf("tool")).cloudEligible());
    EXPECT_TRUE(LibraryIndex::read(readFile(root.index())).documents.last().cloudEligible());
}

TEST(LibraryImportTest, CloudImportsKeepTheirIdAndRefuseMismatches)
{
    const LibraryRoot root;
    const auto repository = openRepository(root);
    const QByteArray bytes = onePagePdf("cloud");
    const QString hash = Sha256::hexOf(bytes);
    const QString stableId = docId(77);
    const auto cloudImport = [&](const QString& id, const QString& contentHash, const QByteArray& content) {
        LibraryCloudImport cloud;
        cloud.id = id;
        cloud.contentHash = contentHash;
        cloud.importedAt = at(1'600'000'000);
        cloud.isFavorite = true;
        return run(repository->importCloudStream(singleChunk(content), QStringLiteral("nube.pdf"), cloud));
    };

    // Three refusals: an id that is not 64 hex digits, a hash in upper case although its digits
    // are right, and a well-formed hash that belongs to other content.
    EXPECT_EQ(failureOf<FormatException>([&] { cloudImport(QStringLiteral("XYZ"), hash, bytes); }), kRemoteInvalid);
    EXPECT_EQ(failureOf<FormatException>([&] { cloudImport(stableId, hash.toUpper(), bytes); }), kRemoteInvalid);
    EXPECT_EQ(failureOf<FormatException>([&] { cloudImport(stableId, docId(5), bytes); }), kRemoteInvalid);

    const LibraryDocument stored = cloudImport(stableId, hash, bytes);
    EXPECT_EQ(stored.id(), stableId);
    EXPECT_EQ(stored.contentHash(), hash);
    EXPECT_TRUE(stored.isFavorite());
    EXPECT_EQ(stored.importedAt(), at(1'600'000'000));
    EXPECT_TRUE(stored.cloudEligible());

    // The same cloud document again: kept as it is, not marked opened.
    EXPECT_TRUE(cloudImport(stableId, hash, bytes).sameRecord(stored));

    // Another content under the same stable id leaves the library as it was.
    const QByteArray indexBefore = readFile(root.index());
    const QByteArray otherBytes = onePagePdf("changed");
    // The hash matches the bytes this time, so the refusal comes from the clash with the content
    // already stored under stableId. The unchanged index and PDF show that nothing was
    // overwritten.
    EXPECT_EQ(failureOf<FormatException>([&] { cloudImport(stableId, Sha256::hexOf(otherBytes), otherBytes); }), kRemoteInvalid);
    EXPECT_EQ(readFile(root.index()), indexBefore);
    EXPECT_EQ(readFile(root.pdf(stableId)), bytes);
    EXPECT_EQ(strayFiles(root, repository->documents()), QStringList{});
}

// One row of the failure table. A row sets either step or check: an empty step equals no
// LibraryFileStep, so the hook stays quiet, and check 0 is not matched because the counter is
// raised to 1 before the first comparison.
struct ImportFailure {
    const char* what;
    std::optional<LibraryFileStep> step;
    int check; // the n-th call of beforeCommit throws; 0 for none
};

TEST(LibraryImportTest, FailureAtEveryCommitCheckAndFileStepLeavesNoTrace)
{
    // A new import calls beforeCommit three times around its file steps and three times in the
    // index write.
    const ImportFailure cases[] = {
        {"staging write", LibraryFileStep::importStage, 0},    {"hashing", LibraryFileStep::importHash, 0},
        {"move into place", LibraryFileStep::importMoveIntoPlace, 0}, {"index next", LibraryFileStep::indexWriteNext, 0},
        {"index backup", LibraryFileStep::indexKeepBackup, 0}, {"index commit", LibraryFileStep::indexCommit, 0},
        {"check 1", std::nullopt, 1}, {"check 2", std::nullopt, 2}, {"check 3", std::nullopt, 3}, {"check 4", std::nullopt, 4},
        {"check 5", std::nullopt, 5}, {"check 6", std::nullopt, 6},
    };
    for (const bool fromFile : {false, true}) {
        for (const ImportFailure& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(fromFile ? "from a file" : "from a stream");
            const LibraryRoot root;
            // An existing record gives the index write something to back up and the rollback
            // something to preserve.
            root.seed({doc(docId(1))});
            const QString source = root.file(QStringLiteral("source.pdf"));
            writeFile(source, onePagePdf("new"));
            const auto repository = openRepository(root);
            ChangeRecorder recorder(*repository);
            const QByteArray indexBefore = readFile(root.index());
            // Set after the load, so that file steps taken while opening cannot trip it.
            repository->setFileStepHook([&](LibraryFileStep step) {
                if (step == c.step) {
                    throw FileSystemException(QStringLiteral("injected"), root.path(), 5);
                }
            });
            int checks = 0;
            LibraryImportOptions options;
            options.beforeCommit = [&] {
                if (++checks == c.check) {
                    throw StateError(QStringLiteral("account changed"));
                }
            };
            if (fromFile) {
                // AppException covers both injected types. A throw is also the proof that the step
                // or check was reached, since an import that skipped it would succeed.
                EXPECT_THROW(run(repository->importFile(source, QStringLiteral("n.pdf"), options)), AppException);
            } else {
                EXPECT_THROW(importBytes(*repository, onePagePdf("new"), QStringLiteral("n.pdf"), options), AppException);
            }
            EXPECT_EQ(repository->documents().size(), 1);
            EXPECT_EQ(strayFiles(root, repository->documents()), QStringList{});
            EXPECT_EQ(readFile(root.index()), indexBefore);
            EXPECT_TRUE(recorder.changes.isEmpty());
        }
    }
}

TEST(LibraryImportTest, ConcurrentImportsCommitInTheOrderTheyFinishedHashing)
{
    // Each import's content check waits at a gate of its own. The gates open in another order
    // than the imports started, each once the import before it has committed, so the order in
    // which they finish hashing is the test's and not the machine's.
    const LibraryRoot root;
    std::map<QByteArray, Completer<bool>> gates;
    QByteArrayList waiting;
    for (const QByteArray tag : {"slow", "fast", "middle"}) {
        // Creates all the gates up front, so the validator does not iterate a map that is still
        // growing. A std::map leaves its elements in place, which suits coroutines that wait on
        // them.
        gates[tag];
    }
    const auto repository = openRepository(root, [&gates, &waiting](QString path) -> QCoro::Task<> {
        const QByteArray bytes = readFile(path);
        for (auto& [tag, gate] : gates) {
            if (bytes.contains(tag)) {
                waiting.append(tag);
                co_await gate;
            }
        }
    });
    ChangeRecorder recorder(*repository);
    std::vector<QCoro::Task<LibraryDocument>> tasks;
    for (const QString& tag : {QStringLiteral("slow"), QStringLiteral("fast"), QStringLiteral("middle")}) {
        // QCoro tasks start when they are created, so all three imports are under way before one
        // is awaited. They are kept in the vector and finished further down.
        tasks.push_back(repository->importStream(singleChunk(onePagePdf(tag.toLatin1())), tag + QStringLiteral(".pdf")));
    }
    // All three are staged and wait together before the first gate opens.
    EXPECT_TRUE(QTest::qWaitFor([&] { return waiting.size() == 3; }, 60'000)) << waiting.join(' ').toStdString();
    for (const QByteArray tag : {"fast", "middle", "slow"}) {
        // The count taken before the gate opens tells a new commit from the earlier ones. Waiting
        // for it before the next gate keeps two imports from finishing in the same turn of the
        // event loop.
        const qsizetype before = recorder.changes.size();
        gates[tag].complete(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.changes.size() > before; }, 60'000))
            << tag.toStdString() << " did not commit while the imports that started before it were still hashing";
    }
    // Every gate is open by now, so every import ends.
    for (auto& task : tasks) {
        run(std::move(task));
    }
    QHash<QString, QString> nameOf;
    for (const LibraryDocument& d : repository->documents()) {
        nameOf.insert(d.id(), d.name());
    }
    QStringList announced;
    for (const LibraryChange& change : recorder.changes) {
        announced.append(nameOf.value(change.id()));
    }
    // The start order was slow, fast, middle; both the announcements and the index must follow the
    // order in which the gates opened instead.
    const QStringList expected = {QStringLiteral("fast.pdf"), QStringLiteral("middle.pdf"), QStringLiteral("slow.pdf")};
    EXPECT_EQ(announced, expected);
    EXPECT_EQ(namesOf(LibraryIndex::read(readFile(root.index())).documents), expected);
}

TEST(LibraryImportTest, GuardedImportFailsWhenTheGateChangesWhileItWaits)
{
    for (const bool gateHides : {false, true}) {
        SCOPED_TRACE(gateHides);
        const LibraryRoot root;
        // The 100 ms pause keeps the import pending long enough for the account switch below to
        // fall in the middle of it.
        const auto repository = openRepository(root, [](QString) -> QCoro::Task<> { co_await QCoro::sleepFor(100ms); });
        if (gateHides) {
            repository->configureAccountAccess(true, QStringLiteral("owner"), false);
            repository->setActiveAccountId(QStringLiteral("owner"));
        }
        LibraryImportOptions copy;
        copy.createIndependentCopy = true;
        auto pending = repository->importStream(singleChunk(onePagePdf()), QStringLiteral("a.pdf"), std::move(copy));
        // With access configured, the owner leaves and the import fails with the sign-in message.
        // Without it, an account appears where none was set, and the import fails with
        // LibraryFolderTransferChangedException.
        repository->setActiveAccountId(gateHides ? std::nullopt : std::optional<QString>(QStringLiteral("someone")));
        if (gateHides) {
            EXPECT_EQ(failureOf<StateError>([&] { run(std::move(pending)); }), QStringLiteral("Iniciá sesión para acceder a esta Biblioteca"));
            // The owner returns before the checks, so that an empty list speaks of the library's
            // content and not of the closed account.
            repository->setActiveAccountId(QStringLiteral("owner"));
        } else {
            EXPECT_THROW(run(std::move(pending)), LibraryFolderTransferChangedException);
        }
        EXPECT_TRUE(repository->documents().isEmpty());
        EXPECT_EQ(strayFiles(root, {}), QStringList{});
    }
}

TEST(LibraryImportTest, StreamsFromAFileInChunks)
{
    const LibraryRoot root;
    const auto repository = openRepository(root);
    const QByteArray bytes = onePagePdf() + QByteArray(300'000, ' ');
    const QString source = root.file(QStringLiteral("source.pdf"));
    writeFile(source, bytes);
    // At 4096 bytes a piece, the 300,000 blanks alone need more than 73 pieces. The full source
    // path is passed as the name, and its last part is what gets stored.
    const LibraryDocument stored = run(repository->importStream(readFileChunks(source, 4096), source));
    EXPECT_EQ(readFile(root.pdf(stored.id())), bytes);
    EXPECT_EQ(stored.name(), QStringLiteral("source.pdf"));
}

// A file is copied and hashed in one pass of its own: over several of its pieces it must store the
// same bytes under the same content id as the stream does, and a source that cannot be read
// must leave nothing in the store.
TEST(LibraryImportTest, AFileImportStoresWhatTheStreamStoresAndRefusesWhatItCannotRead)
{
    const LibraryRoot root;
    const auto repository = openRepository(root);
    QByteArray bytes = onePagePdf("large");
    // Counting numbers make the content differ from place to place, so a lost, repeated or swapped
    // piece would change the hash; a run of blanks would hide a swap.
    for (int i = 0; bytes.size() < 2'500'000; ++i) {
        bytes += QByteArray::number(i) + ' ';
    }
    const QString source = root.file(QStringLiteral("grande.pdf"));
    writeFile(source, bytes);
    const LibraryDocument fromFile = run(repository->importFile(source, QStringLiteral("grande.pdf")));
    EXPECT_EQ(fromFile.contentHash(), Sha256::hexOf(bytes));
    EXPECT_EQ(readFile(root.pdf(fromFile.id())), bytes);
    EXPECT_EQ(importBytes(*repository, bytes, QStringLiteral("otra.pdf")).id(), fromFile.id());

    // A folder with a PDF's name exists but cannot be read as a file, which is a different failure
    // from a missing path.
    QDir().mkpath(root.file(QStringLiteral("carpeta.pdf")));
    for (const QString& unreadable : {root.file(QStringLiteral("missing.pdf")), root.file(QStringLiteral("carpeta.pdf"))}) {
        SCOPED_TRACE(qPrintable(unreadable));
        EXPECT_THROW(run(repository->importFile(unreadable, QStringLiteral("x.pdf"))), FileSystemException);
        EXPECT_EQ(repository->documents().size(), 1);
        EXPECT_EQ(strayFiles(root, repository->documents()), QStringList{});
    }
}

} // namespace
} // namespace app::testing
