#pragma once

#include "palvex_pdf/core/errors.h"

namespace app {

// A request that got no usable HTTP answer: no connection (or a connection broken mid-way), no
// answer in time, or a failure of the HTTP layer itself (a refused redirect included). Answers
// with an unexpected status are the caller's own typed errors, not this.
class NetworkException : public AppException {
public:
    enum class Kind { connection, timeout, protocol };

    NetworkException(Kind kind, const QString& message) : AppException(message), kind_(kind) {}
    [[nodiscard]] Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace app
