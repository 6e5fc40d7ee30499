#pragma once

#include "palvex_pdf/core/errors.h"

namespace app {

// A request that got no usable HTTP answer: no connection (or a connection broken mid-way), no
// answer in time, or a failure of the HTTP layer itself (a refused redirect included). Answers
// with an unexpected status are the caller's own typed errors, not this.
class NetworkException : public AppException {
public:
    enum class Kind { connection, timeout, protocol };
    // What exactly failed, where the HTTP layer can tell, for callers that word each case apart:
    // a TLS handshake (a certificate that is not trusted included), or which time bound passed
    // (opening the connection, waiting for the answer's head, a pause in a body, the whole exchange).
    enum class Detail { none, tls, connectLimit, responseLimit, idleLimit, totalLimit };

    NetworkException(Kind kind, const QString& message, Detail detail = Detail::none)
        : AppException(message), kind_(kind), detail_(detail)
    {
    }
    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] Detail detail() const { return detail_; }

private:
    Kind kind_;
    Detail detail_;
};

} // namespace app
