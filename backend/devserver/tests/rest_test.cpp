// Guards the REST interface the cloud library and the vault directory use: the database's row
// rules reached through HTTP with two users' tokens, the answers the client reads (revisions,
// conflict bodies, paging, single rows, timestamps with "+"), the optional parts missing, and
// request text that must stay data.
#include "devserver_fixture.h"

#include <QJsonArray>
#include <QUrl>

using namespace backend::testing;

namespace {

// Fixed ids that seed() stores and the tests put into paths: 32 hex digits for a folder and a
// vault, 64 for a document. Rows are keyed to the owner as well, and each test makes accounts
// under its own names.
const QString folder = QStringLiteral("f0000000000000000000000000000001");
const QString document = QStringLiteral("d000000000000000000000000000000000000000000000000000000000000001");
const QString vault = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString zeroSecret = QString(64, QLatin1Char('0'));
// seed() stores this as the vault row's rotation_secret_hash. The row rules test also searches A's
// own answer for this very text, to show that the hash is not returned.
const QString zeroSecretHash = QStringLiteral("666a2660bf549fba1c7ca75342fabb658571c3976be0e4e12ab176a0ece8383f");

// Each tag becomes a 32-digit hex id padded with zeros, so 1 ends in "01" and 2 in "02". Different
// tags therefore give different ids, while salt and ciphertext are the same in all envelopes.
QJsonArray envelopes(std::initializer_list<int> tags)
{
    QJsonArray list;
    for (const int tag : tags) {
        list.append(QJsonObject{{QStringLiteral("version"), 1},
                                {QStringLiteral("id"), QStringLiteral("%1").arg(tag, 32, 16, QLatin1Char('0'))},
                                {QStringLiteral("salt"), QStringLiteral("c2FsdA==")},
                                {QStringLiteral("ciphertext"), QStringLiteral("Y2lwaGVy")}});
    }
    return list;
}

class Rest : public DevServerTest {
protected:
    // Sends one request below /rest/v1/ and returns the answer unchecked. An empty token puts the
    // publishable key in the Authorization header, which is how the tests act as anon. The path is
    // appended as it stands, so callers percent-encode whatever could be taken for query syntax.
    HttpResult rest(const QByteArray& method, const QString& path, const QJsonValue& body, const QByteArray& token,
                    const QList<QPair<QByteArray, QByteArray>>& extra = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers{{"apikey", server->publishableKey().toLatin1()},
                                                     {"Authorization", "Bearer " + (token.isEmpty() ? server->publishableKey().toLatin1() : token)}};
        headers.append(extra);
        QByteArray payload;
        // Undefined means no body and no Content-Type, as for a GET. An empty object is different:
        // it is sent as "{}", which is what procedures without arguments get.
        if (!body.isUndefined()) {
            headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
            payload = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                     : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        }
        return client->request(method, server->origin() + QStringLiteral("/rest/v1/") + path, headers, payload);
    }

    // Asks for the affected rows in the answer. With it a PATCH gives 200 and an array, even an
    // empty one; without it the PATCH in the failures test gives 204.
    static QList<QPair<QByteArray, QByteArray>> representation() { return {{"Prefer", "return=representation"}}; }

    // A's folder, document, copy, profile and vault row, written through REST as A.
    void seed(const Account& a)
    {
        // The order matters: the document names the folder in folder_id, and a document whose
        // folder does not exist is refused with 409 and 23503. The document's microseconds are
        // there to be read back in AnswersTheClientReads.
        const QList<QPair<QString, QJsonObject>> rows = {
            {QStringLiteral("library_folders"), {{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), folder}, {QStringLiteral("name"), QStringLiteral("Folder")}}},
            {QStringLiteral("library_documents"),
             {{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), document}, {QStringLiteral("folder_id"), folder},
              {QStringLiteral("name"), QStringLiteral("a.pdf")}, {QStringLiteral("size_bytes"), 10},
              {QStringLiteral("imported_at"), QStringLiteral("2026-01-02T03:04:05.123456Z")}, {QStringLiteral("is_favorite"), false}}},
            {QStringLiteral("library_document_copies"),
             {{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), QString(64, QLatin1Char('c'))}, {QStringLiteral("content_hash"), document},
              {QStringLiteral("name"), QStringLiteral("copy.pdf")}, {QStringLiteral("size_bytes"), 10},
              {QStringLiteral("imported_at"), QStringLiteral("2026-01-02T03:04:05Z")}}},
            {QStringLiteral("profiles"), {{QStringLiteral("id"), a.id}, {QStringLiteral("display_name"), QStringLiteral("Ana")}}},
            {QStringLiteral("account_vaults"),
             {{QStringLiteral("owner_id"), a.id}, {QStringLiteral("vault_id"), vault}, {QStringLiteral("envelopes"), envelopes({1})},
              {QStringLiteral("rotation_secret_hash"), zeroSecretHash}}},
        };
        // The table name and the body go into the failure message, because a failed status alone
        // would not tell which of the five rows was refused.
        for (const auto& [table, row] : rows) {
            const HttpResult result = rest("POST", table, row, a.token);
            ASSERT_EQ(result.status, 201) << table.toStdString() << ": " << result.body.toStdString();
        }
    }
};

TEST_F(Rest, AnotherUsersRowsStayOutOfReach)
{
    const Account a = account(QStringLiteral("rest-a"));
    const Account b = account(QStringLiteral("rest-b"));
    seed(a);
    // One request and the answer it must get. The loop below runs them all in order against the
    // same seeded rows, so an attempt that wrongly succeeded would also show in the checks of A's
    // rows at the end.
    struct Attempt {
        QString what;
        QByteArray method;
        QString path;
        QJsonValue body;
        int status;
        QString code; // empty: a JSON array is expected
        // Left empty for the anon attempts, which makes rest() send the publishable key instead of
        // a user's token.
        QByteArray token;
    };
    // Every read and folder change names A as the owner, so the empty answers mean that A's rows
    // are hidden and not that the filter looked elsewhere.
    const QString ownerFilter = QStringLiteral("owner_id=eq.") + a.id;
    std::vector<Attempt> attempts;
    for (const QString& table : {QStringLiteral("library_folders"), QStringLiteral("library_documents"), QStringLiteral("library_document_copies"),
                                 QStringLiteral("account_vaults")}) {
        // seed() gives the vault row a vault_id and no id, so its read has to select another
        // column than the library tables do.
        const QString select = table == QStringLiteral("account_vaults") ? QStringLiteral("vault_id") : QStringLiteral("id");
        // A signed-in stranger is not refused: the rows are filtered out, giving 200 and an empty
        // array. The anon read below is stopped earlier, with 401 and 42501, because that role may
        // not read the table at all.
        attempts.push_back({table + QStringLiteral(" read"), "GET", table + QStringLiteral("?select=") + select + QLatin1Char('&') + ownerFilter,
                            QJsonValue::Undefined, 200, {}, b.token});
        attempts.push_back({table + QStringLiteral(" read as anon"), "GET", table + QStringLiteral("?") + ownerFilter, QJsonValue::Undefined, 401,
                            QStringLiteral("42501"), {}});
    }
    attempts.push_back({QStringLiteral("profile read"), "GET", QStringLiteral("profiles?id=eq.") + a.id, QJsonValue::Undefined, 200, {}, b.token});
    // An insert has no existing row to hide, so claiming A's owner_id is an outright refusal, 403
    // with 42501, and not an empty success.
    attempts.push_back({QStringLiteral("insert as A"), "POST", QStringLiteral("library_folders"),
                        QJsonObject{{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), QString(32, QLatin1Char('2'))}, {QStringLiteral("name"), QStringLiteral("x")}},
                        403, QStringLiteral("42501"), b.token});
    // B's update finds no row it may see, so it changes nothing and still answers 200. The loop
    // asks for the representation, which turns "nothing changed" into an empty array that can be
    // checked.
    attempts.push_back({QStringLiteral("patch A's folder"), "PATCH", QStringLiteral("library_folders?") + ownerFilter,
                        QJsonObject{{QStringLiteral("name"), QStringLiteral("Mine now")}}, 200, {}, b.token});
    attempts.push_back({QStringLiteral("patch A's profile"), "PATCH", QStringLiteral("profiles?id=eq.") + a.id,
                        QJsonObject{{QStringLiteral("display_name"), QStringLiteral("Eve")}}, 200, {}, b.token});
    // Vault id, version and secret are the ones that work for A in AnswersTheClientReads. The
    // token is what differs, so the refusal comes from who is asking and not from a wrong
    // argument.
    attempts.push_back({QStringLiteral("rotate A's vault"), "POST", QStringLiteral("rpc/rotate_account_vault_envelopes"),
                        QJsonObject{{QStringLiteral("p_vault_id"), vault}, {QStringLiteral("p_expected_version"), 1},
                                    {QStringLiteral("p_envelopes"), envelopes({1, 2})}, {QStringLiteral("p_rotation_secret"), zeroSecret}},
                        400, QStringLiteral("P0001"), b.token});
    attempts.push_back({QStringLiteral("rotate as anon"), "POST", QStringLiteral("rpc/rotate_account_vault_envelopes"),
                        QJsonObject{{QStringLiteral("p_vault_id"), vault}, {QStringLiteral("p_expected_version"), 1},
                                    {QStringLiteral("p_envelopes"), envelopes({1, 2})}, {QStringLiteral("p_rotation_secret"), zeroSecret}},
                        401, QStringLiteral("42501"), {}});
    for (const Attempt& attempt : attempts) {
        // All attempts ask for the representation, including those that read or fail, so that one
        // check fits them all: an array when no code is expected, an error object otherwise.
        const HttpResult result = rest(attempt.method, attempt.path, attempt.body, attempt.token, representation());
        const std::string where = attempt.what.toStdString() + ": " + result.body.toStdString();
        EXPECT_EQ(result.status, attempt.status) << where;
        if (attempt.code.isEmpty()) {
            EXPECT_EQ(result.json().array().size(), 0) << where;
            // Needed beside the size check: array() on a document that holds an object is empty
            // too, so an error object would pass the size check alone.
            EXPECT_TRUE(result.json().isArray()) << where;
        } else {
            EXPECT_EQ(result.json()[QStringLiteral("code")].toString(), attempt.code) << where;
        }
    }
    // A still sees everything unchanged, and "*" on the vault row never carries the hash.
    const HttpResult own = rest("GET", QStringLiteral("account_vaults?select=*&") + ownerFilter, QJsonValue::Undefined, a.token);
    ASSERT_EQ(own.status, 200) << own.body.toStdString();
    const QJsonObject row = own.json().array().at(0).toObject();
    // Still the first version, so neither B's rotation nor the anon one went through; a successful
    // rotation raises it.
    EXPECT_EQ(row.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_FALSE(row.contains(QStringLiteral("rotation_secret_hash")));
    // Looks through the raw body as well, since the key check above would miss the hash if it came
    // back under another name.
    EXPECT_FALSE(own.body.contains(zeroSecretHash.toLatin1()));
    // "*" leaves the hash out quietly, but asking for it by name is refused, even for the row's
    // owner.
    EXPECT_EQ(rest("GET", QStringLiteral("account_vaults?select=rotation_secret_hash"), QJsonValue::Undefined, a.token).status, 403);
    // The name seed() stored. B's patch would have left "Mine now" here.
    EXPECT_EQ(rest("GET", QStringLiteral("library_folders?select=name&") + ownerFilter, QJsonValue::Undefined, a.token)
                  .json()[0][QStringLiteral("name")]
                  .toString(),
              QStringLiteral("Folder"));
}

TEST_F(Rest, AnswersTheClientReads)
{
    const Account a = account(QStringLiteral("rest-answers"));
    seed(a);
    const QString ownerFilter = QStringLiteral("owner_id=eq.") + a.id;
    // The revision trigger shows in the representation: 7 sent, 1 stored; an update adds one.
    const HttpResult inserted = rest("POST", QStringLiteral("library_folders?select=id,revision,deleted_at,updated_at"),
                                     QJsonObject{{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), QString(32, QLatin1Char('3'))},
                                                 {QStringLiteral("name"), QStringLiteral("Seven")}, {QStringLiteral("revision"), 7}},
                                     a.token, representation());
    ASSERT_EQ(inserted.status, 201) << inserted.body.toStdString();
    // Compared as a JSON value and not through toInt(), so the text "1" would fail where the
    // number 1 passes.
    EXPECT_EQ(inserted.json()[0][QStringLiteral("revision")], QJsonValue(1));
    EXPECT_TRUE(inserted.json()[0][QStringLiteral("deleted_at")].isNull());
    // This is how a client guards an update: the revision it last saw and "not deleted" are part
    // of the filter, so the row is changed only while both still hold. Here revision 1 matches and
    // the update stores 2.
    const HttpResult updated =
        rest("PATCH", QStringLiteral("library_folders?owner_id=eq.%1&id=eq.%2&revision=eq.1&deleted_at=is.null&select=revision").arg(a.id, QString(32, QLatin1Char('3'))),
             QJsonObject{{QStringLiteral("name"), QStringLiteral("Eight")}}, a.token, representation());
    EXPECT_EQ(updated.status, 200);
    EXPECT_EQ(updated.json()[0][QStringLiteral("revision")], QJsonValue(2));
    // A stale revision matches nothing: 200 and an empty list, which the client reads as a conflict.
    const HttpResult stale = rest("PATCH", QStringLiteral("library_folders?owner_id=eq.%1&id=eq.%2&revision=eq.1").arg(a.id, QString(32, QLatin1Char('3'))),
                                  QJsonObject{{QStringLiteral("name"), QStringLiteral("Late")}}, a.token, representation());
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, QByteArray("[]"));

    // Conflict bodies.
    const HttpResult duplicate = rest("POST", QStringLiteral("library_folders"),
                                      QJsonObject{{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), folder}, {QStringLiteral("name"), QStringLiteral("Again")}},
                                      a.token, representation());
    EXPECT_EQ(duplicate.status, 409);
    EXPECT_EQ(duplicate.json()[QStringLiteral("code")].toString(), QStringLiteral("23505"));
    // The keys have to be present even where the value is null; only their presence is checked
    // here.
    for (const QString& key : {QStringLiteral("message"), QStringLiteral("details"), QStringLiteral("hint")}) {
        EXPECT_TRUE(duplicate.json().object().contains(key)) << key.toStdString();
    }
    // No folder of nines exists for this account, so the document points at nothing. That too is a
    // 409, and the code, 23503 against 23505, is what tells a missing parent from a duplicate.
    const HttpResult dangling = rest("POST", QStringLiteral("library_documents"),
                                     QJsonObject{{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), QString(64, QLatin1Char('e'))},
                                                 {QStringLiteral("folder_id"), QString(32, QLatin1Char('9'))}, {QStringLiteral("name"), QStringLiteral("x.pdf")},
                                                 {QStringLiteral("size_bytes"), 1}, {QStringLiteral("imported_at"), QStringLiteral("2026-01-01T00:00:00Z")}},
                                     a.token);
    EXPECT_EQ(dangling.status, 409);
    EXPECT_EQ(dangling.json()[QStringLiteral("code")].toString(), QStringLiteral("23503"));

    // Numbers stay numbers, booleans booleans, envelopes an array, times ISO-8601 with offset.
    const HttpResult documentRow = rest("GET", QStringLiteral("library_documents?select=size_bytes,is_favorite,imported_at,revision&") + ownerFilter,
                                        QJsonValue::Undefined, a.token);
    EXPECT_EQ(documentRow.json()[0][QStringLiteral("size_bytes")], QJsonValue(10));
    EXPECT_EQ(documentRow.json()[0][QStringLiteral("is_favorite")], QJsonValue(false));
    // Sent with "Z" and read back with "+00:00". All six decimals survive, which a timestamp cut
    // to milliseconds would not show.
    EXPECT_EQ(documentRow.json()[0][QStringLiteral("imported_at")].toString(), QStringLiteral("2026-01-02T03:04:05.123456+00:00"));
    EXPECT_TRUE(rest("GET", QStringLiteral("account_vaults?select=envelopes&") + ownerFilter, QJsonValue::Undefined, a.token)
                    .json()[0][QStringLiteral("envelopes")]
                    .isArray());

    // "At most one row": one row is an object, two are refused.
    const QList<QPair<QByteArray, QByteArray>> single{{"Accept", "application/vnd.pgrst.object+json"}};
    // The filter names one id, so the answer is the bare object and "id" is read directly, without
    // the [0] used elsewhere.
    const HttpResult one = rest("GET", QStringLiteral("library_folders?select=id&id=eq.") + folder, QJsonValue::Undefined, a.token, single);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.json()[QStringLiteral("id")].toString(), folder);
    // The account has two live folders, the seeded one and the one inserted above. The limit of 2
    // lets both through, so the refusal comes from the Accept header and not from a missing row.
    const HttpResult two = rest("GET", QStringLiteral("library_folders?select=id&limit=2&") + ownerFilter, QJsonValue::Undefined, a.token, single);
    EXPECT_EQ(two.status, 406);
    EXPECT_EQ(two.json()[QStringLiteral("code")].toString(), QStringLiteral("PGRST116"));

    // A timestamp filter whose "+" arrives percent-encoded.
    const HttpResult since = rest("GET", QStringLiteral("library_documents?select=id&imported_at=gt.2026-01-02T03:04:05%2B00:00&") + ownerFilter,
                                  QJsonValue::Undefined, a.token);
    EXPECT_EQ(since.json().array().size(), 1) << since.body.toStdString();
    // With the offset applied the limit is 03:00 UTC and the document at 03:04:05 is later. If the
    // offset were ignored, 04:00 would be the limit and nothing would match.
    const HttpResult after = rest("GET", QStringLiteral("library_documents?select=id&imported_at=gt.2026-01-02T04:00:00%2B01:00&") + ownerFilter,
                                  QJsonValue::Undefined, a.token);
    EXPECT_EQ(after.json().array().size(), 1) << "04:00+01:00 is 03:00 UTC";
    // is.null and eq.null differ: the second compares with the text "null".
    EXPECT_EQ(rest("GET", QStringLiteral("library_folders?select=id&parent_id=is.null&") + ownerFilter, QJsonValue::Undefined, a.token).json().array().size(), 2);
    EXPECT_EQ(rest("GET", QStringLiteral("library_folders?select=id&parent_id=eq.null&") + ownerFilter, QJsonValue::Undefined, a.token).json().array().size(), 0);
    // Checks that "not." turns the test round: no folder has been deleted in this test, so the
    // negated form finds none, where plain is.null would find both.
    EXPECT_EQ(rest("GET", QStringLiteral("library_folders?select=id&deleted_at=not.is.null&") + ownerFilter, QJsonValue::Undefined, a.token).json().array().size(), 0);

    // Procedures: a stale version fails with P0001, the current one raises it, void answers 204.
    const QJsonObject rotation{{QStringLiteral("p_vault_id"), vault}, {QStringLiteral("p_expected_version"), 1},
                               {QStringLiteral("p_envelopes"), envelopes({1, 2})}, {QStringLiteral("p_rotation_secret"), zeroSecret}};
    EXPECT_EQ(rest("POST", QStringLiteral("rpc/rotate_account_vault_envelopes"), rotation, a.token).status, 204);
    const HttpResult staleRotation = rest("POST", QStringLiteral("rpc/rotate_account_vault_envelopes"), rotation, a.token);
    EXPECT_EQ(staleRotation.status, 400);
    EXPECT_EQ(staleRotation.json()[QStringLiteral("code")].toString(), QStringLiteral("P0001"));
    const HttpResult available = rest("POST", QStringLiteral("rpc/account_vault_pin_change_available"), QJsonObject{}, a.token);
    EXPECT_EQ(available.status, 200);
    // A procedure that returns one value answers with bare JSON, not with an object or an array.
    // trimmed() allows for white space around it.
    EXPECT_EQ(available.body.trimmed(), QByteArray("true"));
}

TEST_F(Rest, PagesOfTwoHundredGiveTheSameSequenceAsOneQuery)
{
    const Account a = account(QStringLiteral("rest-pages"));
    // Written with SQL directly, which spares 450 requests. Each id is the hash of its number, so
    // the order by id has nothing to do with the order of insertion, and rows returned unsorted
    // would be noticed.
    server->sql(QStringLiteral("insert into library_documents (owner_id, id, name, size_bytes, imported_at)"
                               " select ?::uuid, encode(sha256(n::text::bytea), 'hex'), 'd' || n || '.pdf', n, now()"
                               " from generate_series(1, 450) n"),
                {a.id});
    // The id is unique within the owner, so this order leaves no ties. With ties, two queries
    // could arrange equal rows differently, and a page could repeat or miss one.
    const QString base = QStringLiteral("library_documents?select=id&owner_id=eq.%1&order=id.desc.nullslast").arg(a.id);
    const QJsonArray whole = rest("GET", base, QJsonValue::Undefined, a.token).json().array();
    // Makes sure the single query is itself complete before it serves as the measure; 450 rows
    // must come back when no limit is given.
    ASSERT_EQ(whole.size(), 450);
    QJsonArray paged;
    // Offsets 0, 200 and 400 give pages of 200, 200 and 50.
    for (int offset = 0;; offset += 200) {
        const QJsonArray page = rest("GET", base + QStringLiteral("&limit=200&offset=%1").arg(offset), QJsonValue::Undefined, a.token).json().array();
        for (const QJsonValue& row : page) {
            paged.append(row);
        }
        // A short page is the last one. If the total were an exact multiple of 200, one more
        // request would return an empty page and stop the loop. An error answer ends it as well,
        // because its array is empty.
        if (page.size() < 200) {
            break;
        }
    }
    // Compares order as well as content, so a row repeated or lost at a page's edge fails here.
    EXPECT_EQ(paged, whole);
    // The comparison above would also pass if both queries sorted the wrong way; this shows that
    // the order really is descending.
    EXPECT_GT(whole.first()[QStringLiteral("id")].toString(), whole.last()[QStringLiteral("id")].toString());
}

TEST_F(Rest, OptionalPartsMissingAnswerAsThePlatformDoes)
{
    const Account a = account(QStringLiteral("rest-missing"));
    // Both parts are switched off for A's email alone, which the requests of the second account
    // below depend on.
    server->setSchemaPart(QStringLiteral("copies"), false, a.email);
    server->setSchemaPart(QStringLiteral("pin-change"), false, a.email);
    const HttpResult copies = rest("GET", QStringLiteral("library_document_copies?select=id"), QJsonValue::Undefined, a.token);
    EXPECT_EQ(copies.status, 404);
    EXPECT_EQ(copies.json()[QStringLiteral("code")].toString(), QStringLiteral("PGRST205"));
    // The missing table can be reported with either of two codes. This switch picks the second,
    // and the same request as above then gives 42P01 instead of PGRST205.
    server->setSwitches({{QStringLiteral("copies_missing_form"), QStringLiteral("42P01")}}, a.email);
    EXPECT_EQ(rest("GET", QStringLiteral("library_document_copies?select=id"), QJsonValue::Undefined, a.token).json()[QStringLiteral("code")].toString(),
              QStringLiteral("42P01"));
    // A missing procedure has a code of its own, PGRST202, so a client can tell it from a missing
    // table although both are 404.
    const HttpResult procedure = rest("POST", QStringLiteral("rpc/account_vault_pin_change_available"), QJsonObject{}, a.token);
    EXPECT_EQ(procedure.status, 404);
    EXPECT_EQ(procedure.json()[QStringLiteral("code")].toString(), QStringLiteral("PGRST202"));
    // Other accounts still see both.
    const Account b = account(QStringLiteral("rest-present"));
    EXPECT_EQ(rest("GET", QStringLiteral("library_document_copies?select=id"), QJsonValue::Undefined, b.token).status, 200);
    EXPECT_EQ(rest("POST", QStringLiteral("rpc/account_vault_pin_change_available"), QJsonObject{}, b.token).status, 200);
    server->resetSwitches(a.email);
}

TEST_F(Rest, RequestTextStaysData)
{
    const Account a = account(QStringLiteral("rest-injection"));
    // Quotes, a statement separator, SQL comments, a condition that is true for any row, and text
    // outside Latin-1. Each is a valid document name and has to come back unchanged.
    const QStringList hostile = {QStringLiteral("O'Brien \"quoted\".pdf"), QStringLiteral("a; drop table library_folders; --.pdf"),
                                 QStringLiteral("/* comment */ (x) or 1=1.pdf"), QStringLiteral("Ñandú 日本語 ☃.pdf")};
    int n = 0;
    for (const QString& name : hostile) {
        // The counter gives the four documents the ids 1 to 4, as 64 hex digits padded with zeros,
        // so none of the inserts meets an existing key.
        const QString id = QStringLiteral("%1").arg(++n, 64, 16, QLatin1Char('0'));
        const HttpResult stored = rest("POST", QStringLiteral("library_documents"),
                                       QJsonObject{{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), id}, {QStringLiteral("name"), name},
                                                   {QStringLiteral("size_bytes"), 1}, {QStringLiteral("imported_at"), QStringLiteral("2026-01-01T00:00:00Z")}},
                                       a.token, representation());
        ASSERT_EQ(stored.status, 201) << stored.body.toStdString();
        EXPECT_EQ(stored.json()[0][QStringLiteral("name")].toString(), name);
        // The name travels once in a JSON body and once in a URL. Encoding it keeps characters
        // such as ";" and "=" inside the filter's value instead of letting them divide the query.
        const QString filter = QStringLiteral("library_documents?select=name&name=eq.") + QString::fromLatin1(QUrl::toPercentEncoding(name));
        const HttpResult found = rest("GET", filter, QJsonValue::Undefined, a.token);
        // Exactly one match also shows that the text is compared and not run: when the "1=1" name
        // is looked up, three documents are stored, and a condition true for every row would
        // return them all.
        ASSERT_EQ(found.json().array().size(), 1) << name.toStdString() << found.body.toStdString();
        EXPECT_EQ(found.json()[0][QStringLiteral("name")].toString(), name);
    }
    struct Refused {
        QString path;
        int status;
        QString code;
    };
    // %3B is ";", %20 a space, %22 a double quote and %3D "=". Each text is taken whole as a name
    // or a value: an unknown column gives 42703, an unknown table PGRST205, an unknown procedure
    // PGRST202, a direction or limit that cannot be parsed PGRST100, and "1 or 1=1" is no number,
    // so 22P02. Even the quoted "id" is refused, since the quotes count as part of the name.
    const std::vector<Refused> refused = {
        {QStringLiteral("library_documents?select=id%3Bdrop%20table%20x"), 400, QStringLiteral("42703")},
        {QStringLiteral("library_documents?select=%22id%22"), 400, QStringLiteral("42703")},
        {QStringLiteral("library_documents?%22id%22=eq.x"), 400, QStringLiteral("42703")},
        {QStringLiteral("library_documents?order=id%3Bselect%201"), 400, QStringLiteral("42703")},
        {QStringLiteral("library_documents?order=id.desc%3Bselect%201"), 400, QStringLiteral("PGRST100")},
        {QStringLiteral("pg_catalog.pg_user?select=*"), 404, QStringLiteral("PGRST205")},
        {QStringLiteral("library_documents%3Bdrop%20table%20x"), 404, QStringLiteral("PGRST205")},
        {QStringLiteral("rpc/pg_sleep"), 404, QStringLiteral("PGRST202")},
        {QStringLiteral("rpc/account_vault_store_envelopes"), 404, QStringLiteral("PGRST202")},
        {QStringLiteral("library_documents?size_bytes=eq.1%20or%201%3D1"), 400, QStringLiteral("22P02")},
        {QStringLiteral("library_documents?limit=1%3Bselect"), 400, QStringLiteral("PGRST100")},
    };
    for (const Refused& r : refused) {
        // Procedures are called by POST with an empty argument object and tables are read by GET,
        // so each refusal is about the name or the text and not about the method.
        const HttpResult result = r.path.startsWith(QStringLiteral("rpc/")) ? rest("POST", r.path, QJsonObject{}, a.token)
                                                                             : rest("GET", r.path, QJsonValue::Undefined, a.token);
        EXPECT_EQ(result.status, r.status) << r.path.toStdString() << ": " << result.body.toStdString();
        EXPECT_EQ(result.json()[QStringLiteral("code")].toString(), r.code) << r.path.toStdString();
    }
    // The catalog is as it was.
    EXPECT_EQ(server->sql(QStringLiteral("select count(*) from pg_class where relname in ('library_folders', 'library_documents')"
                                         " and relnamespace = 'public'::regnamespace")).at(0)[0].toInt(),
              2);
    // The four hostile names and nothing else: none of the refused requests added or removed a
    // document.
    EXPECT_EQ(server->sql(QStringLiteral("select count(*) from library_documents where owner_id = ?::uuid"), {a.id}).at(0)[0].toInt(), 4);
}

TEST_F(Rest, FailuresCarryTheProtocolsPartsAndNothingOfTheServer)
{
    const Account a = account(QStringLiteral("rest-failures"));
    seed(a);
    // Three of the cases below try to use this id and each must fail, so it stays free from one
    // case to the next.
    const QString child = QString(32, QLatin1Char('7'));
    const QString deleted = QString(32, QLatin1Char('8'));
    // A folder is made and then marked as deleted by setting deleted_at. The row stays in the
    // table, so placing a child in it is refused by a rule of its own and not as a missing parent.
    ASSERT_EQ(rest("POST", QStringLiteral("library_folders"),
                   QJsonObject{{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), deleted}, {QStringLiteral("name"), QStringLiteral("Gone")}}, a.token)
                  .status,
              201);
    ASSERT_EQ(rest("PATCH", QStringLiteral("library_folders?id=eq.") + deleted, QJsonObject{{QStringLiteral("deleted_at"), QStringLiteral("2026-01-01T00:00:00Z")}},
                   a.token)
                  .status,
              204);
    // The seeded vault is at version 1, so expecting 9 is refused while the other arguments are in
    // order.
    const QJsonObject rotation{{QStringLiteral("p_vault_id"), vault}, {QStringLiteral("p_expected_version"), 9},
                               {QStringLiteral("p_envelopes"), envelopes({1, 2})}, {QStringLiteral("p_rotation_secret"), zeroSecret}};
    struct Failure {
        QString what;
        QByteArray method;
        QString path;
        QJsonValue body;
        int status;
        QString code;
        QString message; // empty: any
        QString details; // as PostgreSQL gives them (the row rules hide a row's values)
    };
    // The cases run in this order on the same rows. The duplicate key case needs the first one to
    // have failed: had the folder's id been changed, its old id would be free and the insert would
    // succeed.
    const std::vector<Failure> failures = {
        {QStringLiteral("a trigger's refusal"), "PATCH", QStringLiteral("library_folders?id=eq.") + folder,
         QJsonObject{{QStringLiteral("id"), child}}, 400, QStringLiteral("P0001"),
         QStringLiteral("The owner and the id of a library row never change."), {}},
        {QStringLiteral("a child of a deleted folder"), "POST", QStringLiteral("library_folders"),
         QJsonObject{{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), child}, {QStringLiteral("parent_id"), deleted},
                     {QStringLiteral("name"), QStringLiteral("Late")}},
         400, QStringLiteral("P0001"), QStringLiteral("A live folder or document cannot be placed in a deleted folder."), {}},
        {QStringLiteral("a procedure's refusal"), "POST", QStringLiteral("rpc/rotate_account_vault_envelopes"), rotation, 400, QStringLiteral("P0001"), {}, {}},
        {QStringLiteral("a duplicate key"), "POST", QStringLiteral("library_folders"),
         QJsonObject{{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), folder}, {QStringLiteral("name"), QStringLiteral("Again")}}, 409,
         QStringLiteral("23505"), QStringLiteral("duplicate key value violates unique constraint \"library_folders_pkey\""), {}},
        {QStringLiteral("a check"), "POST", QStringLiteral("library_folders"),
         QJsonObject{{QStringLiteral("owner_id"), a.id}, {QStringLiteral("id"), child}, {QStringLiteral("name"), QStringLiteral(" ")}}, 400,
         QStringLiteral("23514"), QStringLiteral("new row for relation \"library_folders\" violates check constraint \"library_folders_name_format\""), {}},
        {QStringLiteral("a filter value of the wrong type"), "GET", QStringLiteral("library_documents?size_bytes=eq.abc"), QJsonValue::Undefined, 400,
         QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type bigint: \"abc\""), {}},
        {QStringLiteral("a filter value that is not JSON"), "GET", QStringLiteral("account_vaults?envelopes=eq.x"), QJsonValue::Undefined, 400,
         QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type json"), QStringLiteral("Token \"x\" is invalid.")},
    };
    for (const Failure& f : failures) {
        // Sent without asking for the representation, because a failure's body is the error object
        // either way.
        const HttpResult result = rest(f.method, f.path, f.body, a.token);
        const std::string where = f.what.toStdString() + ": " + result.body.toStdString();
        EXPECT_EQ(result.status, f.status) << where;
        const QJsonObject body = result.json().object();
        EXPECT_EQ(body.value(QStringLiteral("code")).toString(), f.code) << where;
        if (!f.message.isEmpty()) {
            EXPECT_EQ(body.value(QStringLiteral("message")).toString(), f.message) << where;
        }
        // Compared in every case. A null or absent value reads as an empty string, so an empty
        // expectation means that no details were given.
        EXPECT_EQ(body.value(QStringLiteral("details")).toString(), f.details) << where;
        // Stricter than the details check: a key that is absent is undefined and not null, so the
        // hint has to be present and null.
        EXPECT_TRUE(body.value(QStringLiteral("hint")).isNull()) << where;
        // Pieces of the database's own error report and of the server's inner SQL. The code may
        // stand in its own field, so "P0001" is looked for only in brackets, as it would appear
        // inside a message.
        for (const char* leak : {"CONTEXT", "PL/pgSQL", "LINE ", "QUERY", "(P0001)", "_rows", "json_populate"}) {
            EXPECT_FALSE(result.body.contains(leak)) << leak << " in " << where;
        }
    }

    // A procedure's body that is not one JSON object is refused, never read as "no arguments".
    for (const QByteArray& body : {QByteArray("{\"p_vault_id\":"), QByteArray("[]"), QByteArray("nonsense")}) {
        const HttpResult result = client->request("POST", server->origin() + QStringLiteral("/rest/v1/rpc/account_vault_pin_change_available"),
                                                  {{"apikey", server->publishableKey().toLatin1()},
                                                   {"Authorization", "Bearer " + a.token},
                                                   {"Content-Type", "application/json"}},
                                                  body);
        EXPECT_EQ(result.status, 400) << body.constData();
        EXPECT_EQ(result.json()[QStringLiteral("code")].toString(), QStringLiteral("PGRST102")) << body.constData();
    }
}

} // namespace
