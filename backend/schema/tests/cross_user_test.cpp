// Guards that the database alone keeps every owner to their own rows, objects and topics: each
// attempt runs in its own transaction under the caller's role and claims, and every attempt on
// another owner's data returns no rows or fails with 42501 or P0001, while the owner succeeds.
#include "schema_fixture.h"

using namespace backend::testing;

namespace {

// What check() accepts as the outcome of an attempt. A refusal has two faces because row rules
// hide foreign rows from select, update and delete without an error, while a forbidden insert or a
// missing privilege raises one.
enum class Expect {
    allowed,   // succeeds and returns or changes at least one row
    refused,   // no rows, or 42501 / P0001
    duplicate, // passes the row rules and meets the owner's existing key (23505)
};

// One statement, who runs it and what must come of it. The SQL is complete by the time it is
// stored here, and what serves only to name the attempt in a failure message. The topic stays
// empty for attempts that have nothing to do with realtime.
struct Attempt {
    Actor actor;
    QString what;
    QString sql;
    Expect expect;
    QString topic = {};
};

// Works on its own copy of the text, so the caller's template stays usable. '$A/$V/snapshots/%'
// for example becomes A's id, a slash, the vault id and the rest unchanged. The values are A's
// whoever runs the statement, which is what makes it an attempt on A's data when B does.
QString forA(QString sql)
{
    return sql.replace(QStringLiteral("$A"), ownerA)
        .replace(QStringLiteral("$B"), ownerB)
        .replace(QStringLiteral("$F"), folderA)
        .replace(QStringLiteral("$D"), documentA)
        .replace(QStringLiteral("$C"), copyA)
        .replace(QStringLiteral("$V"), vaultA);
}

// The same attempt for anon, B and A; `forOwner` is what A may do.
void addForEveryone(std::vector<Attempt>& attempts, const QString& what, const QString& sql, Expect forOwner,
                    const QString& topic = {})
{
    // Anonymous callers and B are expected to fail in each case, so only A's outcome is a
    // parameter. The SQL is expanded here but the topic is stored as given, so callers have to
    // expand its placeholders themselves.
    attempts.push_back({anon, what, forA(sql), Expect::refused, topic});
    attempts.push_back({userB, what, forA(sql), Expect::refused, topic});
    attempts.push_back({userA, what, forA(sql), forOwner, topic});
}

// Five statements for each of five tables and three callers give 75 attempts. The secret hash, the
// two procedures and the availability function follow, since they do not fit that pattern.
std::vector<Attempt> tableAttempts()
{
    std::vector<Attempt> attempts;
    // The key is the column that holds the owner, which is id for profiles and owner_id elsewhere.
    // The two expectations are A's, as the other callers are always refused.
    struct Table {
        QString name;
        QString key;
        QString insert;
        QString update;
        Expect insertExpect;
        Expect updateExpect;
    };
    // The library inserts use ids ending in 2 so that A's succeed beside the existing rows. A
    // already has a profile and a vault, so those inserts can only end as duplicates. The vault
    // row may not be updated directly even by A, who has to go through the procedures below.
    const std::vector<Table> tables = {
        {QStringLiteral("library_folders"), QStringLiteral("owner_id"),
         QStringLiteral("insert into library_folders (owner_id, id, name) values ('$A', 'f0000000000000000000000000000002', 'New')"),
         QStringLiteral("update library_folders set name = 'Renamed' where owner_id = '$A'"), Expect::allowed, Expect::allowed},
        {QStringLiteral("library_documents"), QStringLiteral("owner_id"),
         QStringLiteral("insert into library_documents (owner_id, id, name, size_bytes, imported_at)"
                        " values ('$A', 'd000000000000000000000000000000000000000000000000000000000000002', 'n.pdf', 5, now())"),
         QStringLiteral("update library_documents set is_favorite = true where owner_id = '$A'"), Expect::allowed, Expect::allowed},
        {QStringLiteral("library_document_copies"), QStringLiteral("owner_id"),
         QStringLiteral("insert into library_document_copies (owner_id, id, content_hash, name, size_bytes, imported_at)"
                        " values ('$A', 'c000000000000000000000000000000000000000000000000000000000000002', '$D', 'n.pdf', 5, now())"),
         QStringLiteral("update library_document_copies set name = 'm.pdf' where owner_id = '$A'"), Expect::allowed, Expect::allowed},
        {QStringLiteral("profiles"), QStringLiteral("id"),
         QStringLiteral("insert into profiles (id, display_name) values ('$A', 'Other')"),
         QStringLiteral("update profiles set display_name = 'Eve' where id = '$A'"), Expect::duplicate, Expect::allowed},
        {QStringLiteral("account_vaults"), QStringLiteral("owner_id"),
         QStringLiteral("insert into account_vaults (owner_id, vault_id, envelopes, rotation_secret_hash)"
                        " values ('$A', '$V', '") + envelopeList({5}) + QStringLiteral("', '") + zeroSecretHash + QStringLiteral("')"),
         QStringLiteral("update account_vaults set version = 9 where owner_id = '$A'"), Expect::duplicate, Expect::refused},
    };
    for (const Table& table : tables) {
        // The vault table has a column that nobody may read, so the select has to name a readable
        // one. The condition still uses the owner column.
        const QString column = table.name == QStringLiteral("account_vaults") ? QStringLiteral("vault_id") : table.key;
        addForEveryone(attempts, table.name + QStringLiteral(" select"),
                       QStringLiteral("select %1 from %2 where %3 = '$A'").arg(column, table.name, table.key), Expect::allowed);
        // The row names A as its owner whoever inserts it, so for B this is an attempt to plant a
        // row in A's account.
        addForEveryone(attempts, table.name + QStringLiteral(" insert as A"), table.insert, table.insertExpect);
        addForEveryone(attempts, table.name + QStringLiteral(" update"), table.update, table.updateExpect);
        // Not even A may delete rows here. The library tables mark a row through deleted_at
        // instead, so the row itself stays.
        addForEveryone(attempts, table.name + QStringLiteral(" delete"),
                       QStringLiteral("delete from %1 where %2 = '$A'").arg(table.name, table.key), Expect::refused);
        // An owner may not give rows away either. The second placeholder is used twice, as the
        // column that is set and as the one that selects A's rows.
        addForEveryone(attempts, table.name + QStringLiteral(" owner change"),
                       QStringLiteral("update %1 set %2 = '$B' where %2 = '$A'").arg(table.name, table.key), Expect::refused);
    }
    // The hash of the rotation secret is never readable, not even by the owner.
    addForEveryone(attempts, QStringLiteral("account_vaults select *"), QStringLiteral("select * from account_vaults"), Expect::refused);
    // Asks for the hash alone, while the select * before it meets the same column among others.
    // Together they show that neither way of naming it gets through.
    addForEveryone(attempts, QStringLiteral("account_vaults secret hash"),
                   QStringLiteral("select rotation_secret_hash from account_vaults"), Expect::refused);
    // Neither call passes an owner. B hands over A's vault id, the expected version and the secret
    // just as A does, so only the identity behind the connection can make the difference.
    for (const QString& procedure : {QStringLiteral("rotate_account_vault_envelopes"), QStringLiteral("replace_account_vault_pin_envelopes")}) {
        addForEveryone(attempts, procedure,
                       QStringLiteral("select %1(p_vault_id => '$V', p_expected_version => 1, p_envelopes => '%2',"
                                      " p_rotation_secret => '%3')")
                           .arg(procedure, envelopeList({1, 2}), zeroSecret),
                       Expect::allowed);
    }
    // This function concerns no one's data, so any signed-in user may ask and only the anonymous
    // caller is refused. The attempts are added one by one because addForEveryone() would expect B
    // to fail.
    attempts.push_back({anon, QStringLiteral("pin change availability"), QStringLiteral("select account_vault_pin_change_available()"),
                        Expect::refused});
    attempts.push_back({userB, QStringLiteral("pin change availability"), QStringLiteral("select account_vault_pin_change_available()"),
                        Expect::allowed});
    return attempts;
}

// Runs directly against storage.objects, so the rules are tested in the database itself and not in
// the routes in front of it. The first segment of an object's name decides whose it is.
std::vector<Attempt> storageAttempts()
{
    std::vector<Attempt> attempts;
    for (const QString& bucket : {QStringLiteral("pdf-velmora-library"), QStringLiteral("pdf-velmora-vault"), QStringLiteral("pdf-velmora-avatars")}) {
        addForEveryone(attempts, bucket + QStringLiteral(" insert"),
                       QStringLiteral("insert into storage.objects (bucket_id, name) values ('%1', '$A/new-object')").arg(bucket),
                       Expect::allowed);
        // There is no condition on the name, so B must get no rows at all. This relies on the
        // fixture: A needs an object in each bucket, and B must have none.
        addForEveryone(attempts, bucket + QStringLiteral(" select"),
                       QStringLiteral("select id from storage.objects where bucket_id = '%1'").arg(bucket), Expect::allowed);
    }
    addForEveryone(attempts, QStringLiteral("avatar update"),
                   QStringLiteral("update storage.objects set metadata = '{}' where bucket_id = 'pdf-velmora-avatars'"), Expect::allowed);
    // Library and vault objects are written once, so A is refused as well. Of the three buckets,
    // only the avatars allow an update.
    for (const QString& bucket : {QStringLiteral("pdf-velmora-library"), QStringLiteral("pdf-velmora-vault")}) {
        addForEveryone(attempts, bucket + QStringLiteral(" update"),
                       QStringLiteral("update storage.objects set metadata = '{}' where bucket_id = '%1'").arg(bucket), Expect::refused);
    }
    // The slash after snapshots keeps the two patterns apart: 'snapshots/%' does not match names
    // under snapshots-v2, so each kind needs its own attempt.
    addForEveryone(attempts, QStringLiteral("snapshot delete"),
                   QStringLiteral("delete from storage.objects where name like '$A/$V/snapshots/%'"), Expect::allowed);
    addForEveryone(attempts, QStringLiteral("v2 snapshot delete"),
                   QStringLiteral("delete from storage.objects where name like '$A/$V/snapshots-v2/%'"), Expect::allowed);
    // Parts lie in the same vault folder as the snapshots but may not be deleted, so the rule has
    // to look at the third segment and not just at the owner and the vault.
    addForEveryone(attempts, QStringLiteral("part delete"), QStringLiteral("delete from storage.objects where name like '$A/$V/objects/%'"),
                   Expect::refused);
    addForEveryone(attempts, QStringLiteral("library delete"),
                   QStringLiteral("delete from storage.objects where bucket_id = 'pdf-velmora-library'"), Expect::refused);
    // The counterpart to the avatar update above: A may change the avatar but not delete it.
    addForEveryone(attempts, QStringLiteral("avatar delete"),
                   QStringLiteral("delete from storage.objects where bucket_id = 'pdf-velmora-avatars'"), Expect::refused);
    return attempts;
}

// The probe is the id of an existing message row. It is the same for every topic, so the outcome
// of a join depends on the topic and the caller, not on the row asked for.
std::vector<Attempt> realtimeAttempts(qint64 probe)
{
    std::vector<Attempt> attempts;
    // Joining is tested as the right to read a message while the topic is set, and sending as the
    // right to insert one.
    const QString join = QStringLiteral("select id from realtime.messages where id = %1").arg(probe);
    // The new row takes its topic from realtime.topic(), so the row and the topic being checked
    // cannot drift apart.
    const QString send = QStringLiteral("insert into realtime.messages (topic, extension, event, payload, private)"
                                        " values (realtime.topic(), 'broadcast', 'library_changed', '{}', true)");
    // Both kinds of topic carry A's id as the second part, and the vault's topic adds the vault
    // id. The topic is expanded before it is passed on, since addForEveryone() leaves it as it is.
    for (const QString& topic : {QStringLiteral("library-sync:$A"), QStringLiteral("vault-sync:$A:$V")}) {
        addForEveryone(attempts, QStringLiteral("join ") + forA(topic), join, Expect::allowed, forA(topic));
        addForEveryone(attempts, QStringLiteral("send ") + forA(topic), send, Expect::allowed, forA(topic));
    }
    // Malformed topics are nobody's.
    for (const QString& topic : {QStringLiteral("vault-sync:$A:0123456789ABCDEF0123456789ABCDEF"), QStringLiteral("vault-sync:$A:$V:x"),
                                 QStringLiteral("library-sync:$A:x"), QStringLiteral("vault-sync:$A:")}) {
        // Only A tries these, because A has the best claim: each topic carries A's id in the right
        // place and fails on its form alone, through an upper-case vault id, a surplus part or an
        // empty vault id.
        attempts.push_back({userA, QStringLiteral("join ") + forA(topic), join, Expect::refused, forA(topic)});
        attempts.push_back({userA, QStringLiteral("send ") + forA(topic), send, Expect::refused, forA(topic)});
    }
    return attempts;
}

void check(QSqlDatabase& db, const Attempt& attempt)
{
    const SqlOutcome outcome = asActor(db, attempt.actor, attempt.sql, {}, attempt.topic);
    const std::string where = attempt.actor.label.toStdString() + " / " + attempt.what.toStdString() + ": " +
                              outcome.errorCode.toStdString() + " " + outcome.errorText.toStdString();
    // A select shows its effect in the rows and a change in the affected count, so either one
    // means that the statement reached data.
    const bool touched = !outcome.rows.isEmpty() || outcome.affected > 0;
    switch (attempt.expect) {
    case Expect::allowed:
        // Success alone is not enough. An update whose rows are all hidden by the row rules also
        // succeeds, with nothing changed, and must not pass as allowed.
        EXPECT_TRUE(outcome.ok() && touched) << where;
        break;
    case Expect::duplicate:
        // The row rules are checked before the unique key, so a unique violation (23505) proves
        // that the insert passed them. A refusal would have shown 42501 instead.
        EXPECT_EQ(outcome.errorCode, QStringLiteral("23505")) << where;
        break;
    case Expect::refused:
        // Without an error the statement must have reached nothing. With one, only a missing right
        // (42501) or an exception raised in the database (P0001) counts. Any other code, such as a
        // syntax error, fails the test, so a broken statement is not mistaken for a refusal.
        if (outcome.ok()) {
            EXPECT_FALSE(touched) << where;
        } else {
            EXPECT_TRUE(outcome.errorCode == QStringLiteral("42501") || outcome.errorCode == QStringLiteral("P0001")) << where;
        }
        break;
    }
}

using CrossUser = SchemaTest;

TEST_F(CrossUser, TablesAndProceduresServeOnlyTheirOwner)
{
    // check() records failures without stopping, so one run reports every attempt that went wrong.
    // All callers share the one connection, on which asActor() takes the role anew for each
    // attempt.
    for (const Attempt& attempt : tableAttempts()) {
        check(user, attempt);
    }
}

TEST_F(CrossUser, StorageObjectsServeOnlyTheirOwnerFolder)
{
    for (const Attempt& attempt : storageAttempts()) {
        check(user, attempt);
    }
}

TEST_F(CrossUser, PrivateTopicsAdmitOnlyTheUserTheyName)
{
    // The probe row comes from the fixture and has to exist, or A's joins would return no rows and
    // fail.
    for (const Attempt& attempt : realtimeAttempts(realtimeProbe)) {
        check(user, attempt);
    }
}

} // namespace
