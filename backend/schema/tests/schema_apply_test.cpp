// Guards that a user can apply the application schema to their project more than once, and
// without the optional copies table, and that it leaves the same rules in place.
#include "schema_fixture.h"

#include <QDir>
#include <QFile>

using namespace backend::testing;

namespace {

// Lists the folder's .sql files as full paths in file-name order, which is the order apply() runs
// them in, so a file that depends on another must sort after it. A missing folder gives an empty
// list, not an error.
QStringList schemaFiles(const QString& folder)
{
    QDir dir(QStringLiteral(VELMORA_SOURCE_DIR "/backend/schema/") + folder);
    QStringList files;
    for (const QString& name : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        files.append(dir.filePath(name));
    }
    return files;
}

// Sends each file whole, as one runSql call. It returns void because ASSERT_TRUE leaves the
// function with a plain return; the first file that can't be opened or run marks the test failed
// and skips the files after it.
void apply(QSqlDatabase& db, const QStringList& files)
{
    for (const QString& path : files) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const SqlOutcome outcome = runSql(db, QString::fromUtf8(file.readAll()));
        ASSERT_TRUE(outcome.ok()) << path.toStdString() << ": " << outcome.errorText.toStdString();
    }
}

// Tables, policies, grants and functions of the application, as one comparable text.
QString ruleSummary(QSqlDatabase& db)
{
    // Sorting the lines makes the text independent of creation order, so two databases compare
    // equal when their rules match. coalesce matters because || with a null gives null and
    // string_agg drops null lines: a policy without a with_check would otherwise vanish from the
    // summary.
    const SqlOutcome outcome = runSql(db, QStringLiteral(
        "select string_agg(line, E'\\n' order by line) from ("
        " select 'policy ' || schemaname || '.' || tablename || ' ' || policyname || ' ' || cmd || ' '"
        "   || coalesce(qual, '') || ' ' || coalesce(with_check, '') as line from pg_policies"
        " union all select 'grant ' || table_name || ' ' || grantee || ' ' || privilege_type"
        "   from information_schema.role_table_grants where table_schema = 'public'"
        " union all select 'rls ' || relname || ' ' || relrowsecurity || ' ' || relforcerowsecurity"
        "   from pg_class where relnamespace = 'public'::regnamespace and relkind = 'r'"
        " union all select 'bucket ' || id || ' ' || file_size_limit || ' ' || coalesce(array_to_string(allowed_mime_types, ','), '')"
        "   from storage.buckets) lines"));
    // A failed query and one that finds no rules both end as an empty string.
    return outcome.rows.isEmpty() ? QString() : outcome.rows.front().front().toString();
}

TEST(SchemaApply, AppliesTwiceAndWithoutTheCopiesTable)
{
    TestDatabase& database = TestDatabase::shared();
    if (!database.available()) {
        GTEST_SKIP() << database.unavailableReason().toStdString();
    }
    const QStringList platform = schemaFiles(QStringLiteral("platform"));
    const QStringList app = schemaFiles(QStringLiteral("app"));
    // With an empty list apply() would do nothing and succeed, so both lists must hold files
    // before the comparisons mean anything.
    ASSERT_FALSE(platform.isEmpty());
    ASSERT_FALSE(app.isEmpty());

    const QString twice = database.createEmptyDatabase(QStringLiteral("twice"));
    ASSERT_FALSE(twice.isEmpty());
    QSqlDatabase db = TestDatabase::open(twice, TestDatabase::Login::admin, QStringLiteral("apply-twice"));
    apply(db, platform);
    apply(db, app);
    const QString first = ruleSummary(db);
    // The two flags are relrowsecurity and relforcerowsecurity, so row level security must be both
    // enabled and forced on the table. It also shows that the summary isn't empty, since two empty
    // summaries would compare equal below.
    EXPECT_TRUE(first.contains(QStringLiteral("rls account_vaults true true")));
    apply(db, platform);
    apply(db, app);
    EXPECT_EQ(ruleSummary(db), first);
    // The template the other tests use was made by the same files.
    QSqlDatabase shared = database.connection();
    EXPECT_EQ(ruleSummary(shared), first);

    QStringList withoutCopies = app;
    // Leaves out the file whose path names the copies table. The size check below requires exactly
    // one match, so renaming or splitting that file fails here and doesn't quietly test the full
    // schema.
    withoutCopies.removeIf([](const QString& path) { return path.contains(QStringLiteral("library_document_copies")); });
    ASSERT_EQ(withoutCopies.size(), app.size() - 1);
    const QString bare = database.createEmptyDatabase(QStringLiteral("bare"));
    ASSERT_FALSE(bare.isEmpty());
    QSqlDatabase plain = TestDatabase::open(bare, TestDatabase::Login::admin, QStringLiteral("apply-bare"));
    apply(plain, platform);
    apply(plain, withoutCopies);
    apply(plain, withoutCopies);
    // to_regclass gives null for an unknown table where a direct select would raise an error. If
    // the query itself fails, value(0) falls back to an empty variant, which reads as false and
    // fails the check.
    EXPECT_TRUE(runSql(plain, QStringLiteral("select to_regclass('public.library_document_copies') is null")).rows.value(0).value(0).toBool());
    // Folders still soft-delete (and refuse to while a document is live) without the copies table.
    ASSERT_TRUE(runSql(plain, QStringLiteral("insert into library_folders (owner_id, id, name) values (?, ?, 'F')"), {ownerA, folderA}).ok());
    ASSERT_TRUE(runSql(plain, QStringLiteral("insert into library_documents (owner_id, id, folder_id, name, size_bytes, imported_at)"
                                             " values (?, ?, ?, 'a.pdf', 1, now())"),
                       {ownerA, documentA, folderA})
                    .ok());
    const QString softDelete = QStringLiteral("update library_folders set deleted_at = now() where owner_id = ? and id = ?");
    // P0001 is PostgreSQL's code for an exception raised by a function, so the refusal has to come
    // from the schema's own check and not from, say, a missing copies table.
    EXPECT_EQ(runSql(plain, softDelete, {ownerA, folderA}).errorCode, QStringLiteral("P0001"));
    ASSERT_TRUE(runSql(plain, QStringLiteral("update library_documents set deleted_at = now()")).ok());
    const SqlOutcome deleted = runSql(plain, softDelete, {ownerA, folderA});
    EXPECT_TRUE(deleted.ok()) << deleted.errorText.toStdString();
    // An update that matches no row also succeeds, so the count is what shows that the folder was
    // changed.
    EXPECT_EQ(deleted.affected, 1);
}

} // namespace
