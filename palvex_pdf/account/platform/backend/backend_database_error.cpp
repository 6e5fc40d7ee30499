/*
 * Turns a refused database request into an exception carrying the fields of its JSON body.
 * refusalBody gives an empty object for an unreadable body, so no branch is needed here: code,
 * details and hint come out empty and the message names the HTTP status.
 */
#include "palvex_pdf/account/platform/backend/backend_database_error.h"

#include "palvex_pdf/account/platform/backend/backend_json_fields.h"

namespace app {

BackendDatabaseError::BackendDatabaseError(int status, QString code, const QString& message, QString details, QString hint)
    : AppException(message), status_(status), code_(std::move(code)), details_(std::move(details)), hint_(std::move(hint))
{
}

BackendDatabaseError BackendDatabaseError::fromAnswer(int status, QByteArrayView body)
{
    const OrderedJson parsed = refusalBody(body);
    QString message = textField(parsed, "message");
    if (message.isEmpty()) {
        message = QStringLiteral("The database interface answered with status %1.").arg(status);
    }
    return BackendDatabaseError(status, textField(parsed, "code"), message, textField(parsed, "details"), textField(parsed, "hint"));
}

} // namespace app
