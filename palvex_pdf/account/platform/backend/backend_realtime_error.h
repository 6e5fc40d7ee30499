#pragma once

#include "palvex_pdf/core/errors.h"

namespace app {

// A refusal of the backend's realtime service over HTTP (a broadcast it did not accept): the
// HTTP status and the service's message.
class BackendRealtimeError : public AppException {
public:
    BackendRealtimeError(int status, const QString& message) : AppException(message), status_(status) {}

    [[nodiscard]] int status() const { return status_; }

private:
    int status_;
};

} // namespace app
