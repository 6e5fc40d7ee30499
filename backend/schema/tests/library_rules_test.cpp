// Guards the library rules the clients depend on: the database owns revision and updated_at,
// ids and owners never change, a folder is soft-deleted only while it holds nothing live, and
// nothing live is placed in a deleted folder, whichever of two devices comes first.
#include "schema_fixture.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>

using namespace backend::testing;

namespace {

using LibraryRules = SchemaTest;

// Returns -1 for a missing row and for a failed query, a value that no test expects. Only the id
// is searched, not the owner, so it suits ids that a single owner uses. The tests call it on the
// admin connection, which keeps the reading apart from the rights of the user under test.
qint64 revisionOf(QSqlDatabase& db, const QString& table, const QString& id)
{
    const SqlOutcome outcome = runSql(db, QStringLiteral("select revision from %1 where id = ?").arg(table), {id});
    return outcome.rows.isEmpty() ? -1 : outcome.rows.front().front().toLongLong();
}

TEST_F(LibraryRules, InsertStartsAtRevisionOneAndEveryUpdateAddsOne)
{
    const QString id = QStringLiteral("f0000000000000000000000000000009");
    // The client sends revision 7 and a date in the year 2000. The checks below expect 1 and a
    // current time, so both values have to be replaced by the database and not merely filled in
    // when absent.
    ASSERT_TRUE(commitAs(user, userA,
                         QStringLiteral("insert into library_folders (owner_id, id, name, revision, updated_at)"
                                        " values (?, ?, 'Seven', 7, '2000-01-01T00:00:00Z')"),
                         {ownerA, id})
                    .ok());
    EXPECT_EQ(revisionOf(admin, QStringLiteral("library_folders"), id), 1);
    // The comparison is made inside the database, so the clock of the machine running the test
    // does not matter. An hour is generous, yet the year 2000 falls far outside it.
    const SqlOutcome stamped = runSql(admin, QStringLiteral("select updated_at > now() - interval '1 hour' from library_folders where id = ?"), {id});
    ASSERT_EQ(stamped.rows.size(), 1);
    EXPECT_TRUE(stamped.rows.front().front().toBool());

    // The condition on revision 1 is how a client makes sure that it changes what it has read. The
    // attempt to set 100 is ignored and the row goes from 1 to 2.
    const SqlOutcome renamed = commitAs(user, userA,
                                        QStringLiteral("update library_folders set name = 'Renamed', revision = 100"
                                                       " where owner_id = ? and id = ? and revision = 1"),
                                        {ownerA, id});
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(renamed.affected, 1);
    EXPECT_EQ(revisionOf(admin, QStringLiteral("library_folders"), id), 2);
    // A writer naming the revision it read earlier now changes nothing.
    const SqlOutcome stale = commitAs(user, userA,
                                      QStringLiteral("update library_folders set name = 'Late' where owner_id = ? and id = ? and revision = 1"),
                                      {ownerA, id});
    EXPECT_TRUE(stale.ok());
    EXPECT_EQ(stale.affected, 0);
}

TEST_F(LibraryRules, OwnerAndIdNeverChange)
{
    struct Change {
        QString table;
        QString set;
    };
    // The new ids are well formed, such as 64 times the hex digit e, so that the change itself is
    // what gets refused and not the look of the value.
    const std::vector<Change> changes = {
        {QStringLiteral("library_folders"), QStringLiteral("owner_id = '%1'").arg(ownerB)},
        {QStringLiteral("library_folders"), QStringLiteral("id = 'f00000000000000000000000000000ff'")},
        {QStringLiteral("library_documents"), QStringLiteral("owner_id = '%1'").arg(ownerB)},
        {QStringLiteral("library_documents"), QStringLiteral("id = '%1'").arg(QString(64, QLatin1Char('e')))},
        {QStringLiteral("library_document_copies"), QStringLiteral("id = '%1'").arg(QString(64, QLatin1Char('e')))},
        {QStringLiteral("profiles"), QStringLiteral("id = '%1'").arg(ownerB)},
    };
    for (const Change& change : changes) {
        // In profiles the id is the owner as well, so rows are found by id there and by owner_id
        // in the other tables.
        const QString key = change.table == QStringLiteral("profiles") ? QStringLiteral("id") : QStringLiteral("owner_id");
        // P0001 is the code of an exception raised by code in the database, not of a missing
        // privilege. A needs at least one row in each table, because an update that matches
        // nothing raises nothing and leaves the code empty.
        const SqlOutcome outcome =
            asActor(user, userA, QStringLiteral("update %1 set %2 where %3 = ?").arg(change.table, change.set, key), {ownerA});
        EXPECT_EQ(outcome.errorCode, QStringLiteral("P0001")) << change.table.toStdString() << " " << change.set.toStdString();
        // The table's owner is held to it as well.
        const SqlOutcome asOwner = runSql(admin, QStringLiteral("update %1 set %2 where %3 = ?").arg(change.table, change.set, key), {ownerA});
        EXPECT_EQ(asOwner.errorCode, QStringLiteral("P0001")) << change.table.toStdString();
    }
}

TEST_F(LibraryRules, FolderWithALiveChildIsNotDeletedAndAReviveRaisesTheRevision)
{
    const QString child = QStringLiteral("f0000000000000000000000000000002");
    const QString empty = QStringLiteral("f0000000000000000000000000000003");
    ASSERT_TRUE(runSql(admin, QStringLiteral("insert into library_folders (owner_id, id, name) values (?, ?, 'Empty')"), {ownerA, empty}).ok());
    // Takes the documents out of their folders, so each of them starts this test without a place
    // and is moved into the tested folder only when its turn comes.
    ASSERT_TRUE(runSql(admin, QStringLiteral("update library_documents set folder_id = null")).ok());
    const QString softDelete = QStringLiteral("update library_folders set deleted_at = now() where owner_id = ? and id = ?");

    // A kind of content that keeps a folder alive: how to put it in, and how to soft-delete it
    // again. Only one kind is live in the folder at a time, so a refusal can be traced to that
    // kind.
    struct LiveChild {
        QString what;
        QString place;
        QString remove;
    };
    // The documents and copies are updated without a condition, which affects all rows of those
    // tables. The folder case inserts a new child, since an existing folder may have content of
    // its own.
    const std::vector<LiveChild> children = {
        {QStringLiteral("folder"), QStringLiteral("insert into library_folders (owner_id, id, parent_id, name) values ('%1', '%2', '%3', 'Child')").arg(ownerA, child, empty),
         QStringLiteral("update library_folders set deleted_at = now() where id = '%1'").arg(child)},
        {QStringLiteral("document"), QStringLiteral("update library_documents set folder_id = '%1'").arg(empty),
         QStringLiteral("update library_documents set deleted_at = now()")},
        {QStringLiteral("copy"), QStringLiteral("update library_document_copies set folder_id = '%1'").arg(empty),
         QStringLiteral("update library_document_copies set deleted_at = now()")},
    };
    for (const LiveChild& live : children) {
        ASSERT_TRUE(runSql(admin, live.place).ok()) << live.what.toStdString();
        // The deletion is tried while the child is live and must raise an exception. If the
        // child's own removal below were left out, the next kind would be refused because of the
        // previous one and prove nothing.
        const SqlOutcome refused = asActor(user, userA, softDelete, {ownerA, empty});
        EXPECT_EQ(refused.errorCode, QStringLiteral("P0001")) << live.what.toStdString();
        ASSERT_TRUE(runSql(admin, live.remove).ok()) << live.what.toStdString();
    }
    // Read after the loop, so refused attempts and the children's changes are already behind it
    // and only the two updates below count.
    const qint64 before = revisionOf(admin, QStringLiteral("library_folders"), empty);
    // The three kinds of children still point to the folder, but all are soft-deleted now. That
    // the deletion succeeds shows that only live content holds a folder back.
    const SqlOutcome deleted = commitAs(user, userA, softDelete, {ownerA, empty});
    ASSERT_TRUE(deleted.ok()) << deleted.errorText.toStdString();
    EXPECT_EQ(deleted.affected, 1);
    const SqlOutcome revived =
        commitAs(user, userA, QStringLiteral("update library_folders set deleted_at = null where owner_id = ? and id = ?"), {ownerA, empty});
    ASSERT_TRUE(revived.ok());
    // The deletion and the revival each add one: a folder at revision 1 would end at 3. A revival
    // that put the old revision back could hide both changes from a client that compares
    // revisions.
    EXPECT_EQ(revisionOf(admin, QStringLiteral("library_folders"), empty), before + 2);
}

TEST_F(LibraryRules, RowsAreCheckedAndReferencesStayWithinTheOwner)
{
    struct Row {
        QString what;
        QString sql;
        QString code;
    };
    const QString doc = QStringLiteral("insert into library_documents (owner_id, id, folder_id, name, size_bytes, imported_at) values ");
    const QString docId = QStringLiteral("d00000000000000000000000000000000000000000000000000000000000000f");
    // Each row breaks one rule. 23503 is a missing referenced row, 23514 a failed check and 23505
    // a key that exists already. The first case uses a folder that does exist but belongs to A, so
    // the reference has to cover the owner as well as the folder id. The document cases can share
    // one id because none of them is stored.
    const std::vector<Row> rows = {
        {QStringLiteral("another owner's folder"), doc + QStringLiteral("('%1', '%2', '%3', 'x.pdf', 1, now())").arg(ownerB, docId, folderA), QStringLiteral("23503")},
        {QStringLiteral("upper-case id"), doc + QStringLiteral("('%1', '%2', null, 'x.pdf', 1, now())").arg(ownerA, docId.toUpper()), QStringLiteral("23514")},
        {QStringLiteral("not a pdf name"), doc + QStringLiteral("('%1', '%2', null, 'x.txt', 1, now())").arg(ownerA, docId), QStringLiteral("23514")},
        {QStringLiteral("empty file"), doc + QStringLiteral("('%1', '%2', null, 'x.pdf', 0, now())").arg(ownerA, docId), QStringLiteral("23514")},
        {QStringLiteral("too large"), doc + QStringLiteral("('%1', '%2', null, 'x.pdf', 52428801, now())").arg(ownerA, docId), QStringLiteral("23514")},
        {QStringLiteral("own parent"), QStringLiteral("insert into library_folders (owner_id, id, parent_id, name) values ('%1', '%2', '%2', 'Loop')").arg(ownerA, QString(32, QLatin1Char('1'))), QStringLiteral("23514")},
        {QStringLiteral("blank folder name"), QStringLiteral("insert into library_folders (owner_id, id, name) values ('%1', '%2', '  ')").arg(ownerA, QString(32, QLatin1Char('1'))), QStringLiteral("23514")},
        {QStringLiteral("same id twice"), QStringLiteral("insert into library_folders (owner_id, id, name) values ('%1', '%2', 'Again')").arg(ownerA, folderA), QStringLiteral("23505")},
    };
    for (const Row& row : rows) {
        // Runs on the admin connection, so the expected codes come from the table's own
        // constraints and not from the rules about who may write.
        EXPECT_EQ(runSql(admin, row.sql).errorCode, row.code) << row.what.toStdString();
    }
    // The largest allowed size and the same document id under another owner are fine.
    EXPECT_TRUE(runSql(admin, doc + QStringLiteral("('%1', '%2', null, 'X.PDF', 52428800, now())").arg(ownerB, documentA)).ok());
}

// Runs one statement as user A on a connection of its own in another thread, committing it; it
// may wait there for a lock the test holds.
class Writer {
public:
    // The thread starts in the constructor's body and not in the initialiser list, because it
    // writes to done_ and outcome_, which are declared after thread_ and have to exist first.
    explicit Writer(QString sql) : sql_(std::move(sql))
    {
        thread_ = std::thread([this] {
            // A Qt database connection may only be used in the thread that created it, so the
            // writer opens its own. The name is fixed, which allows one Writer at a time; the test
            // finishes each before it starts the next.
            const QString name = QStringLiteral("library-rules-writer");
            {
                // The inner block ends the life of db before the connection is removed by name. Qt
                // requires that no QSqlDatabase object still refers to a connection at that
                // moment.
                QSqlDatabase db = TestDatabase::open(TestDatabase::shared().name(), TestDatabase::Login::authenticator, name);
                outcome_ = commitAs(db, userA, sql_);
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
            // Set last, when the outcome is stored and the connection is gone, so a true value
            // means the statement is over, whether it succeeded or failed.
            done_ = true;
        });
    }
    // Covers the case where the test leaves early and finish() was not called. Destroying a
    // std::thread that is still joinable would end the whole program.
    ~Writer()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Does not block. The flag is atomic because the test polls it while the thread may be setting
    // it.
    [[nodiscard]] bool done() const { return done_; }
    // Waits for the thread and then hands out its outcome. The join makes reading outcome_ correct
    // without a lock. It may be called once only, as a thread that has been joined cannot be
    // joined again.
    SqlOutcome finish()
    {
        thread_.join();
        return outcome_;
    }

private:
    QString sql_;
    std::thread thread_;
    std::atomic<bool> done_ = false;
    SqlOutcome outcome_;
};

TEST_F(LibraryRules, NothingLiveIsPlacedInADeletedFolderWhoeverComesFirst)
{
    // The placeholder takes the two digits of n, which complete the fixed width of a folder id.
    const QString target = QStringLiteral("f00000000000000000000000000000%1");
    const QString mover = QStringLiteral("f0000000000000000000000000000005");
    ASSERT_TRUE(runSql(admin, QStringLiteral("insert into library_folders (owner_id, id, name) values (?, ?, 'Mover')"), {ownerA, mover}).ok());
    // A way to bring something live into a folder. Named placeholders are used because the
    // statements need different values, and each placement runs twice with different ones.
    struct Placement {
        QString what;
        QString sql; // with {folder}, {n} (a fresh number), {owner}, {mover}, {document}, {copy}
    };
    // Folder, document and copy are each placed by insert and by update, since a rule that guards
    // one way may miss the other. The moved rows are used again in each round; the new ones get a
    // fresh id through {n}.
    const std::vector<Placement> placements = {
        {QStringLiteral("new folder"), QStringLiteral("insert into library_folders (owner_id, id, parent_id, name)"
                                                      " values ('{owner}', 'e00000000000000000000000000000{n}', '{folder}', 'Child')")},
        {QStringLiteral("moved folder"), QStringLiteral("update library_folders set parent_id = '{folder}' where id = '{mover}'")},
        {QStringLiteral("new document"), QStringLiteral("insert into library_documents (owner_id, id, folder_id, name, size_bytes, imported_at)"
                                                        " values ('{owner}', 'e0000000000000000000000000000000000000000000000000000000000000{n}', '{folder}', 'n.pdf', 1, now())")},
        {QStringLiteral("moved document"), QStringLiteral("update library_documents set folder_id = '{folder}' where id = '{document}'")},
        {QStringLiteral("new copy"), QStringLiteral("insert into library_document_copies (owner_id, id, content_hash, folder_id, name, size_bytes, imported_at)"
                                                    " values ('{owner}', 'e0000000000000000000000000000000000000000000000000000000000000{n}', '{document}', '{folder}', 'c.pdf', 1, now())")},
        {QStringLiteral("moved copy"), QStringLiteral("update library_document_copies set folder_id = '{folder}' where id = '{copy}'")},
    };
    const QString deletion = QStringLiteral("update library_folders set deleted_at = now() where owner_id = '%1' and id = '%2'");
    // Counts what is live in the folder across all three tables. The same folder id fills every
    // %1.
    const QString live = QStringLiteral("select (select count(*) from library_folders where parent_id = '%1' and deleted_at is null)"
                                        " + (select count(*) from library_documents where folder_id = '%1' and deleted_at is null)"
                                        " + (select count(*) from library_document_copies where folder_id = '%1' and deleted_at is null)");
    // Raised before each use, n runs from 11 to 22 over six placements and two orders. It always
    // has two digits, which the ids above count on.
    int n = 10;
    for (const Placement& placement : placements) {
        for (const bool deletionFirst : {true, false}) {
            ++n;
            const QString folder = target.arg(n);
            // Each round needs its own target, because the one before it ended up either deleted
            // or occupied. It is inserted on the admin connection outside the open transaction, so
            // both writers can see it.
            ASSERT_TRUE(runSql(admin, QStringLiteral("insert into library_folders (owner_id, id, name) values (?, ?, 'Target')"), {ownerA, folder}).ok());
            const QString place = QString(placement.sql)
                                      .replace(QStringLiteral("{folder}"), folder)
                                      .replace(QStringLiteral("{n}"), QString::number(n))
                                      .replace(QStringLiteral("{owner}"), ownerA)
                                      .replace(QStringLiteral("{mover}"), mover)
                                      .replace(QStringLiteral("{document}"), documentA)
                                      .replace(QStringLiteral("{copy}"), copyA);
            const QString remove = deletion.arg(ownerA, folder);
            const std::string where = placement.what.toStdString() + (deletionFirst ? ", deletion first" : ", placement first");

            // The first writer's transaction stays open while the second one starts.
            ASSERT_TRUE(user.transaction());
            // The role and the claims are set by hand because commitAs() would finish the
            // transaction, and this one has to stay open. Both settings are local to the
            // transaction, so the commit below ends them and the connection is clear for the next
            // round.
            ASSERT_TRUE(runSql(user, QStringLiteral("set local role authenticated")).ok());
            ASSERT_TRUE(runSql(user, QStringLiteral("select set_config('request.jwt.claims', ?, true)"), {claimsFor(ownerA)}).ok());
            // Holds its locks until the commit. The result is asserted because the second writer
            // has nothing to run into if this statement failed.
            const SqlOutcome first = runSql(user, deletionFirst ? remove : place);
            ASSERT_TRUE(first.ok()) << where << ": " << first.errorText.toStdString();
            // Runs the opposite statement on another connection. It is expected to wait there for
            // the first transaction, which is the situation of two devices acting at once.
            Writer second(deletionFirst ? place : remove);
            QElapsedTimer waited;
            waited.start();
            // Goes on as soon as a session in this database waits for a lock, the sign that the
            // second writer has reached the first one. It also ends when that writer is already
            // done, or after 10 seconds. The query uses the admin connection, as the user
            // connection is in the middle of its transaction. A failed query reads as 0 and is
            // simply repeated.
            while (!second.done() && waited.elapsed() < 10000 &&
                   runSql(admin, QStringLiteral("select count(*) from pg_stat_activity where datname = current_database() and wait_event_type = 'Lock'"))
                           .rows.value(0)
                           .value(0)
                           .toInt() == 0) {
                QThread::msleep(10);
            }
            // Releases the locks. The second writer goes on and has to judge by the state that is
            // now committed, not by the one it saw when it started.
            ASSERT_TRUE(user.commit());
            const SqlOutcome outcome = second.finish();
            // Whoever comes second is refused, in both orders: a placement finds the folder
            // deleted, and a deletion finds something live in it.
            EXPECT_EQ(outcome.errorCode, QStringLiteral("P0001")) << where << ": " << outcome.errorText.toStdString();
            const SqlOutcome deleted = runSql(admin, QStringLiteral("select deleted_at is not null from library_folders where id = ?"), {folder});
            // The folder is deleted exactly when the deletion came first, so the first writer's
            // change has stayed and the second one's left no trace.
            EXPECT_EQ(deleted.rows.value(0).value(0).toBool(), deletionFirst) << where;
            // In the round "moved document, placement first", for example, n is 18: the document
            // lies live in the folder ending in 18, the deletion was refused and the count is 1.
            // With the deletion first the folder is gone and the count is 0. One live row in a
            // deleted folder would be the state this test rules out.
            EXPECT_EQ(runSql(admin, live.arg(folder)).rows.value(0).value(0).toInt(), deletionFirst ? 0 : 1) << where;
        }
    }
}

} // namespace
