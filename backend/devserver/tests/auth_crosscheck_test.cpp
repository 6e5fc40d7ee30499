// Guards that the official client (supabase-js 2.78.0, pinned by its lock file) sees the same
// results as the tests above: the same scenario through it gives the expected outcome per step.
#include "devserver_fixture.h"

#include "support/crosscheck.h"

#include <QJsonArray>

using namespace backend::testing;

namespace {

using AuthCrossCheck = DevServerTest;

// Runs the scenario once, then checks the report in two passes: the order and outcome of the
// steps, and after that the extra fields that some steps carry.
TEST_F(AuthCrossCheck, TheOfficialClientSeesTheSameOutcomes)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("js"));
    QString reason;
    const auto steps = runCrossCheck(*server, QStringLiteral("auth_scenario.js"),
                                     {{QStringLiteral("VELMORA_EMAIL"), email},
                                      {QStringLiteral("VELMORA_PASSWORD"), QStringLiteral("derived-password-of-forty-seven-characters-0002")}},
                                     &reason);
    // Without a report the test is skipped with the given reason instead of failing.
    if (!steps) {
        GTEST_SKIP() << reason.toStdString();
    }
    // The order counts, since steps build on each other: the same refresh token is accepted when
    // reused at once, refused later, and after that refusal the session's tokens are gone. A
    // second sign-up and a recovery for an unknown address both report "ok".
    const QList<QPair<QString, QString>> expected = {
        {QStringLiteral("sign_up"), QStringLiteral("ok")},
        {QStringLiteral("sign_in_unconfirmed"), QStringLiteral("email_not_confirmed")},
        {QStringLiteral("verify_signup"), QStringLiteral("ok")},
        {QStringLiteral("sign_up_again"), QStringLiteral("ok")},
        {QStringLiteral("sign_in_wrong_password"), QStringLiteral("invalid_credentials")},
        {QStringLiteral("sign_in"), QStringLiteral("ok")},
        {QStringLiteral("get_user"), QStringLiteral("ok")},
        {QStringLiteral("update_same_password"), QStringLiteral("same_password")},
        {QStringLiteral("update_weak_password"), QStringLiteral("weak_password")},
        {QStringLiteral("refresh"), QStringLiteral("ok")},
        {QStringLiteral("refresh_reused_at_once"), QStringLiteral("ok")},
        {QStringLiteral("refresh_reused"), QStringLiteral("refresh_token_already_used")},
        {QStringLiteral("refresh_after_reuse"), QStringLiteral("refresh_token_not_found")},
        {QStringLiteral("recover"), QStringLiteral("ok")},
        {QStringLiteral("verify_recovery"), QStringLiteral("ok")},
        {QStringLiteral("update_password"), QStringLiteral("ok")},
        {QStringLiteral("sign_in_new_password"), QStringLiteral("ok")},
        {QStringLiteral("verify_wrong_code"), QStringLiteral("otp_expired")},
        {QStringLiteral("sign_out"), QStringLiteral("ok")},
        // The client turns session_not_found into its missing-session error.
        {QStringLiteral("get_user_after_sign_out"), QStringLiteral("AuthSessionMissingError")},
        {QStringLiteral("recover_unknown_address"), QStringLiteral("ok")},
    };
    // A fatal check, because the loop below reads the report by index. The whole report is printed
    // to show which step is missing or extra.
    ASSERT_EQ(steps->size(), expected.size()) << QJsonDocument(*steps).toJson().toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QJsonObject step = steps->at(i).toObject();
        EXPECT_EQ(step.value(QStringLiteral("step")).toString(), expected[i].first);
        EXPECT_EQ(step.value(QStringLiteral("outcome")).toString(), expected[i].second) << expected[i].first.toStdString();
    }
    // Finds the first step of that name. An unknown name gives an empty object, so the checks
    // below fall back to their default values.
    const auto step = [&steps](const QString& name) {
        for (const QJsonValue& value : *steps) {
            if (value[QStringLiteral("step")].toString() == name) {
                return value.toObject();
            }
        }
        return QJsonObject();
    };
    // The default is the opposite of what is expected: toBool(true) under EXPECT_FALSE and plain
    // toBool() under EXPECT_TRUE. A missing field therefore fails the check instead of passing
    // unnoticed.
    EXPECT_FALSE(step(QStringLiteral("sign_up")).value(QStringLiteral("session")).toBool(true));
    EXPECT_TRUE(step(QStringLiteral("verify_signup")).value(QStringLiteral("same_user")).toBool());
    // Signing up again with a registered address must return something shaped like a user, but not
    // the existing account.
    EXPECT_TRUE(step(QStringLiteral("sign_up_again")).value(QStringLiteral("looks_like_user")).toBool());
    EXPECT_FALSE(step(QStringLiteral("sign_up_again")).value(QStringLiteral("same_user")).toBool(true));
    EXPECT_EQ(step(QStringLiteral("get_user")).value(QStringLiteral("display_name")).toString(), QStringLiteral("Ana"));
    // A refresh has to hand out a new refresh token, which the reuse steps above depend on.
    EXPECT_TRUE(step(QStringLiteral("refresh")).value(QStringLiteral("rotated")).toBool());
    EXPECT_TRUE(step(QStringLiteral("verify_recovery")).value(QStringLiteral("eight_digits")).toBool());
}

} // namespace
