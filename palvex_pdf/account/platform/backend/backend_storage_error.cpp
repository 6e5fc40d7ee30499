/*
 * Reads the storage service's refusals, and the counts it writes as numbers or as text. A
 * refusal's body supplies the message, the short error name and the status where it can; a missing
 * message or status falls back on the HTTP status.
 */
#include "palvex_pdf/account/platform/backend/backend_storage_error.h"

#include "palvex_pdf/account/platform/backend/backend_json_fields.h"

#include <algorithm>
#include <climits>
#include <string>

namespace app {

BackendStorageError::BackendStorageError(int status, int httpStatus, QString error, const QString& message)
    : AppException(message), status_(status), httpStatus_(httpStatus), error_(std::move(error))
{
}

BackendStorageError BackendStorageError::fromAnswer(int httpStatus, QByteArrayView body)
{
    const OrderedJson parsed = refusalBody(body);
    QString message = textField(parsed, "message");
    if (message.isEmpty()) {
        message = QStringLiteral("The storage service answered with status %1.").arg(httpStatus);
    }
    const auto statusCode = parsed.find("statusCode");
    const std::optional<std::int64_t> named = statusCode != parsed.end() ? storageInteger(*statusCode) : std::nullopt;
    // A number outside 100 to 599 is ignored: HTTP 500 with "statusCode": 9999 stays 500.
    const int status = named && *named >= 100 && *named <= 599 ? static_cast<int>(*named) : httpStatus;
    return BackendStorageError(status, httpStatus, textField(parsed, "error"), message);
}

std::optional<std::int64_t> storageInteger(const OrderedJson& value)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Compared while still unsigned, so a number above INT64_MAX gives none instead of
        // wrapping to a negative one.
        return number <= static_cast<std::uint64_t>(INT64_MAX) ? std::optional<std::int64_t>(static_cast<std::int64_t>(number)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= 0 ? std::optional<std::int64_t>(number) : std::nullopt;
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // Eighteen digits always fit; longer counts are not sizes anyone stores.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Cannot overflow or throw: the text is 1 to 18 digits, at most 999999999999999999. "0042"
    // gives 42.
    return std::stoll(text);
}

} // namespace app
