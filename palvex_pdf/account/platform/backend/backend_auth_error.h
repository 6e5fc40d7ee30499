#pragma once

#include "palvex_pdf/core/errors.h"

#include <QByteArrayView>
#include <QHash>

#include <optional>

namespace app {

// A failure of the backend's authentication service: its HTTP status (0 when no answer came),
// its error code when it gave one, and its message.
class BackendAuthError : public AppException {
public:
    BackendAuthError(int status, std::optional<QString> code, const QString& message, bool transportFailure = false);

    // The error of an answer that is not a success. The code is the body's "code" text when the
    // answer carries the API-version header (the current error form), else its "error_code"; an
    // empty or unreadable body leaves no code.
    static BackendAuthError fromAnswer(int status, const QHash<QByteArray, QByteArray>& headers, QByteArrayView body);
    // The request got no usable answer (NetworkException's message).
    static BackendAuthError fromTransport(const QString& message) { return BackendAuthError(0, std::nullopt, message, true); }

    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] const std::optional<QString>& code() const { return code_; }
    [[nodiscard]] bool isTransportFailure() const { return transportFailure_; }

    // No answer, or the service failed on its side: trying again later may succeed, and the
    // session the failure concerned is kept.
    [[nodiscard]] bool isRetryableFetch() const { return transportFailure_ || status_ >= 500; }
    // The service no longer knows the session: "session_not_found", "session_expired" or
    // "session_missing", or the older form with no code, status 403 and "session not found".
    [[nodiscard]] bool isRevokedSession() const;

private:
    int status_;
    std::optional<QString> code_;
    bool transportFailure_;
};

} // namespace app
