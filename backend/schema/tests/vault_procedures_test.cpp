// Guards the two procedures that replace a vault row's envelopes: they change only the caller's
// row, only for the vault, version and rotation secret it names, only with a valid list, and a
// rotation keeps the existing envelopes in order and adds at most one. Anything else fails with
// P0001 and leaves the row as it was.
#include "schema_fixture.h"

using namespace backend::testing;

namespace {

using VaultProcedures = SchemaTest;

// One procedure call with its arguments. `what` only labels failure messages, `version` is the
// version the caller expects the row to have now, and `envelopes` is JSON text, which may be
// malformed on purpose.
struct Call {
    QString what;
    QString procedure;
    QString vault;
    qint64 version;
    QString envelopes;
    QString secret;
};

// A function name can't be a bound parameter, so it is put into the text while the values stay
// bound. The envelopes are bound as text and need the cast to jsonb. The order of the placeholders
// must match the value lists in run() and in the call made as user B.
QString callSql(const Call& call)
{
    return QStringLiteral("select %1(p_vault_id => ?, p_expected_version => ?, p_envelopes => ?::jsonb, p_rotation_secret => ?)")
        .arg(call.procedure);
}

// Commits as user A, so an accepted call changes the row that later calls in the same test see.
SqlOutcome run(QSqlDatabase& db, const Call& call)
{
    return commitAs(db, userA, callSql(call), {call.vault, call.version, call.envelopes, call.secret});
}

// Reads the row over the admin connection, apart from the role under test. jsonb prints in a
// normalised form, so equal values give equal text and two results can be compared directly.
QVariantList vaultRow(QSqlDatabase& admin)
{
    const SqlOutcome outcome =
        runSql(admin, QStringLiteral("select version, envelopes::text from account_vaults where owner_id = ?"), {ownerA});
    return outcome.rows.isEmpty() ? QVariantList{} : outcome.rows.front();
}

// Checks the pair of constants the other tests rest on: the 64 hex digits are decoded to 32 bytes
// before hashing, so the stored hash is of the bytes and not of the text.
TEST_F(VaultProcedures, TheZeroSecretHashesToTheStoredHash)
{
    const SqlOutcome hash = runSql(admin, QStringLiteral("select encode(sha256(decode(?, 'hex')), 'hex')"), {zeroSecret});
    ASSERT_EQ(hash.rows.size(), 1);
    EXPECT_EQ(hash.rows.front().front().toString(), zeroSecretHash);
}

TEST_F(VaultProcedures, RefusedCallsChangeNothing)
{
    // The row holds envelopes 1 and 2 at version 2 for these cases.
    ASSERT_TRUE(run(user, {{}, QStringLiteral("rotate_account_vault_envelopes"), vaultA, 1, envelopeList({1, 2}), zeroSecret}).ok());
    // This is version 2 with envelopes 1 and 2, and every refused call below must leave exactly
    // that.
    const QVariantList before = vaultRow(admin);
    const QString rotate = QStringLiteral("rotate_account_vault_envelopes");
    const QString replace = QStringLiteral("replace_account_vault_pin_envelopes");
    // Removes the salt together with its comma, from both elements, so the text stays valid JSON
    // and only the missing field can be the reason for refusal.
    QString badElement = envelopeList({1, 2});
    badElement.replace(QStringLiteral("\"salt\":\"c2FsdA==\","), QString());
    // Tag 10 is used because its hex id ends in the letter a; the ids of tags 1 to 9 have no
    // letter to turn into upper case.
    QString upperId = envelopeList({1, 10});
    upperId.replace(QStringLiteral("0000000a\""), QStringLiteral("0000000A\""));
    // Only envelope 2 has this ciphertext. Its id stays the same while the content changes, which
    // a rotation must notice by comparing whole envelopes and not just ids.
    QString rewritten = envelopeList({1, 2});
    rewritten.replace(QStringLiteral("Y2lwaGVy2"), QStringLiteral("Y2lwaGVy9"));
    // Each case spoils one thing in a call that would otherwise fit the row. The list {1, 2, 3} is
    // accepted at version 2 in the next test, so here it is the version, secret or vault that gets
    // refused. In "rotation that adds two", {1, 3, 4} drops 2 and brings in both 3 and 4.
    const std::vector<Call> calls = {
        {QStringLiteral("stale version"), rotate, vaultA, 1, envelopeList({1, 2, 3}), zeroSecret},
        {QStringLiteral("wrong secret"), rotate, vaultA, 2, envelopeList({1, 2, 3}), QString(63, QLatin1Char('0')) + QLatin1Char('1')},
        {QStringLiteral("secret that is not hex"), rotate, vaultA, 2, envelopeList({1, 2, 3}), QString(64, QLatin1Char('z'))},
        {QStringLiteral("other vault"), rotate, QString(32, QLatin1Char('f')), 2, envelopeList({1, 2, 3}), zeroSecret},
        {QStringLiteral("no envelopes"), replace, vaultA, 2, QStringLiteral("[]"), zeroSecret},
        {QStringLiteral("four envelopes"), replace, vaultA, 2, envelopeList({1, 2, 3, 4}), zeroSecret},
        {QStringLiteral("not an array"), replace, vaultA, 2, envelopeJson(1), zeroSecret},
        {QStringLiteral("element without salt"), replace, vaultA, 2, badElement, zeroSecret},
        {QStringLiteral("upper-case envelope id"), replace, vaultA, 2, upperId, zeroSecret},
        {QStringLiteral("same id twice"), replace, vaultA, 2, envelopeList({3, 3}), zeroSecret},
        {QStringLiteral("element that is a string"), replace, vaultA, 2, QStringLiteral("[\"x\"]"), zeroSecret},
        {QStringLiteral("rotation that reorders"), rotate, vaultA, 2, envelopeList({2, 1}), zeroSecret},
        {QStringLiteral("rotation that rewrites"), rotate, vaultA, 2, rewritten, zeroSecret},
        {QStringLiteral("rotation that adds two"), rotate, vaultA, 2, envelopeList({1, 3, 4}), zeroSecret},
        {QStringLiteral("rotation that adds in front"), rotate, vaultA, 2, envelopeList({3, 1, 2}), zeroSecret},
    };
    for (const Call& call : calls) {
        EXPECT_EQ(run(user, call).errorCode, QStringLiteral("P0001")) << call.what.toStdString();
        // The row is compared after every call, which also keeps the cases independent: version 2
        // remains the current one for the next call.
        EXPECT_EQ(vaultRow(admin), before) << call.what.toStdString();
    }
    // Another user naming A's vault, version and secret reaches no row.
    const Call other{{}, rotate, vaultA, 2, envelopeList({1, 2, 3}), zeroSecret};
    // Calls commitAs() directly because run() always acts as user A. The arguments are right for
    // A's row, so only the caller's claims can make the difference.
    EXPECT_EQ(commitAs(user, userB, callSql(other), {other.vault, other.version, other.envelopes, other.secret}).errorCode,
              QStringLiteral("P0001"));
    EXPECT_EQ(vaultRow(admin), before);
}

TEST_F(VaultProcedures, AcceptedCallsStoreTheListAndRaiseTheVersionByOne)
{
    const QString rotate = QStringLiteral("rotate_account_vault_envelopes");
    // The calls form a chain and can't be reordered: each names the version the one before it
    // left, from 1 in the fresh row to 6. "Drop the oldest and add" turns {1, 2, 3} into {2, 3,
    // 4}, keeping 2 and 3 in order with 4 at the end. The last call may bring in {8, 7}, neither
    // of them stored before, because it replaces and doesn't rotate.
    const std::vector<Call> calls = {
        {QStringLiteral("add"), rotate, vaultA, 1, envelopeList({1, 2}), zeroSecret},
        {QStringLiteral("add the third"), rotate, vaultA, 2, envelopeList({1, 2, 3}), zeroSecret},
        {QStringLiteral("drop the oldest and add"), rotate, vaultA, 3, envelopeList({2, 3, 4}), zeroSecret},
        {QStringLiteral("roll back the added one"), rotate, vaultA, 4, envelopeList({2, 3}), zeroSecret},
        {QStringLiteral("keep as it is"), rotate, vaultA, 5, envelopeList({2, 3}), zeroSecret},
        {QStringLiteral("replace every envelope in any order"), QStringLiteral("replace_account_vault_pin_envelopes"), vaultA, 6,
         envelopeList({8, 7}), zeroSecret},
    };
    for (const Call& call : calls) {
        const SqlOutcome outcome = run(user, call);
        // A fatal check, since after one refused call the later expected versions would all be
        // wrong.
        ASSERT_TRUE(outcome.ok()) << call.what.toStdString() << ": " << outcome.errorText.toStdString();
        // The lists are compared as jsonb inside the database, so spacing and key order don't
        // matter but the order of the envelopes does. No filter is needed because the fixture has
        // a single vault row.
        const SqlOutcome stored = runSql(admin, QStringLiteral("select version, envelopes = ?::jsonb from account_vaults"), {call.envelopes});
        ASSERT_EQ(stored.rows.size(), 1);
        // Even "keep as it is" raises the version, from 5 to 6, although the list stays the same.
        EXPECT_EQ(stored.rows.front().at(0).toLongLong(), call.version + 1) << call.what.toStdString();
        EXPECT_TRUE(stored.rows.front().at(1).toBool()) << call.what.toStdString();
    }
    const SqlOutcome available = asActor(user, userA, QStringLiteral("select account_vault_pin_change_available()"));
    ASSERT_EQ(available.rows.size(), 1);
    EXPECT_TRUE(available.rows.front().front().toBool());
}

// Looks at every function in the four schemas, not only the security-definer ones. A function
// without settings has a null proconfig, which counts as an empty list and so gets the function
// reported.
TEST_F(VaultProcedures, ProceduresRunWithAPinnedSearchPath)
{
    // A security-definer function that resolves names through the caller's search_path would run
    // a caller's objects with the owner's rights.
    const SqlOutcome unpinned = runSql(admin, QStringLiteral(
        "select p.proname from pg_proc p join pg_namespace n on n.oid = p.pronamespace"
        " where n.nspname in ('public', 'auth', 'storage', 'realtime')"
        " and not exists (select 1 from unnest(coalesce(p.proconfig, '{}')) c where c like 'search_path=%')"));
    // A failed query also returns no rows and would pass the check below, so success is asserted
    // first.
    ASSERT_TRUE(unpinned.ok()) << unpinned.errorText.toStdString();
    // The message is built only when the check fails, so front() isn't reached on an empty result.
    EXPECT_TRUE(unpinned.rows.isEmpty()) << unpinned.rows.front().front().toString().toStdString();
}

} // namespace
