/*
 * Builds the known database state the schema tests start from and runs statements as an anonymous
 * or signed-in user. SetUp() empties the tables and refills them over the admin connection, so
 * rows committed by one test don't reach the next. asActor() and commitAs() share one path,
 * inTransaction(), which puts on the actor's role and claims for a single transaction and differs
 * only in how that transaction ends. The envelope helpers produce predictable JSON, used both for
 * the stored vault row and for the lists that tests send.
 */
#include "schema_fixture.h"

#include <QStringList>

namespace backend::testing {

// The tag becomes a 32-digit lower-case hex id and a decimal suffix of the ciphertext: tag 10
// gives an id ending in 0a and the ciphertext Y2lwaGVy10.
QString envelopeJson(int tag)
{
    return QStringLiteral(R"({"version":1,"id":"%1","salt":"c2FsdA==","ciphertext":"Y2lwaGVy%2"})")
        .arg(QStringLiteral("%1").arg(tag, 32, 16, QLatin1Char('0')))
        .arg(tag);
}

// Repeated tags are kept, so {3, 3} gives two envelopes with the same id, and an empty list gives
// [].
QString envelopeList(std::initializer_list<int> tags)
{
    QStringList parts;
    for (const int tag : tags) {
        parts.append(envelopeJson(tag));
    }
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

namespace {

SqlOutcome inTransaction(QSqlDatabase& db, const Actor& actor, const QString& sql, const QVariantList& values,
                         const QString& topic, bool commit)
{
    if (!db.transaction()) {
        // Here the error code is the word begin, not an SQLSTATE, so a transaction that never
        // started can't pass for a refusal by the database.
        return SqlOutcome{{}, -1, QStringLiteral("begin"), db.lastError().text()};
    }
    const QString role = actor.userId.isEmpty() ? QStringLiteral("anon") : QStringLiteral("authenticated");
    // SET takes no bound parameters, so the role is joined into the text; it is one of the two
    // literals above. With "local", and with true as the last argument of set_config, the settings
    // end with the transaction and don't leak into the next call on this connection.
    runSql(db, QStringLiteral("set local role ") + role);
    runSql(db, QStringLiteral("select set_config('request.jwt.claims', ?, true)"), {claimsFor(actor.userId)});
    if (!topic.isEmpty()) {
        runSql(db, QStringLiteral("select set_config('realtime.topic', ?, true)"), {topic});
    }
    QSqlQuery statement(db);
    SqlOutcome outcome = runQuery(statement, sql, values);
    // A failed statement is rolled back even for commitAs(). For asActor() the outcome still tells
    // what the statement did, though nothing of it stays: an insert can report ok() and leave no
    // row.
    if (commit && outcome.ok()) {
        db.commit();
    } else {
        db.rollback();
    }
    return outcome;
}

} // namespace

SqlOutcome asActor(QSqlDatabase& db, const Actor& actor, const QString& sql, const QVariantList& values, const QString& topic)
{
    return inTransaction(db, actor, sql, values, topic, false);
}

SqlOutcome commitAs(QSqlDatabase& db, const Actor& actor, const QString& sql, const QVariantList& values)
{
    return inTransaction(db, actor, sql, values, {}, true);
}

void SchemaTest::SetUp()
{
    TestDatabase& database = TestDatabase::shared();
    if (!database.available()) {
        GTEST_SKIP() << database.unavailableReason().toStdString();
    }
    admin = database.connection(TestDatabase::Login::admin);
    // This login only opens the connection; inTransaction() switches it to anon or authenticated
    // for each statement.
    user = database.connection(TestDatabase::Login::authenticator);
    ASSERT_TRUE(admin.isOpen() && user.isOpen());
    // The truncate comes first and names the tables in one command, which PostgreSQL accepts even
    // where they reference each other. The folder goes in before the document that names it. The
    // vault row sets no version, and the vault tests count on it starting at 1.
    const QStringList fixture = {
        QStringLiteral("truncate library_document_copies, library_documents, library_folders, profiles, account_vaults,"
                       " storage.objects, realtime.messages"),
        QStringLiteral("insert into library_folders (owner_id, id, name) values ('%1', '%2', 'Folder A')").arg(ownerA, folderA),
        QStringLiteral("insert into library_documents (owner_id, id, folder_id, name, size_bytes, imported_at)"
                       " values ('%1', '%2', '%3', 'a.pdf', 10, now())")
            .arg(ownerA, documentA, folderA),
        QStringLiteral("insert into library_document_copies (owner_id, id, content_hash, name, size_bytes, imported_at)"
                       " values ('%1', '%2', '%3', 'copy.pdf', 10, now())")
            .arg(ownerA, copyA, documentA),
        QStringLiteral("insert into profiles (id, display_name) values ('%1', 'Ana')").arg(ownerA),
        QStringLiteral("insert into account_vaults (owner_id, vault_id, envelopes, rotation_secret_hash)"
                       " values ('%1', '%2', '%3', '%4')")
            .arg(ownerA, vaultA, envelopeList({1}), zeroSecretHash),
        QStringLiteral("insert into storage.objects (bucket_id, name, owner_id) values"
                       " ('pdf-velmora-library', '%1/%2.pdf', '%1'),"
                       " ('pdf-velmora-vault', '%1/%3/snapshots/%2.aead', '%1'),"
                       " ('pdf-velmora-vault', '%1/%3/snapshots-v2/%2.json', '%1'),"
                       " ('pdf-velmora-vault', '%1/%3/objects/%2.aead', '%1'),"
                       " ('pdf-velmora-avatars', '%1/avatar.jpg', '%1')")
            .arg(ownerA, documentA, vaultA),
    };
    for (const QString& statement : fixture) {
        const SqlOutcome outcome = runSql(admin, statement);
        ASSERT_TRUE(outcome.ok()) << statement.toStdString() << ": " << outcome.errorText.toStdString();
    }
    const SqlOutcome probe = runSql(admin, QStringLiteral("insert into realtime.messages (topic, extension, private)"
                                                          " values ('probe', 'broadcast', true) returning id"));
    ASSERT_TRUE(probe.ok() && probe.rows.size() == 1) << probe.errorText.toStdString();
    // The database assigns this id, so it is kept for tests that need to address the probe row.
    realtimeProbe = probe.rows.front().front().toLongLong();
}

} // namespace backend::testing
