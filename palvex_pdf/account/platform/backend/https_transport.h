#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/timer_source.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QIODevice;
class QNetworkAccessManager;

namespace app {

// How long each part of one exchange may take. The connection (with its TLS handshake) must
// show a first sign of life within `connect`; once the request is written the response head must
// arrive within `responseHeaders`; between two pieces of the body in either direction at most
// `idle` may pass; and the whole exchange ends within `total`.
struct HttpsLimits {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds responseHeaders{30000};
    std::chrono::milliseconds idle{30000};
    std::chrono::milliseconds total{120000};
};

struct HttpsRequest {
    QByteArray method;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Read as the connection drains; must stay open and alive until the exchange has ended.
    // None for a request without a body.
    QIODevice* body = nullptr;
    HttpsLimits limits;
    // A redirect is never followed. By default it is refused as a protocol failure; set, a 3xx
    // reaches the caller as a status like any other, for peers whose protocol words it as an
    // unexpected answer of the action.
    bool redirectAsStatus = false;
};

// The head of an answer. Every status reaches the caller except a redirect, which is refused.
struct HttpsResponse {
    int status = 0;
    QHash<QByteArray, QByteArray> headers; // lower-case names

    [[nodiscard]] QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
};

struct HttpsBodyResponse {
    HttpsResponse head;
    // Answers carry tokens: the body is kept where it is wiped when dropped.
    SecureBytes body;
};

// The application's HTTPS client over one QNetworkAccessManager. Redirects are never followed
// (a 3xx answer is a protocol failure), certificate errors are never ignored, and a CA besides
// the system's is trusted only when the constructor is given one. Failures without a usable
// answer throw NetworkException: `connection` (refused, reset, cut, TLS refused), `timeout` (a
// limit of HttpsLimits passed) or `protocol` (a redirect, a malformed or oversized answer); its
// detail names a failed TLS handshake and which limit passed.
class HttpsTransport {
public:
    using HeadCallback = std::function<void(const HttpsResponse&)>;
    using ChunkCallback = std::function<void(QByteArrayView)>;

    // `extraCaFile`: a PEM certificate trusted besides the system's CAs (the local development
    // server's); empty for none. Throws ArgumentError when the file holds no certificate.
    explicit HttpsTransport(const QString& extraCaFile = {}, TimerSource& timers = TimerSource::system());
    ~HttpsTransport();
    HttpsTransport(const HttpsTransport&) = delete;
    HttpsTransport& operator=(const HttpsTransport&) = delete;

    // Sends the request, hands the head to `onHead` and each piece of the body to `onChunk` as
    // it arrives, and completes when the body has ended. A callback that throws cancels the
    // transfer, and what it threw is what this throws.
    QCoro::Task<HttpsResponse> stream(HttpsRequest request, HeadCallback onHead, ChunkCallback onChunk);

    // The whole answer; a body larger than `maxBodyBytes` (declared or arriving) is cancelled as
    // a protocol failure.
    QCoro::Task<HttpsBodyResponse> fetch(HttpsRequest request, qint64 maxBodyBytes);

    // The TLS settings every connection of this transport uses (the extra CA included), for the
    // realtime socket to trust exactly what the requests trust.
    [[nodiscard]] const QSslConfiguration& tlsConfiguration() const { return tls_; }

private:
    struct Exchange;

    TimerSource& timers_;
    QSslConfiguration tls_;
    std::unique_ptr<QNetworkAccessManager> manager_;
};

} // namespace app
