// Guards that rows, procedures, objects and channels look through the official client as the C++
// tests above expect them: the same outcome per step.
#include "devserver_fixture.h"

#include "support/crosscheck.h"

#include <QJsonArray>

using namespace backend::testing;

namespace {

// Each test names a script and the outcomes it expects. run creates the accounts, runs the script
// and compares the steps in order; the test then uses step to look at details of single steps that
// a plain outcome does not show.
class DataCrossCheck : public DevServerTest {
protected:
    // Runs the scenario for two fresh accounts; fails when the outcomes differ from `expected`.
    std::optional<QJsonArray> run(const QString& script, const QList<QPair<QString, QString>>& expected)
    {
        const QString password = QStringLiteral("derived-password-of-forty-seven-characters-0008");
        const QString a = DevServerControl::uniqueEmail(QStringLiteral("js-a"));
        const QString b = DevServerControl::uniqueEmail(QStringLiteral("js-b"));
        confirmedUser(a, password);
        confirmedUser(b, password);
        QString reason;
        const auto steps = runCrossCheck(*server, script,
                                         {{QStringLiteral("VELMORA_EMAIL_A"), a}, {QStringLiteral("VELMORA_EMAIL_B"), b},
                                          {QStringLiteral("VELMORA_PASSWORD"), password}},
                                         &reason);
        // No value means the script could not be run, which is different from a wrong outcome. The
        // caller has to do the skipping, since GTEST_SKIP returns without a value and cannot be
        // used in a function that returns one.
        if (!steps) {
            return std::nullopt;
        }
        EXPECT_EQ(steps->size(), expected.size()) << QJsonDocument(*steps).toJson().toStdString();
        // The smaller size keeps the index inside both lists when a script stops early: with 17
        // steps against 18 expected, 17 are compared and the size check above reports the rest.
        // Steps are matched by position, so a missing one in the middle makes the later ones fail
        // too.
        for (qsizetype i = 0; i < std::min(steps->size(), expected.size()); ++i) {
            EXPECT_EQ((*steps)[i][QStringLiteral("step")].toString(), expected[i].first);
            EXPECT_EQ((*steps)[i][QStringLiteral("outcome")].toString(), expected[i].second)
                << expected[i].first.toStdString() << ": " << QJsonDocument((*steps)[i].toObject()).toJson().toStdString();
        }
        // The steps are returned even after mismatches, so the caller's detailed checks still run
        // and add to the report.
        return steps;
    }

    // Gives the first step with this name, or an empty object if there is none.
    static QJsonObject step(const QJsonArray& steps, const QString& name)
    {
        for (const QJsonValue& value : steps) {
            if (value[QStringLiteral("step")].toString() == name) {
                return value.toObject();
            }
        }
        return {};
    }
};

TEST_F(DataCrossCheck, RowsAndProceduresThroughTheOfficialClient)
{
    // The order must be that of the script. An outcome is "ok" or the code of the error: 23505 is
    // the database's unique violation, 42501 a refused privilege and P0001 an exception raised by
    // a procedure, while the PGRST codes come from the REST layer for an unknown function or
    // table.
    const auto steps = run(QStringLiteral("rest_scenario.js"), {
        {QStringLiteral("insert_folder"), QStringLiteral("ok")},
        {QStringLiteral("insert_duplicate"), QStringLiteral("23505")},
        {QStringLiteral("update_folder"), QStringLiteral("ok")},
        {QStringLiteral("update_stale"), QStringLiteral("ok")},
        {QStringLiteral("list_folders"), QStringLiteral("ok")},
        {QStringLiteral("other_user_reads"), QStringLiteral("ok")},
        {QStringLiteral("other_user_inserts"), QStringLiteral("42501")},
        {QStringLiteral("other_user_updates"), QStringLiteral("ok")},
        {QStringLiteral("insert_vault"), QStringLiteral("ok")},
        {QStringLiteral("load_vault"), QStringLiteral("ok")},
        {QStringLiteral("other_user_rotates"), QStringLiteral("P0001")},
        {QStringLiteral("rotate"), QStringLiteral("ok")},
        {QStringLiteral("rotate_stale"), QStringLiteral("P0001")},
        {QStringLiteral("pin_change_available"), QStringLiteral("ok")},
        {QStringLiteral("missing_function"), QStringLiteral("PGRST202")},
        {QStringLiteral("single"), QStringLiteral("ok")},
        {QStringLiteral("maybe_single_none"), QStringLiteral("ok")},
        {QStringLiteral("missing_table"), QStringLiteral("PGRST205")},
    });
    // This has to come before the checks below, which dereference steps.
    if (!steps) {
        GTEST_SKIP() << "Node.js or the official client is not installed";
    }
    // Revision 1 after the insert and 2 after the update show that the duplicate insert between
    // them did not touch the row.
    EXPECT_EQ(step(*steps, QStringLiteral("insert_folder"))[QStringLiteral("revision")], QJsonValue(1));
    EXPECT_EQ(step(*steps, QStringLiteral("update_folder"))[QStringLiteral("revision")], QJsonValue(2));
    // A stale update is no error: its outcome is "ok" and only the null row shows that nothing was
    // changed. A client that looks at the error alone would take it for a success.
    EXPECT_TRUE(step(*steps, QStringLiteral("update_stale"))[QStringLiteral("row")].isNull());
    EXPECT_EQ(step(*steps, QStringLiteral("list_folders"))[QStringLiteral("count")], QJsonValue(1));
    // The other user's reads and updates succeed with zero rows, while the insert is refused with
    // 42501. Rows that are hidden just do not match, but a new row that breaks the rules raises an
    // error.
    EXPECT_EQ(step(*steps, QStringLiteral("other_user_reads"))[QStringLiteral("count")], QJsonValue(0));
    EXPECT_EQ(step(*steps, QStringLiteral("other_user_updates"))[QStringLiteral("count")], QJsonValue(0));
    // The vault is loaded before the rotate step, so it still has its first version.
    EXPECT_EQ(step(*steps, QStringLiteral("load_vault"))[QStringLiteral("version")], QJsonValue(1));
    EXPECT_EQ(step(*steps, QStringLiteral("pin_change_available"))[QStringLiteral("value")], QJsonValue(true));
    EXPECT_EQ(step(*steps, QStringLiteral("single"))[QStringLiteral("id")].toString(), QStringLiteral("f0000000000000000000000000000001"));
    EXPECT_TRUE(step(*steps, QStringLiteral("maybe_single_none"))[QStringLiteral("row")].isNull());
}

TEST_F(DataCrossCheck, ObjectsAndChannelsThroughTheOfficialClient)
{
    // A refused storage call has only the general StorageApiError as its outcome, and a refused
    // join only CHANNEL_ERROR. The checks below read further fields to make sure that the reason
    // is the expected one.
    const auto steps = run(QStringLiteral("storage_realtime_scenario.js"), {
        {QStringLiteral("upload"), QStringLiteral("ok")},
        {QStringLiteral("upload_duplicate"), QStringLiteral("StorageApiError")},
        {QStringLiteral("info"), QStringLiteral("ok")},
        {QStringLiteral("list"), QStringLiteral("ok")},
        {QStringLiteral("download"), QStringLiteral("ok")},
        {QStringLiteral("upload_other_folder"), QStringLiteral("StorageApiError")},
        {QStringLiteral("join_other_user"), QStringLiteral("CHANNEL_ERROR")},
        {QStringLiteral("join_own"), QStringLiteral("ok")},
        {QStringLiteral("broadcast"), QStringLiteral("ok")},
        {QStringLiteral("send_over_http"), QStringLiteral("ok")},
    });
    if (!steps) {
        GTEST_SKIP() << "Node.js or the official client is not installed";
    }
    // The status is compared as text, and 409 marks the conflict with the object that already
    // exists.
    EXPECT_EQ(step(*steps, QStringLiteral("upload_duplicate"))[QStringLiteral("status_code")].toString(), QStringLiteral("409"));
    EXPECT_EQ(step(*steps, QStringLiteral("info"))[QStringLiteral("size")], QJsonValue(19));
    EXPECT_EQ(step(*steps, QStringLiteral("list"))[QStringLiteral("size")], QJsonValue(19));
    // The listing runs after the refused duplicate, so a single name shows that the duplicate left
    // no second object.
    EXPECT_EQ(step(*steps, QStringLiteral("list"))[QStringLiteral("names")].toArray().size(), 1);
    EXPECT_TRUE(step(*steps, QStringLiteral("download"))[QStringLiteral("same")].toBool());
    EXPECT_TRUE(step(*steps, QStringLiteral("join_other_user"))[QStringLiteral("unauthorized")].toBool());
    // The message reaches the receiver once and is not echoed to the sender.
    EXPECT_EQ(step(*steps, QStringLiteral("broadcast"))[QStringLiteral("receiver")], QJsonValue(1));
    EXPECT_EQ(step(*steps, QStringLiteral("broadcast"))[QStringLiteral("sender")], QJsonValue(0));
    EXPECT_EQ(step(*steps, QStringLiteral("send_over_http"))[QStringLiteral("receiver")], QJsonValue(2));
}

} // namespace
