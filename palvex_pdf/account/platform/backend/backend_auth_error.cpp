/*
 * Turns a refused answer of the authentication service into an exception and tells from it whether
 * the session is gone. The code and the message are drawn from the body separately, so one may be
 * missing while the other is present. isRevokedSession then judges by those stored values.
 */
#include "palvex_pdf/account/platform/backend/backend_auth_error.h"

#include "palvex_pdf/core/strict_json.h"

namespace app {

namespace {

// A value of another type counts as absent, so an older body's numeric "code", such as 400, is not
// taken for an error code.
std::optional<QString> stringField(const OrderedJson& body, const char* key)
{
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string()) {
        return std::nullopt;
    }
    return jsonString(*found);
}

} // namespace

BackendAuthError::BackendAuthError(int status, std::optional<QString> code, const QString& message, bool transportFailure)
    : AppException(message), status_(status), code_(std::move(code)), transportFailure_(transportFailure)
{
}

BackendAuthError BackendAuthError::fromAnswer(int status, const QHash<QByteArray, QByteArray>& headers, QByteArrayView body)
{
    OrderedJson parsed;
    try {
        // When this throws, parsed stays null and fails the object check below, like a body
        // holding a bare number or list.
        parsed = parseStrictJson(body);
    } catch (const FormatException&) {
    }
    const QString fallback = QStringLiteral("The authentication service answered with status %1.").arg(status);
    if (!parsed.is_object()) {
        return BackendAuthError(status, std::nullopt, fallback);
    }
    // The current form names the code "code"; the older one used "code" for the status and
    // "error_code" for the code, which is still read when the current form gives none.
    std::optional<QString> code;
    if (!headers.value("x-supabase-api-version").isEmpty()) {
        code = stringField(parsed, "code");
    }
    if (!code || code->isEmpty()) {
        code = stringField(parsed, "error_code");
    }
    if (code && code->isEmpty()) {
        code.reset();
    }
    QString message = fallback;
    // The first non-empty text wins: with "msg" empty and "error" set to "denied", the message is
    // "denied".
    for (const char* key : {"msg", "message", "error_description", "error"}) {
        if (const auto text = stringField(parsed, key); text && !text->isEmpty()) {
            message = *text;
            break;
        }
    }
    return BackendAuthError(status, std::move(code), message);
}

bool BackendAuthError::isRevokedSession() const
{
    // A code decides alone; the message text counts just when there is none.
    if (code_) {
        return *code_ == QLatin1String("session_not_found") || *code_ == QLatin1String("session_expired") ||
               *code_ == QLatin1String("session_missing");
    }
    return status_ == 403 && message().trimmed().toLower() == QLatin1String("session not found");
}

} // namespace app
