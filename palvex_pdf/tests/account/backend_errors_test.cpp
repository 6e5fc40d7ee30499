// Guards how the backend client reads a refusal: which field is the code in each error form, what
// an empty or unreadable body gives, that a storage status named in the body wins over the HTTP one, which failures are worth trying again and which mean the
// session is gone.
#include "palvex_pdf/account/platform/backend/backend_auth_error.h"
#include "palvex_pdf/account/platform/backend/backend_database_error.h"
#include "palvex_pdf/account/platform/backend/backend_storage_error.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Every row goes through fromAnswer() once and has all its readings compared, so the code, the
// message and both verdicts are pinned together for one answer.
TEST(BackendAuthError, TheCodeComesFromTheFieldOfItsForm)
{
    struct Case {
        const char* name;
        int status;
        // Says whether the answer carries the version header. With it a text in "code" is the
        // code, and "error_code" serves when "code" is a number. Without it "code" is never used,
        // so {"code":"other"} gives no code at all.
        bool versioned;
        QByteArray body;
        // No value means that the body named no code, which is a different result from an empty
        // text.
        std::optional<QString> code;
        QString message;
        // True in the rows with 500 and 502 and false in all those with a 4xx status: repeating a
        // refused request would only be refused again.
        bool retryable;
        // A code decides when there is one. The message counts only without a code and under 403,
        // ignoring case and outer spaces, so "session not found" under 401 or beside "bad_jwt"
        // does not end the session.
        bool revoked;
    };
    const QString fallback400 = QStringLiteral("The authentication service answered with status 400.");
    const Case cases[] = {
        {"current form", 422, true, R"({"code":"weak_password","message":"Too weak"})", QStringLiteral("weak_password"), QStringLiteral("Too weak"), false, false},
        {"older form: code is the status", 400, false, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})",
         QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"), false, false},
        {"older form ignores a text code", 400, false, R"({"code":"other","msg":"m"})", std::nullopt, QStringLiteral("m"), false, false},
        {"current form without a text code", 400, true, R"({"code":400,"error_code":"otp_expired","msg":"m"})", QStringLiteral("otp_expired"),
         QStringLiteral("m"), false, false},
        {"revoked, current form", 403, true, R"({"code":"session_not_found","message":"gone"})", QStringLiteral("session_not_found"),
         QStringLiteral("gone"), false, true},
        {"expired session", 403, true, R"({"code":"session_expired","message":"m"})", QStringLiteral("session_expired"), QStringLiteral("m"), false, true},
        {"revoked, older form without a code", 403, false, R"({"code":403,"msg":"  SESSION not Found "})", std::nullopt,
         QStringLiteral("  SESSION not Found "), false, true},
        {"the same words under 401", 401, false, R"({"msg":"Session not found"})", std::nullopt, QStringLiteral("Session not found"), false, false},
        {"the same words with a code", 403, true, R"({"code":"bad_jwt","message":"session not found"})", QStringLiteral("bad_jwt"),
         QStringLiteral("session not found"), false, false},
        {"empty body", 400, true, "", std::nullopt, fallback400, false, false},
        {"not JSON", 400, false, "<html>Bad</html>", std::nullopt, fallback400, false, false},
        {"a failure of the service", 500, true, R"({"code":"unexpected_failure","message":"m"})", QStringLiteral("unexpected_failure"),
         QStringLiteral("m"), true, false},
        {"a gateway without JSON", 502, false, "<html>", std::nullopt, QStringLiteral("The authentication service answered with status 502."), true, false},
    };
    for (const Case& c : cases) {
        QHash<QByteArray, QByteArray> headers;
        // The older form is marked by the header being absent, so nothing is inserted for it, not
        // even an empty value.
        if (c.versioned) {
            headers.insert("x-supabase-api-version", "2024-01-01");
        }
        const BackendAuthError error = BackendAuthError::fromAnswer(c.status, headers, c.body);
        EXPECT_EQ(error.status(), c.status) << c.name;
        EXPECT_EQ(error.code(), c.code) << c.name;
        EXPECT_EQ(error.message(), c.message) << c.name;
        EXPECT_EQ(error.isRetryableFetch(), c.retryable) << c.name;
        EXPECT_EQ(error.isRevokedSession(), c.revoked) << c.name;
    }
    // No answer arrived here, so there is no HTTP status to report and it stays 0. That must read
    // as worth another try and never as a lost session, or being offline would sign the user out.
    const BackendAuthError transport = BackendAuthError::fromTransport(QStringLiteral("HTTPS: refused"));
    EXPECT_TRUE(transport.isRetryableFetch());
    EXPECT_FALSE(transport.isRevokedSession());
    EXPECT_EQ(transport.status(), 0);
    // The verdict follows the code and not the status: this one is revoked under 400, while the
    // revoked rows above all have 403.
    EXPECT_TRUE(BackendAuthError(400, QStringLiteral("session_missing"), QStringLiteral("m")).isRevokedSession());
}

TEST(BackendDatabaseError, EveryFieldOrAFallback)
{
    const BackendDatabaseError full = BackendDatabaseError::fromAnswer(
        409, R"({"code":"23505","details":"Key (id) exists.","hint":null,"message":"duplicate key value"})");
    EXPECT_EQ(full.status(), 409);
    EXPECT_EQ(full.code(), QStringLiteral("23505"));
    EXPECT_EQ(full.message(), QStringLiteral("duplicate key value"));
    EXPECT_EQ(full.details(), QStringLiteral("Key (id) exists."));
    // A JSON null reads as an empty text, the same as a field that is absent.
    EXPECT_TRUE(full.hint().isEmpty());
    // The three bodies fail at different points: nothing to parse, text that is not JSON, and
    // valid JSON that is an array and so has no fields to look up.
    for (const QByteArray& body : {QByteArray(), QByteArray("<html>"), QByteArray("[1]")}) {
        const BackendDatabaseError bare = BackendDatabaseError::fromAnswer(404, body);
        EXPECT_EQ(bare.status(), 404);
        EXPECT_TRUE(bare.code().isEmpty()) << body.constData();
        EXPECT_EQ(bare.message(), QStringLiteral("The database interface answered with status 404.")) << body.constData();
    }
}

TEST(BackendStorageError, TheStatusTheBodyNamesWinsOverTheHttpOne)
{
    struct Case {
        const char* name;
        // Kept beside the status from the body, so a caller can still see what HTTP said: the
        // first row gives status() 409 and httpStatus() 400.
        int httpStatus;
        QByteArray body;
        // The status from the body if it is usable, as a number or as text, otherwise the HTTP
        // one. "40x", 99 and -409 are not usable, so those rows stay at 400.
        int status;
        // Empty when the body has no "error" field or cannot be read.
        QString error;
    };
    const Case cases[] = {
        {"duplicate as 400, status in text", 400, R"({"statusCode":"409","error":"Duplicate","message":"The resource already exists"})", 409,
         QStringLiteral("Duplicate")},
        {"duplicate as 409, status as a number", 409, R"({"statusCode":409,"error":"Duplicate","message":"m"})", 409, QStringLiteral("Duplicate")},
        {"absent as 400", 400, R"({"statusCode":"404","error":"not_found","message":"Object not found"})", 404, QStringLiteral("not_found")},
        {"too large", 413, R"({"statusCode":"413","error":"Payload too large","message":"m"})", 413, QStringLiteral("Payload too large")},
        {"no status in the body", 403, R"({"error":"Unauthorized","message":"m"})", 403, QStringLiteral("Unauthorized")},
        {"a status that is no status", 400, R"({"statusCode":"40x","message":"m"})", 400, {}},
        {"a status out of range", 400, R"({"statusCode":99,"message":"m"})", 400, {}},
        {"a negative status", 400, R"({"statusCode":-409,"message":"m"})", 400, {}},
        {"not JSON", 502, "<html>", 502, {}},
    };
    for (const Case& c : cases) {
        const BackendStorageError error = BackendStorageError::fromAnswer(c.httpStatus, c.body);
        EXPECT_EQ(error.status(), c.status) << c.name;
        EXPECT_EQ(error.httpStatus(), c.httpStatus) << c.name;
        EXPECT_EQ(error.error(), c.error) << c.name;
    }
    // An empty body still has to give a message, built from the HTTP status.
    EXPECT_EQ(BackendStorageError::fromAnswer(500, "").message(), QStringLiteral("The storage service answered with status 500."));

    // Sizes come as integers or as text holding one; nothing else is a size.
    EXPECT_EQ(storageInteger(OrderedJson(1024)), 1024);
    EXPECT_EQ(storageInteger(OrderedJson("1024")), 1024);
    EXPECT_EQ(storageInteger(OrderedJson("0")), 0);
    // The text forms must be plain digits, with no sign, space or empty text. The text of 19
    // digits would still fit a signed 64-bit integer, so its refusal pins a limit tighter than
    // that type. A boolean must not pass as 1.
    for (const OrderedJson& bad : {OrderedJson(-1), OrderedJson(1.5), OrderedJson("+5"), OrderedJson(" 5"), OrderedJson(""),
                                   OrderedJson("1234567890123456789"), OrderedJson(nullptr), OrderedJson(true)}) {
        EXPECT_FALSE(storageInteger(bad)) << bad.dump();
    }
}

} // namespace
} // namespace app
