// Guards the repository core: the account gate, the serialised saves with restore on failure, and the order of journal hook and listeners.
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"

#include <gtest/gtest.h>

#include <QThread>

namespace app::testing {
namespace {

// Drives a repository over a temporary library folder and checks what callers see against what
// reaches library.json and its .bak copy. Account settings decide whether the lists and operations
// are available at all; a permitted edit then goes through a save, the journal hook and the change
// listeners. The tests use the file step hook to slow or break a save at a chosen point, and a
// recorder to count notifications and collect published changes. Each test opens its own folder,
// and a seeded index has to be written before the repository is opened.
const QString kSignIn = QStringLiteral("Iniciá sesión para acceder a esta Biblioteca");

TEST(LibraryRepositoryTest, GateTruthTable)
{
    const QString u1 = QStringLiteral("u1");
    const QString u2 = QStringLiteral("u2");
    struct Row {
        // The first four fields are the input, the last three the expected answers. Access and
        // sync are separate: an unowned library with nobody signed in is open, yet may sync for
        // neither account.
        bool accountRequired;
        std::optional<QString> owner;
        std::optional<QString> active;
        bool unreadable;
        bool accessible;
        bool syncU1;
        bool syncU2;
    };
    // Without an account requirement the other inputs are ignored, even a foreign account and an
    // unreadable owner. With one, an unreadable owner locks the library even for the matching
    // account, and also when no owner is known, since the missing value may only mean that it
    // could not be read.
    const Row rows[] = {
        {false, std::nullopt, std::nullopt, false, true, true, true},
        {false, u1, u2, true, true, true, true},
        {true, std::nullopt, std::nullopt, false, true, false, false},
        {true, u1, std::nullopt, false, false, false, false},
        {true, u1, u1, false, true, true, false},
        {true, u1, u2, false, false, false, false},
        {true, u1, u1, true, false, false, false},
        {true, std::nullopt, std::nullopt, true, false, false, false},
        // The first account to sign in claims an unowned library.
        {true, std::nullopt, u2, false, true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.accountRequired << " " << row.owner.value_or("-").toStdString() << " "
                                        << row.active.value_or("-").toStdString() << " " << row.unreadable);
        const LibraryRoot root;
        root.seed({doc(docId(1))}, {LibraryFolder(folderId(1), QStringLiteral("A"))});
        const auto repository = openRepository(root);
        // The owner is configured before the account is set, because setting an account on an
        // unowned library claims it, as the last row relies on.
        repository->configureAccountAccess(row.accountRequired, row.owner, row.unreadable);
        repository->setActiveAccountId(row.active);
        EXPECT_EQ(repository->isAccessible(), row.accessible);
        EXPECT_EQ(repository->canSyncFor(u1), row.syncU1);
        EXPECT_EQ(repository->canSyncFor(u2), row.syncU2);
        // A locked library reports empty lists rather than throwing, though its index holds one
        // document and one folder.
        EXPECT_EQ(repository->documents().size(), row.accessible ? 1 : 0);
        EXPECT_EQ(repository->folders().size(), row.accessible ? 1 : 0);
        if (!row.accessible) {
            // Operations, unlike the lists, must refuse with the sign-in message. The path lookup
            // throws directly; the other two fail when their task is run.
            EXPECT_EQ(failureOf<StateError>([&] { (void)repository->documentPath(doc(docId(1))); }), kSignIn);
            EXPECT_EQ(failureOf<StateError>([&] { run(repository->toggleFavorite(docId(1))); }), kSignIn);
            EXPECT_EQ(failureOf<StateError>([&] { run(repository->createFolder(QStringLiteral("B"))); }), kSignIn);
        }
    }
}

TEST(LibraryRepositoryTest, GateChangesRenewTheTokenOnlyWhenSomethingChanged)
{
    const LibraryRoot root;
    const auto repository = openRepository(root);
    ChangeRecorder recorder(*repository);
    const auto token0 = repository->accessToken();

    // These are the values a new repository already has, so neither call may renew the token or
    // notify.
    repository->configureAccountAccess(false, std::nullopt, false);
    repository->setActiveAccountId(std::nullopt);
    EXPECT_EQ(repository->accessToken(), token0);
    EXPECT_EQ(recorder.notified, 0);

    repository->configureAccountAccess(true, std::nullopt, false);
    const auto token1 = repository->accessToken();
    EXPECT_NE(token1, token0);
    // The generation counts changes of the active account only; changing the access settings
    // renews the token but leaves it at 0.
    EXPECT_EQ(repository->accountGeneration(), 0);
    repository->setActiveAccountId(QStringLiteral("u1"));
    EXPECT_EQ(repository->accountGeneration(), 1);
    EXPECT_NE(repository->accessToken(), token1);
    EXPECT_TRUE(repository->canSyncFor(QStringLiteral("u1")));
    repository->setActiveAccountId(QStringLiteral("u1"));
    EXPECT_EQ(repository->accountGeneration(), 1);
    // Two notifications so far: one for the new requirement and one for the sign-in. The repeated
    // sign-in with u1 adds none.
    EXPECT_EQ(recorder.notified, 2);
    // Signing out keeps the in-memory claim, so the library is locked until the owner returns.
    repository->setActiveAccountId(std::nullopt);
    EXPECT_FALSE(repository->isAccessible());
    EXPECT_EQ(recorder.notified, 3);
    // Gate changes notify but are not library changes, so nothing may be published as one.
    EXPECT_TRUE(recorder.changes.isEmpty());
}

TEST(LibraryRepositoryTest, SlowWritesLandInCallOrder)
{
    const LibraryRoot root;
    const auto repository = openRepository(root);
    int writes = 0;
    repository->setFileStepHook([&](LibraryFileStep step) {
        // The counter moves only on index writes, so just the first save sleeps. If saves could
        // overtake each other, B's would land first and A's older list would then overwrite it.
        if (step == LibraryFileStep::indexWriteNext && writes++ == 0) {
            QThread::msleep(150);
        }
    });
    auto first = repository->createFolder(QStringLiteral("A"));
    auto second = repository->createFolder(QStringLiteral("B"));
    // Waiting for the second task first shows that its completion implies the first save has
    // landed too.
    const LibraryFolder b = run(std::move(second));
    const LibraryFolder a = run(std::move(first));
    const LibraryIndex onDisk = LibraryIndex::read(readFile(root.index()));
    EXPECT_EQ(onDisk.folders, (QList<LibraryFolder>{a, b}));
    // The backup holds the index as it stood before the last save, so it lists A alone.
    EXPECT_EQ(LibraryIndex::read(readFile(root.file(QStringLiteral("library.json.bak")))).folders, QList<LibraryFolder>{a});
}

TEST(LibraryRepositoryTest, FailedSaveRestoresListsPublishesNothingAndDoesNotBlockTheNext)
{
    const LibraryRoot root;
    root.seed({doc(docId(1), QStringLiteral("a.pdf"))});
    const auto repository = openRepository(root);
    ChangeRecorder recorder(*repository);
    const QByteArray indexBefore = readFile(root.index());
    bool fail = true;
    repository->setFileStepHook([&](LibraryFileStep step) {
        // Failing at the commit step comes late in the save, when the lists in memory already
        // carry the edit and have to be put back.
        if (fail && step == LibraryFileStep::indexCommit) {
            throw FileSystemException(QStringLiteral("disk full"), root.index(), 28);
        }
    });
    EXPECT_THROW(run(repository->renameDocument(docId(1), QStringLiteral("b"))), FileSystemException);
    // A second failure straight after the first shows that a failed save does not leave the queue
    // stuck.
    EXPECT_THROW(run(repository->createFolder(QStringLiteral("F"))), FileSystemException);
    EXPECT_EQ(namesOf(repository->documents()), QStringList{QStringLiteral("a.pdf")});
    EXPECT_TRUE(repository->folders().isEmpty());
    EXPECT_EQ(readFile(root.index()), indexBefore);
    EXPECT_TRUE(recorder.changes.isEmpty());
    EXPECT_EQ(recorder.notified, 0);

    fail = false;
    run(repository->renameDocument(docId(1), QStringLiteral("b")));
    // The new name "b" was given without an extension, and the document keeps its .pdf.
    EXPECT_EQ(namesOf(repository->documents()), QStringList{QStringLiteral("b.pdf")});
    EXPECT_EQ(recorder.kinds(), QStringList{QStringLiteral("documentChanged")});
}

TEST(LibraryRepositoryTest, JournalHookRunsBeforeListenersForUserAndNextcloudOnly)
{
    const LibraryRoot root;
    root.seed({doc(docId(1), QStringLiteral("a.pdf"))});
    const auto repository = openRepository(root);
    QStringList events;
    QObject::connect(repository.get(), &DocumentRepository::changes, repository.get(),
                     [&](const LibraryChange& c) { events.append(QStringLiteral("listener:") + libraryChangeOriginName(c.origin())); });
    repository->setJournalHook(std::make_shared<const DocumentRepository::JournalHook>([&](LibraryChange c) -> QCoro::Task<> {
        events.append(QStringLiteral("hook:") + libraryChangeOriginName(c.origin()));
        co_return;
    }));
    const struct {
        LibraryChangeOrigin origin;
        QStringList expected;
    } rows[] = {
        {LibraryChangeOrigin::user, {QStringLiteral("hook:user"), QStringLiteral("listener:user")}},
        {LibraryChangeOrigin::nextcloud, {QStringLiteral("hook:nextcloud"), QStringLiteral("listener:nextcloud")}},
        {LibraryChangeOrigin::velmoraCloud, {QStringLiteral("listener:velmoraCloud")}},
        {LibraryChangeOrigin::tool, {QStringLiteral("listener:tool")}},
        {LibraryChangeOrigin::accountSyncRepair, {QStringLiteral("listener:accountSyncRepair")}},
    };
    int n = 0;
    for (const auto& row : rows) {
        events.clear();
        // The counter gives every row a new name, so each rename is a real change that gets
        // published.
        run(repository->renameDocument(docId(1), QStringLiteral("name%1").arg(++n), row.origin));
        EXPECT_EQ(events, row.expected);
    }
}

TEST(LibraryRepositoryTest, FailingHookIsAbsorbedAndTheHookIsTakenAtTheStart)
{
    const LibraryRoot root;
    root.seed({doc(docId(1), QStringLiteral("a.pdf"))});
    const auto repository = openRepository(root);
    ChangeRecorder recorder(*repository);
    QStringList calls;
    const auto failing = std::make_shared<const DocumentRepository::JournalHook>([&](LibraryChange) -> QCoro::Task<> {
        calls.append(QStringLiteral("first"));
        throw StateError(QStringLiteral("journal unavailable"));
        // Never reached, but it makes the lambda a coroutine: the error is then carried by the
        // returned task instead of being thrown at the call.
        co_return;
    });
    const auto second = std::make_shared<const DocumentRepository::JournalHook>([&](LibraryChange) -> QCoro::Task<> {
        calls.append(QStringLiteral("second"));
        co_return;
    });
    repository->setJournalHook(failing);
    auto rename = repository->renameDocument(docId(1), QStringLiteral("b"));
    // Replaced while the save is still on its way to disk: the rename keeps the hook it began with.
    repository->setJournalHook(second);
    run(std::move(rename));
    EXPECT_EQ(calls, QStringList{QStringLiteral("first")});
    // The failed hook neither fails the rename nor keeps its change from the listeners.
    EXPECT_EQ(recorder.kinds(), QStringList{QStringLiteral("documentChanged")});
    EXPECT_EQ(repository->journalHook(), second);
}

TEST(LibraryRepositoryTest, MarkOpenedSavesAndNotifiesWithoutAChange)
{
    const LibraryRoot root;
    root.seed({doc(docId(1), QStringLiteral("old.pdf"), std::nullopt, std::nullopt, at(100)),
               doc(docId(2), QStringLiteral("new.pdf"), std::nullopt, std::nullopt, at(200))});
    const auto repository = openRepository(root);
    ChangeRecorder recorder(*repository);
    int hookCalls = 0;
    repository->setJournalHook(std::make_shared<const DocumentRepository::JournalHook>([&](LibraryChange) -> QCoro::Task<> {
        ++hookCalls;
        co_return;
    }));
    EXPECT_EQ(namesOf(repository->documents()), (QStringList{QStringLiteral("new.pdf"), QStringLiteral("old.pdf")}));
    run(repository->markOpened(docId(1)));
    // An unknown id is ignored without an error or a notification, which is why the count below is
    // 1.
    run(repository->markOpened(docId(99)));
    // The list runs from latest opened to oldest. Opening the first document stamps it with the
    // current time, far beyond the seeded 100 and 200, so it moves to the front.
    EXPECT_EQ(namesOf(repository->documents()), (QStringList{QStringLiteral("old.pdf"), QStringLiteral("new.pdf")}));
    EXPECT_EQ(recorder.notified, 1);
    EXPECT_TRUE(recorder.changes.isEmpty());
    EXPECT_EQ(hookCalls, 0);
    EXPECT_EQ(namesOf(LibraryIndex::read(readFile(root.index())).documents).size(), 2);
    // The backup still has the old open time, so a difference shows that the new one was written
    // to disk.
    EXPECT_NE(readFile(root.index()), readFile(root.file(QStringLiteral("library.json.bak"))));
}

TEST(LibraryRepositoryTest, EqualOpenTimesSortByIdForAStableOrder)
{
    const LibraryRoot root;
    QList<LibraryDocument> seeded;
    // Seeded out of order with one shared open time, so only the tie-break on id can produce the
    // sorted result.
    for (const int n : {5, 3, 9, 1}) {
        seeded.append(doc(docId(n), QString::number(n), std::nullopt, std::nullopt, at(100)));
    }
    root.seed(seeded);
    const auto repository = openRepository(root);
    QStringList ids;
    for (const LibraryDocument& d : repository->documents()) {
        ids.append(d.id());
    }
    QStringList sorted = ids;
    sorted.sort();
    EXPECT_EQ(ids, sorted);
}

} // namespace
} // namespace app::testing
