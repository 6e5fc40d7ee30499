#include "palvex_pdf/account/platform/backend/backend_database_error.h"

#include "palvex_pdf/core/strict_json.h"

namespace app {

BackendDatabaseError::BackendDatabaseError(int status, QString code, const QString& message, QString details, QString hint)
    : AppException(message), status_(status), code_(std::move(code)), details_(std::move(details)), hint_(std::move(hint))
{
}

BackendDatabaseError BackendDatabaseError::fromAnswer(int status, QByteArrayView body)
{
    OrderedJson parsed;
    try {
        parsed = parseStrictJson(body);
    } catch (const FormatException&) {
    }
    const auto text = [&parsed](const char* key) {
        const auto found = parsed.is_object() ? parsed.find(key) : parsed.end();
        return found != parsed.end() && found->is_string() ? jsonString(*found) : QString();
    };
    QString message = text("message");
    if (message.isEmpty()) {
        message = QStringLiteral("The database interface answered with status %1.").arg(status);
    }
    return BackendDatabaseError(status, text("code"), message, text("details"), text("hint"));
}

} // namespace app
