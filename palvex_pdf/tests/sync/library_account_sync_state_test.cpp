// Guards the cloud library engine's memory of the cloud across restarts: the best surviving state
// file is loaded and a damaged one never silently replaced, every user change is on disk (state
// file or journal) before the library announces it, a journal is replayed exactly once, a torn
// last line from a crash never blocks the engine again, an engine never takes a newer engine's
// hook away, and a disposed engine outliving its library (its start or a write still under way)
// never reaches for it.
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/sha256.h"
#include "support/without_privileges.h"
#include "sync/offline_library_engine.h"

#include <QDir>

#include <cerrno>

#include <sys/stat.h>

namespace app::testing {
namespace {

// The one document id in the map works as a fingerprint: a test that writes several state files
// gives each its own marker and learns from the loaded revisions which file was taken.
OrderedJson revisionOf(int marker)
{
    OrderedJson revisions = OrderedJson::object();
    revisions[docId(marker).toStdString()] = 1;
    return revisions;
}

// The kind is not checked, so a test can also build a line with an unknown kind. The nonce is
// fixed and no line end is added: equal arguments give equal bytes, which the hash comparisons
// need, and the caller picks the line end.
QString journalLine(const char* kind, const QString& id)
{
    return QStringLiteral("{\"kind\":\"%1\",\"id\":\"%2\",\"nonce\":1}").arg(QLatin1String(kind), id);
}

QStringList idsOf(const OrderedIdSet& set) { return set.ids(); }

using JournalHookCall = std::function<QCoro::Task<>(int)>;

// Each test gets a new fixture, and so a library of its own, but the cases looped over inside one
// test share it. Such loops call clearState() first and dispose their engine last, so that neither
// files nor a hook reach the next case.
class LibraryAccountSyncStateTest : public ::testing::Test {
protected:
    // The folder is made first because clearState() removes it whole and a test may write files
    // before any engine has run.
    void putFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(offline.stateFolder());
        writeFile(path, bytes);
    }
    // A fresh state folder for the next case.
    void clearState() { QDir(offline.stateFolder()).removeRecursively(); }

    // Returns the engine whether or not it started, since a refused start is reported through
    // started() and lastError() rather than thrown. Callers must check started() themselves.
    std::shared_ptr<LibraryAccountSync> started()
    {
        auto engine = offline.newEngine();
        run(engine->start());
        return engine;
    }

    static QString failureText(const std::shared_ptr<LibraryAccountSync>& engine) { return lastErrorText(*engine); }

    OfflineLibraryEngine offline;
};

// Up to three files can hold the state: the write in progress, the file itself and its backup.
// Validity is judged before generation: the version 2 file of generation 9 loses to the valid
// backup of generation 4.
TEST_F(LibraryAccountSyncStateTest, LoadTakesTheValidCandidateOfHighestGeneration)
{
    const QString path = offline.statePath();
    const QByteArray none;
    // An empty text means that the file does not exist. The marker names the document the loaded
    // state must hold, and generation is the number loaded, before start adds one.
    const struct {
        const char* what;
        QByteArray next, file, backup;
        int marker;
        std::int64_t generation;
    } cases[] = {
        {"highest generation wins", stateText(engineOwner, 7, revisionOf(1)), stateText(engineOwner, 6, revisionOf(2)),
         stateText(engineOwner, 5, revisionOf(3)), 1, 7},
        {"a tie goes to the write in progress", stateText(engineOwner, 6, revisionOf(1)), stateText(engineOwner, 6, revisionOf(2)), none, 1, 6},
        {"an unreadable write in progress is skipped", "{\"version\":1,", stateText(engineOwner, 6, revisionOf(2)), none, 2, 6},
        {"a damaged file falls back to its backup", none, stateText(engineOwner, 9, revisionOf(2), 2), stateText(engineOwner, 4, revisionOf(3)), 3, 4},
        {"an absent generation counts as 0", none, stateText(engineOwner, OrderedJson(), revisionOf(2)), none, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearState();
        const std::pair<QByteArray, QString> files[] = {{c.next, DurableFile::nextPath(path)}, {c.file, path}, {c.backup, DurableFile::backupPath(path)}};
        for (const auto& [bytes, file] : files) {
            if (!bytes.isEmpty()) {
                putFile(file, bytes);
            }
        }
        // The helper can only write a null generation, so the case about a missing key is
        // recognised by that text and its file rewritten without the key.
        if (c.file.contains("\"generation\":null")) {
            // The key left out altogether.
            OrderedJson json = parseStrictJson(c.file);
            json.erase("generation");
            writeFile(path, toJsonText(json));
        }
        const auto engine = started();
        ASSERT_TRUE(engine->started()) << failureText(engine).toStdString();
        EXPECT_TRUE(engine->state().documentRevisions.contains(docId(c.marker)));
        // Start writes the loaded state back under the next generation.
        const auto written = LibrarySyncState::decode(readFile(path), engineOwner);
        ASSERT_TRUE(written);
        // With generations 7, 6 and 5 on disk the state of 7 is loaded and 8 is written; the state
        // without a generation counts as 0 and is written as 1.
        EXPECT_EQ(written->generation, c.generation + 1);
        EXPECT_EQ(written->documentRevisions, engine->state().documentRevisions);
        engine->dispose();
    }
}

// The bad file is the only candidate in every case, so start has nothing to fall back to. It must
// fail and leave the bytes as they were, since writing a fresh state over them would lose what the
// file still holds.
TEST_F(LibraryAccountSyncStateTest, AnInvalidStateStopsStartLeavesTheFileAndJournalsChanges)
{
    // A revision has to be a whole number of at least 1, so 0 and 1.5 each make the entire state
    // invalid, not just their entry.
    OrderedJson zero = OrderedJson::object();
    zero[docId(1).toStdString()] = 0;
    OrderedJson fraction = OrderedJson::object();
    fraction[docId(1).toStdString()] = 1.5;
    const struct {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"another owner", stateText(QStringLiteral("11111111-2222-4333-8444-555555555555"), 3)},
        {"version 2", stateText(engineOwner, 3, OrderedJson::object(), 2)},
        {"revision 0", stateText(engineOwner, 3, zero)},
        {"revision 1.5", stateText(engineOwner, 3, fraction)},
        {"negative generation", stateText(engineOwner, -1)},
        {"not JSON", "not a state"},
    };
    // Counts across the cases because they all create their folder in the same library; the number
    // keeps the names apart.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearState();
        putFile(offline.statePath(), c.text);
        const auto engine = started();
        EXPECT_FALSE(engine->started());
        EXPECT_EQ(failureText(engine), QStringLiteral("Estado de sincronización no válido"));
        EXPECT_EQ(readFile(offline.statePath()), c.text);
        // Only the bad state file may be there: no backup, no half-written successor and no
        // journal yet. Hidden files are counted too.
        EXPECT_EQ(QDir(offline.stateFolder()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        // The hook stays installed: the change waits in the journal for a later start.
        const LibraryFolder folder = run(offline.repository->createFolder(QStringLiteral("Carpeta %1").arg(++n)));
        const QList<LibraryChange> journalled = LibrarySyncJournal::parse(readFile(offline.journalPath()));
        ASSERT_EQ(journalled.size(), 1);
        EXPECT_EQ(journalled.front(), LibraryChange(LibraryChangeKind::folderCreated, folder.id(), LibraryChangeOrigin::user));
        engine->dispose();
    }
}

// Compares the exact bytes, so a changed key order, added white space or a renamed key fails here.
// With no earlier state the generation counts from 0, which makes the first write 1, and the hash
// is null because no journal was replayed.
TEST_F(LibraryAccountSyncStateTest, AFreshEngineWritesGenerationOneWithItsKeysInOrder)
{
    const auto engine = started();
    ASSERT_TRUE(engine->started());
    EXPECT_EQ(readFile(offline.statePath()),
              QByteArray("{\"version\":1,\"ownerId\":\"") + engineOwner.toUtf8() +
                  "\",\"generation\":1,\"replayedPendingHash\":null,\"documentRevisions\":{},\"folderRevisions\":{},"
                  "\"newDocuments\":[],\"changedDocuments\":[],\"deletedDocuments\":[],\"newFolders\":[],\"changedFolders\":[],"
                  "\"deletedFolders\":[]}");
    // The name is the SHA-256 of the owner id in hex, so the state file of an account can be found
    // from its id alone.
    EXPECT_EQ(QFileInfo(offline.statePath()).fileName(), Sha256::hexOf(engineOwner.toUtf8()) + QStringLiteral(".json"));
}

// The state remembers the SHA-256 of the journal it last took in. A start that finds a journal
// with that same hash only deletes it, which covers a kill after the state was written but before
// the journal was removed.
TEST_F(LibraryAccountSyncStateTest, AJournalIsReplayedExactlyOnce)
{
    const QString a = journalLine("documentSaved", docId(1));
    const QString b = journalLine("documentSaved", docId(2));
    // In the second case the hash covers only the first line, so the whole journal counts as new
    // and the first line is applied again. That does no harm because applying a change twice gives
    // the same state.
    const struct {
        const char* what;
        QString journal;
        std::optional<QString> replayed;
        QStringList expected;
    } cases[] = {
        {"replayed before an interruption", a + "\n", a + "\n", {}},
        {"one line more than the replayed one", a + "\n" + b + "\n", a + "\n", {docId(1), docId(2)}},
        {"an empty middle line and every line end", a + "\r\n\n" + b + "\r", std::nullopt, {docId(1), docId(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearState();
        // A case without a replayed journal gets a null hash, so its journal cannot match and is
        // applied.
        const OrderedJson hash = c.replayed ? OrderedJson(Sha256::hexOf(c.replayed->toUtf8()).toStdString()) : OrderedJson();
        putFile(offline.statePath(), stateText(engineOwner, 2, OrderedJson::object(), 1, hash));
        putFile(offline.journalPath(), c.journal.toUtf8());
        const auto engine = started();
        ASSERT_TRUE(engine->started());
        EXPECT_EQ(idsOf(engine->state().newDocuments), c.expected);
        EXPECT_FALSE(posix::exists(offline.journalPath()));
        // The hash is taken over the raw bytes, with carriage returns and empty lines as they
        // stand, not over the parsed changes.
        EXPECT_EQ(engine->state().replayedPendingHash, Sha256::hexOf(c.journal.toUtf8()));
        engine->dispose();
    }
}

// A line that ends in a line break was written completely, so bad content there is damage and not
// a torn append. The four cases are cut-off JSON, an unknown kind, an id that is not a string and
// JSON that is not an object.
TEST_F(LibraryAccountSyncStateTest, ACompleteBadLineStopsStartAndKeepsTheJournal)
{
    const QString good = journalLine("documentSaved", docId(1));
    for (const QString& bad : {QStringLiteral("{\"kind\":\"documentSav"  "ed\",\"id\":"), journalLine("documentMoved", docId(2)),
                               QStringLiteral("{\"kind\":\"documentSaved\",\"id\":5}"), QStringLiteral("[1]")}) {
        SCOPED_TRACE(bad.toStdString());
        clearState();
        // The good line comes first so that the pending count below can show that nothing is
        // applied when a later line is bad.
        const QByteArray journal = (good + "\n" + bad + "\n").toUtf8();
        putFile(offline.journalPath(), journal);
        const auto engine = started();
        EXPECT_FALSE(engine->started());
        EXPECT_TRUE(engine->lastError());
        EXPECT_EQ(readFile(offline.journalPath()), journal);
        EXPECT_EQ(engine->pendingCount(), 0);
        engine->dispose();
    }
}

// A last line without a line break is a torn append. Were it left in place, the next line would be
// glued to it, and the two would form one complete bad line that stops every later start.
TEST_F(LibraryAccountSyncStateTest, ATornLastLineIsIgnoredAndCutBeforeTheNextAppend)
{
    const QString first = journalLine("documentSaved", docId(1));
    // What a crash in the middle of an append leaves behind, while the state cannot be read.
    putFile(offline.journalPath(), (first + "\n{\"kind\":\"docum").toUtf8());
    // An unreadable state makes start fail, which keeps the journal from being replayed and sends
    // the next change to it as an append.
    putFile(offline.statePath(), "damaged");
    const auto failed = started();
    ASSERT_FALSE(failed->started());
    const LibraryFolder folder = run(offline.repository->createFolder(QStringLiteral("Nueva")));
    // The torn tail is gone: the new line follows the last complete one.
    const QByteArray journal = readFile(offline.journalPath());
    EXPECT_TRUE(journal.startsWith((first + "\n{\"kind\":\"folderCreated\"").toUtf8())) << journal.constData();
    // Two line breaks mean two complete lines: the old one and the new one, with no trace of the
    // tail between them.
    EXPECT_EQ(journal.count('\n'), 2);
    const QList<LibraryChange> journalled = LibrarySyncJournal::parse(readFile(offline.journalPath()));
    ASSERT_EQ(journalled.size(), 2);
    EXPECT_EQ(journalled.at(1).id(), folder.id());
    failed->dispose();

    // Once the state is readable again, a torn tail alone does not stop start either.
    QFile::remove(offline.statePath());
    // The damaged state was removed because a missing state is accepted where an invalid one is
    // not. The journal now has two complete lines and a new torn tail, and both complete lines
    // must reach the state.
    writeFile(offline.journalPath(), readFile(offline.journalPath()) + "{\"kind\"");
    const auto engine = started();
    ASSERT_TRUE(engine->started()) << failureText(engine).toStdString();
    EXPECT_EQ(idsOf(engine->state().newDocuments), QStringList{docId(1)});
    EXPECT_EQ(idsOf(engine->state().newFolders), QStringList{folder.id()});
}

// Here the torn tail comes from the running engine's own failed append rather than from an earlier
// process, so the cut must happen before each append and not only after a start.
TEST_F(LibraryAccountSyncStateTest, WhatAFailedAppendLeftIsCutBeforeTheNextOne)
{
    // Not started, so every change goes to the journal.
    putFile(offline.statePath(), "damaged");
    const auto engine = started();
    ASSERT_FALSE(engine->started());
    bool failNext = true;
    engine->setFileSteps({{}, [&](LibrarySyncJournal::Step step, std::function<void()> work) -> QCoro::Task<> {
        // The step is tested first, so the flag is used up only by an append of a line; the
        // exchange clears it, and the second append goes through.
        if (step == LibrarySyncJournal::Step::appendLine && std::exchange(failNext, false)) {
            // A write that stopped part way, as on a full disk.
            QFile journal(offline.journalPath());
            EXPECT_TRUE(journal.open(QIODevice::Append));
            // No line break is written, as when a disk fills up part way. The throw below destroys
            // the QFile, which flushes these bytes to the journal.
            journal.write("{\"kind\":\"fol");
            throw FileSystemException(QStringLiteral("write"), offline.journalPath(), ENOSPC);
        }
        work();
        co_return;
    }});
    // Calls the hook directly instead of creating folders, so that the exception arrives here
    // unchanged and the ids are chosen by the test.
    const JournalHookCall record = [&](int marker) {
        return (*offline.repository->journalHook())(LibraryChange(LibraryChangeKind::folderCreated, folderId(marker), LibraryChangeOrigin::user));
    };
    EXPECT_THROW(run(record(1)), FileSystemException);
    run(record(2));
    const QByteArray journal = readFile(offline.journalPath());
    EXPECT_EQ(journal.count('\n'), 1) << journal.constData();
    const QList<LibraryChange> journalled = LibrarySyncJournal::parse(journal);
    ASSERT_EQ(journalled.size(), 1);
    EXPECT_EQ(journalled.front().id(), folderId(2));
}

// Start replays the journal and then deletes it. If it did not wait for an append under way, that
// change could miss the replay or have its line deleted unseen.
TEST_F(LibraryAccountSyncStateTest, StartWaitsForAppendsBegunBeforeIt)
{
    // A failed start leaves the hook in place: the change below goes to the journal.
    putFile(offline.statePath(), "damaged");
    const auto engine = started();
    ASSERT_FALSE(engine->started());
    bool appending = false;
    Completer<bool> release;
    // Set only after the first start, and holds the append at the moment its line is to be
    // written, until the test completes the release.
    engine->setFileSteps({{}, [&](LibrarySyncJournal::Step step, std::function<void()> work) -> QCoro::Task<> {
        if (step == LibrarySyncJournal::Step::appendLine) {
            appending = true;
            (void)co_await release;
        }
        work();
    }});
    QCoro::Task<LibraryFolder> creating = offline.repository->createFolder(QStringLiteral("En camino"));
    ASSERT_TRUE(eventually([&] { return appending; }, "the append is under way"));
    // The damaged state has to go before the second start, which would otherwise fail for that
    // reason and prove nothing about waiting.
    QFile::remove(offline.statePath());
    QCoro::Task<> starting = engine->start();
    // Time for a start that did not wait to read the journal and write its state.
    QTest::qWait(300);
    release.complete(true);
    run(std::move(starting));
    const LibraryFolder folder = run(std::move(creating));
    ASSERT_TRUE(engine->started()) << failureText(engine).toStdString();
    // The folder in the state and no journal left show that the replay came after the held append.
    EXPECT_EQ(idsOf(engine->state().newFolders), QStringList{folder.id()});
    EXPECT_FALSE(posix::exists(offline.journalPath()));
}

TEST_F(LibraryAccountSyncStateTest, AUserChangeIsOnDiskBeforeTheLibraryAnnouncesIt)
{
    const auto engine = started();
    ASSERT_TRUE(engine->started());
    // Filled inside the change signal, so it holds what was on disk at the moment of the
    // announcement; reading the file after createFolder() returned would not prove the order.
    std::optional<LibrarySyncState> onDisk;
    QObject::connect(offline.repository.get(), &DocumentRepository::changes, offline.repository.get(),
                     [&] { onDisk = LibrarySyncState::decode(readFile(offline.statePath()), engineOwner); });
    const LibraryFolder folder = run(offline.repository->createFolder(QStringLiteral("Facturas")));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(idsOf(onDisk->newFolders), QStringList{folder.id()});
    // Start wrote generation 1 and the folder's change wrote 2.
    EXPECT_EQ(onDisk->generation, 2);
    // The run follows 600 ms after the change.
    EXPECT_EQ(offline.timers.earliestDueIn(), LibraryAccountSync::debounceDelay);

    // Changes the cloud itself made, or tools and repairs, are not the engine's to send.
    for (const LibraryChangeOrigin origin : {LibraryChangeOrigin::velmoraCloud, LibraryChangeOrigin::tool, LibraryChangeOrigin::accountSyncRepair}) {
        // Given to the hook directly to set the origin. The generation staying at 2 and the
        // missing journal below show that these changes are written nowhere.
        run((*offline.repository->journalHook())(LibraryChange(LibraryChangeKind::folderCreated, folderId(9), origin)));
    }
    EXPECT_EQ(LibrarySyncState::decode(readFile(offline.statePath()), engineOwner)->generation, 2);
    EXPECT_FALSE(posix::exists(offline.journalPath()));
}

TEST_F(LibraryAccountSyncStateTest, AFailedStateWriteJournalsTheChangeAndShowsTheFailure)
{
    const auto engine = started();
    ASSERT_TRUE(engine->started());
    // A read-only state folder whose journal already exists: only the append can succeed.
    putFile(offline.journalPath(), {});
    // The modes leave one way open: the root can be passed through, the folder refuses new files
    // and renames, and the existing journal can be written. The state write needs a new file
    // beside the old one and so fails, while the append succeeds.
    ASSERT_EQ(::chmod(QFile::encodeName(offline.journalPath()).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(offline.stateFolder()).constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(offline.root.path()).constData(), 0755), 0);
    // Root is not bound by permission bits, so the file work runs under the guard to make the
    // modes count. The guard lives only for the step, and the rest of the test keeps its rights.
    const auto unprivileged = [](auto, std::function<void()> work) -> QCoro::Task<> {
        const WithoutPrivileges guard;
        work();
        co_return;
    };
    engine->setFileSteps({unprivileged, unprivileged});
    const QByteArray before = readFile(offline.statePath());
    const LibraryFolder folder = run(offline.repository->createFolder(QStringLiteral("Sin permiso")));
    ::chmod(QFile::encodeName(offline.stateFolder()).constData(), 0755);
    EXPECT_EQ(readFile(offline.statePath()), before);
    const QList<LibraryChange> journalled = LibrarySyncJournal::parse(readFile(offline.journalPath()));
    ASSERT_EQ(journalled.size(), 1);
    EXPECT_EQ(journalled.front().id(), folder.id());
    // createFolder() succeeded because the journal took the change, yet the failed state write
    // must still be visible as the engine's last error.
    const std::optional<FileSystemException> failure = lastErrorAs<FileSystemException>(*engine);
    ASSERT_TRUE(failure) << failureText(engine).toStdString();
    EXPECT_EQ(failure->osErrno(), EACCES);
}

// The library has one hook, and the newer engine's start replaced the older one's. Disposing may
// remove only the engine's own hook; otherwise later changes would be recorded by nobody.
TEST_F(LibraryAccountSyncStateTest, DisposingKeepsANewerEnginesHook)
{
    const auto older = started();
    const auto newer = started();
    older->dispose();
    ASSERT_TRUE(offline.repository->journalHook());
    run(offline.repository->createFolder(QStringLiteral("Después")));
    // The pending change proves that the hook still there belongs to the newer engine and works.
    EXPECT_EQ(newer->pendingCount(), 1);
    newer->dispose();
    EXPECT_FALSE(offline.repository->journalHook());
}

TEST_F(LibraryAccountSyncStateTest, ADisposedEngineOutlivingItsLibraryLeavesItAlone)
{
    // The start's state write is held while the owner disposes the engine, lets go of it and
    // closes the library; the write then ends and the last step releases the engine.
    std::weak_ptr<LibraryAccountSync> weak;
    bool writing = false;
    Completer<bool> release;
    {
        // The engine is local to this block, so after it only the running start can keep it alive;
        // the weak pointer shows when that ends.
        const auto engine = offlineEngine(offline.service, *offline.repository, offline.timers, offline.signal);
        weak = engine;
        // Set before start because it is the start's own state write that has to be held.
        engine->setFileSteps({[&](DurableFile::Step step, std::function<void()> work) -> QCoro::Task<> {
                                  if (step == DurableFile::Step::writeNext) {
                                      writing = true;
                                      (void)co_await release;
                                  }
                                  work();
                              },
                              {}});
        (void)engine->start();
        ASSERT_TRUE(eventually([&] { return writing; }, "the start writes its state"));
        engine->dispose();
    }
    ASSERT_FALSE(weak.expired()) << "the start holds the engine";
    offline.repository.reset();
    release.complete(true);
    EXPECT_TRUE(eventually([&] { return weak.expired(); }, "the start ends and releases the engine"));
}

// Differs from the test above in where the start is held: before the replay, so that replay and
// state write both run after the library is gone.
TEST_F(LibraryAccountSyncStateTest, ADisposedEngineStartingAfterItsLibraryIsGoneLeavesItAlone)
{
    // A change's journal append is held, so the start waits with its replay while the owner
    // disposes the engine and closes the library; the start then replays and writes its state.
    std::weak_ptr<LibraryAccountSync> weak;
    bool appending = false;
    Completer<bool> release;
    {
        const auto engine = offlineEngine(offline.service, *offline.repository, offline.timers, offline.signal);
        weak = engine;
        engine->setFileSteps({{}, [&](LibrarySyncJournal::Step, std::function<void()> work) -> QCoro::Task<> {
                                  // The step is not looked at, so the append already stops at its
                                  // first one. The start has not loaded its state when the change
                                  // arrives, which is why the change goes to the journal.
                                  appending = true;
                                  (void)co_await release;
                                  work();
                              }});
        (void)engine->start();
        (void)(*offline.repository->journalHook())(LibraryChange(LibraryChangeKind::folderCreated, folderId(1), LibraryChangeOrigin::user));
        ASSERT_TRUE(eventually([&] { return appending; }, "the change goes to the journal"));
        // Time for the start to load its (missing) state and queue behind the append; nothing
        // the start does next is observable from here. Too short only weakens the test.
        QTest::qWait(500);
        engine->dispose();
    }
    ASSERT_FALSE(weak.expired()) << "the start holds the engine";
    offline.repository.reset();
    release.complete(true);
    EXPECT_TRUE(eventually([&] { return weak.expired(); }, "the start ends and releases the engine"));
}

// An id is known when it has an entry in the revisions. Saving or creating a known id queues it as
// changed and an unknown one as new; removing a known id queues a deletion, while an unknown one
// simply leaves the queue.
TEST(LibrarySyncStateApply, EachKindQueuesByWhetherTheCloudKnowsTheId)
{
    const QString d = docId(1);
    const QString f = folderId(1);
    // Sets written as "new/changed/deleted" of documents, then of folders.
    const auto sets = [](const LibrarySyncState& s) {
        const auto one = [](const OrderedIdSet& set) { return QString::number(set.size()); };
        return one(s.newDocuments) + one(s.changedDocuments) + one(s.deletedDocuments) + QLatin1Char('|') + one(s.newFolders) +
               one(s.changedFolders) + one(s.deletedFolders);
    };
    // The digits are set sizes: "010|000" is one changed document. Removing that document, known
    // to the cloud, gives "001|000": it leaves the changed set and enters the deleted one.
    const struct {
        const char* what;
        bool known;
        const char* before;
        LibraryChangeKind kind;
        const char* after;
    } cases[] = {
        {"saved, never pushed", false, "000|000", LibraryChangeKind::documentSaved, "100|000"},
        {"saved again after a pushed removal", true, "001|000", LibraryChangeKind::documentSaved, "010|000"},
        {"changed, still only new", false, "100|000", LibraryChangeKind::documentChanged, "100|000"},
        {"changed, known", true, "000|000", LibraryChangeKind::documentChanged, "010|000"},
        {"removed, never pushed", false, "100|000", LibraryChangeKind::documentRemoved, "000|000"},
        {"removed, known and changed", true, "010|000", LibraryChangeKind::documentRemoved, "001|000"},
        {"folder created, never pushed", false, "000|000", LibraryChangeKind::folderCreated, "000|100"},
        {"folder created again after a pushed removal", true, "000|001", LibraryChangeKind::folderCreated, "000|010"},
        {"folder changed, known", true, "000|000", LibraryChangeKind::folderChanged, "000|010"},
        {"folder changed, still only new", false, "000|100", LibraryChangeKind::folderChanged, "000|100"},
        {"folder removed, never pushed", false, "000|100", LibraryChangeKind::folderRemoved, "000|000"},
        {"folder removed, known", true, "000|010", LibraryChangeKind::folderRemoved, "000|001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LibrarySyncState state;
        // Relies on the enum listing all document kinds before folderCreated; a document kind
        // added after it would be tested with a folder id.
        const bool folderKind = c.kind >= LibraryChangeKind::folderCreated;
        const QString id = folderKind ? f : d;
        if (c.known) {
            (folderKind ? state.folderRevisions : state.documentRevisions)[id] = 3;
        }
        // Must keep the order of the digits, because position i of the text without its bar
        // decides whether the id goes into set i.
        OrderedIdSet* members[] = {&state.newDocuments, &state.changedDocuments, &state.deletedDocuments,
                                   &state.newFolders, &state.changedFolders, &state.deletedFolders};
        const QString before = QString::fromLatin1(c.before).remove(QLatin1Char('|'));
        for (int i = 0; i < 6; ++i) {
            if (before.at(i) == QLatin1Char('1')) {
                members[i]->add(id);
            }
        }
        state.apply(c.kind, id);
        EXPECT_EQ(sets(state), QLatin1String(c.after));
        // Applying the same change again must alter nothing, since a journal can be replayed over
        // a state that already holds some of its lines.
        const LibrarySyncState once = state;
        state.apply(c.kind, id);
        EXPECT_EQ(state, once);
    }
}

} // namespace
} // namespace app::testing
