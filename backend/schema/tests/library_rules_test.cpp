// Guards the library rules the clients depend on: the database owns revision and updated_at,
// ids and owners never change, and a folder is soft-deleted only while it holds nothing live.
#include "schema_fixture.h"

using namespace backend::testing;

namespace {

using LibraryRules = SchemaTest;

qint64 revisionOf(QSqlDatabase& db, const QString& table, const QString& id)
{
    const SqlOutcome outcome = runSql(db, QStringLiteral("select revision from %1 where id = ?").arg(table), {id});
    return outcome.rows.isEmpty() ? -1 : outcome.rows.front().front().toLongLong();
}

TEST_F(LibraryRules, InsertStartsAtRevisionOneAndEveryUpdateAddsOne)
{
    const QString id = QStringLiteral("f0000000000000000000000000000009");
    ASSERT_TRUE(commitAs(user, userA,
                         QStringLiteral("insert into library_folders (owner_id, id, name, revision, updated_at)"
                                        " values (?, ?, 'Seven', 7, '2000-01-01T00:00:00Z')"),
                         {ownerA, id})
                    .ok());
    EXPECT_EQ(revisionOf(admin, QStringLiteral("library_folders"), id), 1);
    const SqlOutcome stamped = runSql(admin, QStringLiteral("select updated_at > now() - interval '1 hour' from library_folders where id = ?"), {id});
    ASSERT_EQ(stamped.rows.size(), 1);
    EXPECT_TRUE(stamped.rows.front().front().toBool());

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
    const std::vector<Change> changes = {
        {QStringLiteral("library_folders"), QStringLiteral("owner_id = '%1'").arg(ownerB)},
        {QStringLiteral("library_folders"), QStringLiteral("id = 'f00000000000000000000000000000ff'")},
        {QStringLiteral("library_documents"), QStringLiteral("owner_id = '%1'").arg(ownerB)},
        {QStringLiteral("library_documents"), QStringLiteral("id = '%1'").arg(QString(64, QLatin1Char('e')))},
        {QStringLiteral("library_document_copies"), QStringLiteral("id = '%1'").arg(QString(64, QLatin1Char('e')))},
        {QStringLiteral("profiles"), QStringLiteral("id = '%1'").arg(ownerB)},
    };
    for (const Change& change : changes) {
        const QString key = change.table == QStringLiteral("profiles") ? QStringLiteral("id") : QStringLiteral("owner_id");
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
    ASSERT_TRUE(runSql(admin, QStringLiteral("update library_documents set folder_id = null")).ok());
    const QString softDelete = QStringLiteral("update library_folders set deleted_at = now() where owner_id = ? and id = ?");

    struct LiveChild {
        QString what;
        QString place;
        QString remove;
    };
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
        const SqlOutcome refused = asActor(user, userA, softDelete, {ownerA, empty});
        EXPECT_EQ(refused.errorCode, QStringLiteral("P0001")) << live.what.toStdString();
        ASSERT_TRUE(runSql(admin, live.remove).ok()) << live.what.toStdString();
    }
    const qint64 before = revisionOf(admin, QStringLiteral("library_folders"), empty);
    const SqlOutcome deleted = commitAs(user, userA, softDelete, {ownerA, empty});
    ASSERT_TRUE(deleted.ok()) << deleted.errorText.toStdString();
    EXPECT_EQ(deleted.affected, 1);
    const SqlOutcome revived =
        commitAs(user, userA, QStringLiteral("update library_folders set deleted_at = null where owner_id = ? and id = ?"), {ownerA, empty});
    ASSERT_TRUE(revived.ok());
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
        EXPECT_EQ(runSql(admin, row.sql).errorCode, row.code) << row.what.toStdString();
    }
    // The largest allowed size and the same document id under another owner are fine.
    EXPECT_TRUE(runSql(admin, doc + QStringLiteral("('%1', '%2', null, 'X.PDF', 52428800, now())").arg(ownerB, documentA)).ok());
}

} // namespace
