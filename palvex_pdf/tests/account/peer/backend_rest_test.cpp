// Guards the backend client's database interface against the devserver: rows go in and come back
// with their number kinds and times, filters with reserved characters ("+", "&", ",") match
// exactly, "at most one" refuses two, and each refusal carries the database's own code.
#include "account/peer/backend_fixture.h"
#include "palvex_pdf/account/platform/backend/backend_database_error.h"

namespace app {
namespace {

using testing::BackendTest;
using testing::failureOfTask;
using testing::run;

// Drives the owner's REST client against a running server, with one test for calls that succeed
// and one for calls that are refused. SetUp signs the owner in and keeps the user id, which the
// rows and owner filters then carry. Tests unwrap a task with run when its result matters, and
// with failureOfTask when the thrown BackendDatabaseError is what they check. Steps within a test
// build on each other: later lookups, the page and the update need the three folders inserted
// first, and the refusals need the vault row.
class BackendRestTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // A skip raised in the base SetUp returns from that function alone, so this one has to
        // stop as well or it would sign in for a skipped test.
        if (IsSkipped()) {
            return;
        }
        signInOwner(QStringLiteral("rest"));
        // Dereferenced without a check, so it has to come after the sign-in.
        ownerId = *owner->auth().currentUserId();
    }

    // Leaves out revision, so the 1 that the first test reads back is set on the database's side.
    // parent_id goes out as an explicit null and must come back as null.
    OrderedJson folder(const char* id, const QString& name) const
    {
        return {{"owner_id", ownerId.toStdString()}, {"id", id}, {"name", name.toStdString()}, {"parent_id", nullptr}};
    }

    QString ownerId;
};

// Asked back from the first insert; revision, deleted_at and updated_at are not in the row that
// folder() sends.
const QString folderColumns = QStringLiteral("id,name,parent_id,revision,deleted_at,updated_at");

TEST_F(BackendRestTest, RowsRoundTripWithTheirKindsAndExactFilters)
{
    BackendRest& rest = owner->rest();
    // Bare, "&" would end the query parameter, so the filter would be cut off after "a+b ".
    const QString oddName = QStringLiteral("a+b & c=d, e");
    const OrderedJson inserted = run(rest.insert(QStringLiteral("library_folders"), folder("f0000000000000000000000000000001", oddName), folderColumns));
    ASSERT_EQ(inserted.size(), 1u);
    // The kind is checked separately because the JSON comparison below treats 1 and 1.0 as equal.
    EXPECT_TRUE(inserted[0]["revision"].is_number_integer());
    EXPECT_EQ(inserted[0]["revision"], 1);
    EXPECT_TRUE(inserted[0]["parent_id"].is_null());
    const std::optional<DateTime> updatedAt = backendTime(inserted[0]["updated_at"]);
    ASSERT_TRUE(updatedAt);
    // 600,000,000 microseconds are ten minutes either way: enough for clocks that differ a little,
    // but a time read one hour off by its zone would fail.
    EXPECT_LE(std::abs(updatedAt->microsecondsSinceEpoch() - DateTime::nowUtc().microsecondsSinceEpoch()), 600'000'000);
    // Two rows travel in one request as an array. No columns are asked back here, and the result
    // is not used.
    run(rest.insert(QStringLiteral("library_folders"), OrderedJson::array({folder("f0000000000000000000000000000002", QStringLiteral("ab c")),
                                                                            folder("f0000000000000000000000000000003", QStringLiteral("Third"))})));

    // "+" sent bare would read as a space and match "ab c" instead.
    const auto byName = run(rest.selectAtMostOne(BackendQuery(QStringLiteral("library_folders")).select(QStringLiteral("id,name")).eq(QStringLiteral("name"), oddName)));
    ASSERT_TRUE(byName);
    EXPECT_EQ((*byName)["id"], "f0000000000000000000000000000001");
    // No match is an empty optional, not an exception; the id ending in 9 was not inserted.
    EXPECT_FALSE(run(rest.selectAtMostOne(BackendQuery(QStringLiteral("library_folders")).eq(QStringLiteral("id"), QStringLiteral("f0000000000000000000000000000009")))));
    // All three folders carry this owner_id, so the call must throw instead of picking one of
    // them.
    const BackendDatabaseError two = failureOfTask<BackendDatabaseError>(
        rest.selectAtMostOne(BackendQuery(QStringLiteral("library_folders")).eq(QStringLiteral("owner_id"), ownerId)));
    EXPECT_EQ(two.code(), QStringLiteral("PGRST116"));

    // In descending id order the rows end in 3, 2, 1; the offset drops 3 and the limit keeps 2 and
    // 1.
    const OrderedJson page = run(rest.select(BackendQuery(QStringLiteral("library_folders"))
                                                 .select(QStringLiteral("id"))
                                                 .eq(QStringLiteral("owner_id"), ownerId)
                                                 .isNull(QStringLiteral("deleted_at"))
                                                 .order(QStringLiteral("id"), false, false)
                                                 .limit(2)
                                                 .offset(1)));
    EXPECT_EQ(page, (OrderedJson{{{"id", "f0000000000000000000000000000002"}}, {{"id", "f0000000000000000000000000000001"}}}));

    // An update matched on its revision raises it; the same update again matches nothing.
    const BackendQuery stale = BackendQuery(QStringLiteral("library_folders"))
                                   .select(QStringLiteral("id,revision,deleted_at"))
                                   .eq(QStringLiteral("owner_id"), ownerId)
                                   .eq(QStringLiteral("id"), QStringLiteral("f0000000000000000000000000000003"))
                                   .eq(QStringLiteral("revision"), std::int64_t{1});
    // The last six digits, 123456, are a fraction of a second down to the microsecond, so rounding
    // to milliseconds on the way would break the comparison below.
    const DateTime deletedAt = DateTime::fromMicrosecondsSinceEpoch(1'760'000'000'123'456, true);
    const OrderedJson updated = run(rest.update(stale, {{"deleted_at", backendTimeJson(deletedAt)}}));
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0]["revision"], 2);
    EXPECT_EQ(backendTime(updated[0]["deleted_at"])->microsecondsSinceEpoch(), deletedAt.microsecondsSinceEpoch());
    // The query still asks for revision 1 while the row is now at 2. The empty array, not an
    // error, is how a caller learns that its revision was out of date.
    EXPECT_TRUE(run(rest.update(stale, {{"name", "Late"}})).empty());

    // A procedure's scalar result arrives as a bare value, not wrapped in an array of rows.
    EXPECT_EQ(run(rest.rpc(QStringLiteral("account_vault_pin_change_available"))), true);
}

TEST_F(BackendRestTest, EachRefusalCarriesTheDatabasesCode)
{
    BackendRest& rest = owner->rest();
    const QString vault = QStringLiteral("0123456789abcdef0123456789abcdef");
    const OrderedJson envelope = {{"version", 1}, {"id", "00000000000000000000000000000001"}, {"salt", "c2FsdA=="}, {"ciphertext", "Y2lwaGVy"}};
    // The first case needs this row: its own insert for the same owner is a duplicate only because
    // this one exists. The rotation case names the same vault.
    run(rest.insert(QStringLiteral("account_vaults"),
                    {{"owner_id", ownerId.toStdString()},
                     {"vault_id", vault.toStdString()},
                     {"envelopes", OrderedJson::array({envelope})},
                     {"rotation_secret_hash", "666a2660bf549fba1c7ca75342fabb658571c3976be0e4e12ab176a0ece8383f"}}));
    // Has to come before the cases, since the one reading library_document_copies expects the
    // table to be hidden. The owner's address is passed along as the scope.
    server->setSchemaPart(QStringLiteral("copies"), false, ownerEmail);

    // Holds a callable instead of a task, so each request is made when the loop reaches its case
    // and not while the table is being built.
    struct Case {
        const char* name;
        std::function<QCoro::Task<OrderedJson>()> call;
        QString code;
    };
    const QString otherOwner = QStringLiteral("00000000-0000-4000-8000-000000000001");
    // Codes of five characters come from PostgreSQL itself, such as 23505 for a unique violation
    // and 42501 for missing privilege; those starting with PGRST come from the REST layer. Both
    // must reach code() unchanged.
    const std::vector<Case> cases = {
        {"a second row for the owner", [&] { return rest.insert(QStringLiteral("account_vaults"), {{"owner_id", ownerId.toStdString()}, {"vault_id", vault.toStdString()}, {"envelopes", OrderedJson::array({envelope})}, {"rotation_secret_hash", std::string(64, '0')}}); },
         QStringLiteral("23505")},
        {"a row for another owner", [&] { return rest.insert(QStringLiteral("library_folders"), {{"owner_id", otherOwner.toStdString()}, {"id", "f0000000000000000000000000000001"}, {"name", "x"}}); },
         QStringLiteral("42501")},
        {"a rotation from a stale version",
         [&] {
             return rest.rpc(QStringLiteral("rotate_account_vault_envelopes"),
                             {{"p_vault_id", vault.toStdString()}, {"p_expected_version", 7}, {"p_envelopes", OrderedJson::array({envelope})}, {"p_rotation_secret", std::string(64, '0')}});
         },
         QStringLiteral("P0001")},
        {"the optional table hidden", [&] { return rest.select(BackendQuery(QStringLiteral("library_document_copies")).select(QStringLiteral("id"))); },
         QStringLiteral("PGRST205")},
        {"a procedure that does not exist", [&] { return rest.rpc(QStringLiteral("no_such_function")); }, QStringLiteral("PGRST202")},
    };
    for (const Case& c : cases) {
        const BackendDatabaseError error = failureOfTask<BackendDatabaseError>(c.call());
        EXPECT_EQ(error.code(), c.code) << c.name;
        EXPECT_FALSE(error.message().isEmpty()) << c.name;
        // The code is compared exactly, the HTTP status only as an error of 400 or above.
        EXPECT_GE(error.status(), 400) << c.name;
    }
    // The missing procedure explains itself in the details.
    EXPECT_FALSE(failureOfTask<BackendDatabaseError>(rest.rpc(QStringLiteral("no_such_function"))).details().isEmpty());
}

} // namespace
} // namespace app
