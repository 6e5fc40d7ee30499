// Guards the sign-in service's error answers the client maps to its own codes: every row is one
// request with its status and code, in the versioned form ("code") and the older one
// ("error_code").
#include "devserver_fixture.h"

using namespace backend::testing;

namespace {

// Declared ahead because Row's function takes an AuthErrors, while AuthErrors::send takes a Row.
class AuthErrors;

// One failure to provoke, with the answer it must give. An empty code means that the answer is
// expected to carry none.
struct Row {
    QString what;
    int status;
    QString code;
    // Prepares the case for a fresh account and sends the request.
    std::function<HttpResult(AuthErrors&, DevServerControl&, const QString& email, bool versioned)> send;
};

// Shared by the accounts of the table, so a wrong password is this one plus a letter and an
// unchanged one is this one sent again.
const QString password = QStringLiteral("correct horse battery staple 47 characters long");

// The functions in rows() are not members of the fixture, so the using lines publish the helpers
// they call.
class AuthErrors : public DevServerTest {
public:
    HttpResult send(const Row& row, bool versioned)
    {
        // Each call gets its own address, so the versioned and the older run of a row do not meet
        // each other's account, sessions or switches.
        const QString email = DevServerControl::uniqueEmail(QStringLiteral("errors"));
        HttpResult result = row.send(*this, *server, email, versioned);
        // Switches are set for one address and cleared for it here, after the answer is in. EXPECT
        // failures inside a row do not return early, so this still runs after them.
        server->resetSwitches(email);
        return result;
    }
    using DevServerTest::call;
    using DevServerTest::confirmedUser;
    using DevServerTest::signIn;
};

QJsonObject credentials(const QString& email, const QString& secret)
{
    return {{QStringLiteral("email"), email}, {QStringLiteral("password"), secret}};
}

// The functions capture by value because they run after this function has returned, when the path
// strings above no longer exist.
std::vector<Row> rows()
{
    const QString signup = QStringLiteral("/auth/v1/signup");
    const QString passwordGrant = QStringLiteral("/auth/v1/token?grant_type=password");
    const QString refreshGrant = QStringLiteral("/auth/v1/token?grant_type=refresh_token");
    return {
        {QStringLiteral("sign-up of a registered address with confirmations off"), 422, QStringLiteral("user_already_exists"),
         [=](AuthErrors& t, DevServerControl& s, const QString& email, bool v) {
             t.confirmedUser(email, password);
             // With confirmations on, a repeated sign-up succeeds without saying that the address
             // is taken. The switch turns them off, which brings out the explicit error.
             s.setSwitches({{QStringLiteral("auto_confirm"), true}}, email);
             return t.call("POST", signup, credentials(email, password), {}, v);
         }},
        {QStringLiteral("e-mail change to a taken address"), 422, QStringLiteral("email_exists"),
         [=](AuthErrors& t, DevServerControl&, const QString& email, bool v) {
             // Two accounts are needed: the first holds the address, and the second signs in and
             // asks for it.
             const QString other = DevServerControl::uniqueEmail(QStringLiteral("taken"));
             t.confirmedUser(other, password);
             t.confirmedUser(email, password);
             const QByteArray token = t.signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
             return t.call("PUT", QStringLiteral("/auth/v1/user"), {{QStringLiteral("email"), other}}, token, v);
         }},
        {QStringLiteral("weak password"), 422, QStringLiteral("weak_password"),
         [=](AuthErrors& t, DevServerControl&, const QString& email, bool v) {
             return t.call("POST", signup, credentials(email, QStringLiteral("12345")), {}, v);
         }},
        {QStringLiteral("e-mail rate limit"), 429, QStringLiteral("over_email_send_rate_limit"),
         [=](AuthErrors& t, DevServerControl& s, const QString& email, bool v) {
             // No account is prepared: the limit has to answer before it matters whether the
             // address is known.
             s.setSwitches({{QStringLiteral("rate_limit"), QStringLiteral("email")}}, email);
             return t.call("POST", QStringLiteral("/auth/v1/recover"), {{QStringLiteral("email"), email}}, {}, v);
         }},
        {QStringLiteral("request rate limit"), 429, QStringLiteral("over_request_rate_limit"),
         [=](AuthErrors& t, DevServerControl& s, const QString& email, bool v) {
             // The account does not exist, so an answer of invalid_credentials instead of 429
             // would show that the limit was checked too late.
             s.setSwitches({{QStringLiteral("rate_limit"), QStringLiteral("request")}}, email);
             return t.call("POST", passwordGrant, credentials(email, password), {}, v);
         }},
        {QStringLiteral("wrong password"), 400, QStringLiteral("invalid_credentials"),
         [=](AuthErrors& t, DevServerControl&, const QString& email, bool v) {
             t.confirmedUser(email, password);
             return t.call("POST", passwordGrant, credentials(email, password + QLatin1Char('x')), {}, v);
         }},
        {QStringLiteral("unknown address"), 400, QStringLiteral("invalid_credentials"),
         [=](AuthErrors& t, DevServerControl&, const QString& email, bool v) {
             // No account is created. The expected code equals that of a wrong password, so the
             // answer does not tell whether an address is registered.
             return t.call("POST", passwordGrant, credentials(email, password), {}, v);
         }},
        {QStringLiteral("unconfirmed address"), 400, QStringLiteral("email_not_confirmed"),
         [=](AuthErrors& t, DevServerControl& s, const QString& email, bool v) {
             // The last argument leaves the address unconfirmed. The password is right, so the
             // missing confirmation is the one reason left for a refusal.
             s.createUser(email, password, false);
             return t.call("POST", passwordGrant, credentials(email, password), {}, v);
         }},
        {QStringLiteral("unknown refresh token"), 400, QStringLiteral("refresh_token_not_found"),
         [=](AuthErrors& t, DevServerControl&, const QString&, bool v) {
             return t.call("POST", refreshGrant, {{QStringLiteral("refresh_token"), QStringLiteral("not-a-token")}}, {}, v);
         }},
        {QStringLiteral("refresh token used again after the grace"), 400, QStringLiteral("refresh_token_already_used"),
         [=](AuthErrors& t, DevServerControl& s, const QString& email, bool v) {
             t.confirmedUser(email, password);
             // Keeps the first refresh token. The next call exchanges it successfully, and the
             // final call sends this same old token again.
             const QJsonObject token{{QStringLiteral("refresh_token"), t.signIn(email, password).value(QStringLiteral("refresh_token"))}};
             EXPECT_EQ(t.call("POST", refreshGrant, token, {}, v).status, 200);
             // Moves the exchange into the past. Without this step the second use would fall
             // within the grace period and succeed.
             rotatedLongAgo(s, email);
             return t.call("POST", refreshGrant, token, {}, v);
         }},
        {QStringLiteral("revoked session"), 403, QStringLiteral("session_not_found"),
         [=](AuthErrors& t, DevServerControl& s, const QString& email, bool v) {
             t.confirmedUser(email, password);
             const QByteArray token = t.signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
             // Exactly one session, the one from the sign-in above, must be revoked. This ties the
             // 403 below to the revocation, as the access token itself has not expired.
             EXPECT_EQ(s.revokeSessions(email), 1);
             return t.call("GET", QStringLiteral("/auth/v1/user"), {}, token, v);
         }},
        {QStringLiteral("revoked session, older form"), 403, QString(),
         [=](AuthErrors& t, DevServerControl& s, const QString& email, bool v) {
             t.confirmedUser(email, password);
             // Same course as the row before, but the switch selects the answer without a code,
             // which is why the row expects an empty one.
             s.setSwitches({{QStringLiteral("legacy_session_error"), true}}, email);
             const QByteArray token = t.signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
             s.revokeSessions(email);
             return t.call("GET", QStringLiteral("/auth/v1/user"), {}, token, v);
         }},
        {QStringLiteral("expired access token"), 403, QStringLiteral("bad_jwt"),
         [=](AuthErrors& t, DevServerControl& s, const QString& email, bool v) {
             t.confirmedUser(email, password);
             // A negative lifetime makes the token expired from the moment it is issued, so the
             // test need not wait. It has to be set before the sign-in that issues the token.
             s.setSwitches({{QStringLiteral("token_lifetime"), -10}}, email);
             const QByteArray token = t.signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
             return t.call("GET", QStringLiteral("/auth/v1/user"), {}, token, v);
         }},
        {QStringLiteral("same password"), 422, QStringLiteral("same_password"),
         [=](AuthErrors& t, DevServerControl&, const QString& email, bool v) {
             t.confirmedUser(email, password);
             const QByteArray token = t.signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
             // Sends the current password as the new one, with a valid token, so the refusal comes
             // from the comparison and not from the session.
             return t.call("PUT", QStringLiteral("/auth/v1/user"), {{QStringLiteral("password"), password}}, token, v);
         }},
        {QStringLiteral("expired code"), 403, QStringLiteral("otp_expired"),
         [=](AuthErrors& t, DevServerControl& s, const QString& email, bool v) {
             t.confirmedUser(email, password);
             // Set before the recovery request, so the code is already expired when it is issued.
             // The correct code is then read and sent, which leaves its age as the reason for the
             // refusal.
             s.setSwitches({{QStringLiteral("otp_lifetime"), 0}}, email);
             EXPECT_EQ(t.call("POST", QStringLiteral("/auth/v1/recover"), {{QStringLiteral("email"), email}}, {}, v).status, 200);
             const QString code = s.latestCode(email, QStringLiteral("recovery"));
             return t.call("POST", QStringLiteral("/auth/v1/verify"),
                           {{QStringLiteral("email"), email}, {QStringLiteral("token"), code}, {QStringLiteral("type"), QStringLiteral("recovery")}},
                           {}, v);
         }},
        {QStringLiteral("wrong code"), 403, QStringLiteral("otp_expired"),
         [=](AuthErrors& t, DevServerControl&, const QString& email, bool v) {
             // A recovery is requested first so that a valid code exists and the fixed one is
             // refused for being wrong. The expected code is the same as for an expired one.
             t.confirmedUser(email, password);
             EXPECT_EQ(t.call("POST", QStringLiteral("/auth/v1/recover"), {{QStringLiteral("email"), email}}, {}, v).status, 200);
             return t.call("POST", QStringLiteral("/auth/v1/verify"),
                           {{QStringLiteral("email"), email}, {QStringLiteral("token"), QStringLiteral("12345678")},
                            {QStringLiteral("type"), QStringLiteral("recovery")}},
                           {}, v);
         }},
    };
}

TEST_F(AuthErrors, EachFailureHasItsStatusAndCodeInBothForms)
{
    // The table is built once and lives until the loop ends. Each row runs twice, and each run
    // prepares its case anew through send().
    for (const Row& row : rows()) {
        for (const bool versioned : {true, false}) {
            const HttpResult result = send(row, versioned);
            // Names the row, the form and the body received, since all rows share the same checks
            // and a bare mismatch would not tell them apart.
            const std::string where = row.what.toStdString() + (versioned ? " (versioned)" : " (older form)") + ": " + result.body.toStdString();
            EXPECT_EQ(result.status, row.status) << where;
            EXPECT_EQ(authErrorCode(result, versioned), row.code) << where;
            // The version header is expected when the versioned form was asked for and the row has
            // a code. The older form, and the revoked session without a code, must come without
            // it; a missing header reads as an empty value.
            EXPECT_EQ(result.headers.value("x-supabase-api-version"), versioned && !row.code.isEmpty() ? QByteArray("2024-01-01") : QByteArray())
                << where;
            const QJsonObject body = result.json().object();
            // The text may stand under "msg" or "message". The check fails when both are empty, so
            // each error must carry some readable text.
            EXPECT_FALSE(body.value(QStringLiteral("msg")).toString().isEmpty() && body.value(QStringLiteral("message")).toString().isEmpty())
                << where;
        }
    }
}

} // namespace
