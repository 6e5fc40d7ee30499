/*
 * Carries out HTTPS requests on Qt's network manager and hands the answer to callbacks in pieces.
 * stream() keeps an Exchange in its coroutine frame, connects the reply's signals to it and waits;
 * the signals drive it through connecting, sending, waiting for the headers and reading the body,
 * with one time limit for the current phase and one for the whole. The first failure, be it a
 * time-out, a transport error or an exception from a callback, is kept in outcome and rethrown by
 * stream(). fetch() builds on stream() and collects the body up to a limit.
 */
#include "palvex_pdf/account/platform/backend/https_transport.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/network_exception.h"
#include "palvex_pdf/core/completer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>

namespace app {

namespace {

constexpr qint64 chunkBytes = 64 * 1024;

using Detail = NetworkException::Detail;

NetworkException failure(NetworkException::Kind kind, const QString& message, Detail detail = Detail::none)
{
    return NetworkException(kind, QStringLiteral("HTTPS: ") + message, detail);
}

NetworkException answerTooLarge()
{
    return failure(NetworkException::Kind::protocol, QStringLiteral("the answer is larger than allowed"));
}

// Errors Qt reports for an answer that did arrive with an HTTP status: the status is the
// caller's to judge, not a transport failure.
bool isStatusError(QNetworkReply::NetworkError error)
{
    // Qt maps HTTP failures to these ranges: 404 arrives as ContentNotFoundError (203) and 500 as
    // InternalServerError (401), while 400 arrives as ProtocolInvalidOperationError (302), which
    // lies outside both and is named on its own.
    const int code = static_cast<int>(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499) || error == QNetworkReply::ProtocolInvalidOperationError;
}

NetworkException::Kind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
        return NetworkException::Kind::timeout;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return NetworkException::Kind::protocol;
    default:
        // Refused, reset, cut, unknown host, a certificate that is not trusted: no usable
        // connection.
        return NetworkException::Kind::connection;
    }
}

} // namespace

// One request in flight: the reply, its limits and what has arrived. It lives in the frame of the
// coroutine that awaits it, so every callback reaches it for as long as the reply can call.
struct HttpsTransport::Exchange {
    Exchange(TimerSource& timerSource, HttpsLimits exchangeLimits, HeadCallback headCallback, ChunkCallback chunkCallback)
        : timers(timerSource), limits(exchangeLimits), onHead(std::move(headCallback)), onChunk(std::move(chunkCallback)), buffer(chunkBytes)
    {
    }

    ~Exchange()
    {
        phaseTimer.reset();
        totalTimer.reset();
        if (reply != nullptr) {
            // Abandoned mid-flight (the awaiting task was dropped): nothing may call back into a
            // frame that is going away.
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->abort();
            reply->deleteLater();
        }
    }

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Replaces the running phase timer, so one phase limit counts at a time; called again for the
    // same phase, it restarts the wait. totalTimer is left running.
    void startPhase(std::chrono::milliseconds limit, const QString& what, Detail detail)
    {
        phaseTimer = timers.start(limit, [this, what, detail] {
            fail(std::make_exception_ptr(failure(NetworkException::Kind::timeout, what, detail)));
        });
    }

    // The first error wins. abort() makes the reply emit finished, which runs finish() and
    // completes the exchange, so outcome has to be set before it; otherwise finish() would record
    // the abort itself as the failure. Called from within finish(), the reply no longer runs and
    // nothing is aborted.
    void fail(std::exception_ptr error)
    {
        if (!outcome) {
            outcome = std::move(error);
        }
        phaseTimer.reset();
        totalTimer.reset();
        if (reply != nullptr && reply->isRunning()) {
            reply->abort();
        }
    }

    void takeHead()
    {
        // Reached from metaDataChanged and again from every takeBody(); headSeen keeps onHead to
        // one call.
        if (headSeen || failed()) {
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            return;
        }
        headSeen = true;
        head.status = status.toInt();
        // Every status from 300 to 399 counts, 304 included, unless the caller asked to get it as
        // a plain status.
        if (head.status >= 300 && head.status < 400 && !redirectAsStatus) {
            fail(std::make_exception_ptr(failure(NetworkException::Kind::protocol, QStringLiteral("a redirect was refused"))));
            return;
        }
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            // Lower-cased so that lookups such as "content-length" in fetch() match however the
            // server wrote the name.
            head.headers.insert(name.toLower(), value);
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            declaredLength = length.toLongLong();
        }
        startPhase(limits.idle, QStringLiteral("the answer stalled"), Detail::idleLimit);
        // Exceptions must not pass through Qt's signal delivery, so they are stored and leave
        // through stream().
        try {
            onHead(head);
        } catch (...) {
            fail(std::current_exception());
        }
    }

    void takeBody()
    {
        takeHead();
        // With 150000 bytes waiting this reads 65536, 65536 and 18928; failed() ends the loop as
        // soon as an error is set.
        while (!failed() && reply->bytesAvailable() > 0) {
            const qint64 read = reply->read(reinterpret_cast<char*>(buffer.data()), chunkBytes);
            if (read <= 0) {
                break;
            }
            received += read;
            try {
                onChunk(QByteArrayView(buffer.data(), read));
            } catch (...) {
                fail(std::current_exception());
                return;
            }
        }
        // An arrival restarts the idle limit; when finish() drains the rest, the reply has ended
        // and needs no timer.
        if (!failed() && reply->isRunning()) {
            startPhase(limits.idle, QStringLiteral("the answer stalled"), Detail::idleLimit);
        }
    }

    void finish()
    {
        if (!failed()) {
            const QNetworkReply::NetworkError error = reply->error();
            // An HTTP error counts as a plain status only once the headers were seen; the caller
            // then gets status and body as usual.
            if (error != QNetworkReply::NoError && !(headSeen && isStatusError(error))) {
                const Detail detail = error == QNetworkReply::SslHandshakeFailedError ? Detail::tls : Detail::none;
                outcome = std::make_exception_ptr(failure(kindOf(error), reply->errorString(), detail));
            } else {
                // Bytes may still be waiting after the last readyRead; they are delivered before
                // the length is compared.
                takeBody();
                if (!failed() && !headSeen) {
                    outcome = std::make_exception_ptr(failure(NetworkException::Kind::protocol, QStringLiteral("no answer")));
                } else if (!failed() && declaredLength >= 0 && received != declaredLength) {
                    // With 1000 bytes declared and 600 received the answer is incomplete; without
                    // a Content-Length, declaredLength is -1 and there is nothing to compare.
                    outcome = std::make_exception_ptr(failure(NetworkException::Kind::connection, QStringLiteral("the answer was cut short")));
                }
            }
        }
        phaseTimer.reset();
        totalTimer.reset();
        // Comes last, since the coroutine waiting on done reads outcome next.
        done.complete(true);
    }

    [[nodiscard]] bool failed() const { return static_cast<bool>(outcome); }

    TimerSource& timers;
    HttpsLimits limits;
    bool redirectAsStatus = false;
    HeadCallback onHead;
    ChunkCallback onChunk;
    SecureBytes buffer;
    // The manager deletes its replies when it goes; a reply is never touched after that.
    QPointer<QNetworkReply> reply;
    std::unique_ptr<TimerHandle> phaseTimer;
    std::unique_ptr<TimerHandle> totalTimer;
    std::exception_ptr outcome;
    HttpsResponse head;
    bool headSeen = false;
    qint64 declaredLength = -1;
    qint64 received = 0;
    Completer<bool> done;
};

HttpsTransport::HttpsTransport(const QString& extraCaFile, TimerSource& timers)
    : timers_(timers), tls_(QSslConfiguration::defaultConfiguration()), manager_(std::make_unique<QNetworkAccessManager>())
{
    tls_.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // With no file named, Qt's default CA handling stays; a file that yields no certificate is an
    // error rather than being ignored.
    if (!extraCaFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraCaFile, QSsl::Pem);
        if (extra.isEmpty()) {
            throw ArgumentError(QStringLiteral("extraCaFile"), QStringLiteral("holds no PEM certificate"), extraCaFile);
        }
        // Setting CAs turns off the system's on-demand list, so it is named together with them.
        tls_.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpsTransport::~HttpsTransport() = default;

QCoro::Task<HttpsResponse> HttpsTransport::stream(HttpsRequest request, HeadCallback onHead, ChunkCallback onChunk)
{
    QNetworkRequest outgoing(request.url);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    outgoing.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    outgoing.setSslConfiguration(tls_);
    for (const auto& [name, value] : request.headers) {
        outgoing.setRawHeader(name, value);
    }
    if (request.body != nullptr && !request.body->isSequential()) {
        outgoing.setHeader(QNetworkRequest::ContentLengthHeader, request.body->size());
    }

    Exchange exchange(timers_, request.limits, std::move(onHead), std::move(onChunk));
    // The reply reads from request.body without owning it, so the device has to outlive the
    // exchange.
    QNetworkReply* reply = manager_->sendCustomRequest(outgoing, request.method, request.body);
    exchange.reply = reply;
    exchange.redirectAsStatus = request.redirectAsStatus;
    Exchange* state = &exchange;
    // The limits start and the signals are connected before the first await, so the event loop
    // cannot run in between and deliver a signal nobody hears.
    exchange.startPhase(request.limits.connect, QStringLiteral("no connection"), Detail::connectLimit);
    exchange.totalTimer = timers_.start(request.limits.total, [state] {
        state->fail(std::make_exception_ptr(
            failure(NetworkException::Kind::timeout, QStringLiteral("the exchange took too long"), Detail::totalLimit)));
    });
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [state] {
        if (!state->headSeen) {
            state->startPhase(state->limits.idle, QStringLiteral("the request stalled"), Detail::idleLimit);
        }
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [state](qint64 sent, qint64) {
        // Once the answer has begun, a late upload signal must not replace the limit that watches
        // the answer.
        if (!state->headSeen && sent > 0) {
            state->startPhase(state->limits.idle, QStringLiteral("the request stalled"), Detail::idleLimit);
        }
    });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [state] {
        // The whole request is out, so the wait changes from the idle limit to the one for the
        // answer's headers.
        if (!state->headSeen) {
            state->startPhase(state->limits.responseHeaders, QStringLiteral("no answer to the request"), Detail::responseLimit);
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state] { state->takeHead(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [state] { state->takeBody(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [state] { state->finish(); });

    co_await exchange.done;
    if (QNetworkReply* finished = exchange.reply) {
        QObject::disconnect(finished, nullptr, nullptr, nullptr);
        finished->deleteLater();
    }
    // Tells the destructor that there is nothing left to abort.
    exchange.reply = nullptr;
    if (exchange.outcome) {
        std::rethrow_exception(exchange.outcome);
    }
    co_return exchange.head;
}

QCoro::Task<HttpsBodyResponse> HttpsTransport::fetch(HttpsRequest request, qint64 maxBodyBytes)
{
    HttpsBodyResponse out;
    // Named before the await: GCC 12 mishandles lambdas written inside a co_await expression.
    HeadCallback onHead = [maxBodyBytes](const HttpsResponse& head) {
        bool known = false;
        const qint64 length = head.header("content-length").toLongLong(&known);
        // Refuses an answer that is too large before its body is read; a missing or unreadable
        // length passes and is left to onChunk.
        if (known && length > maxBodyBytes) {
            throw answerTooLarge();
        }
    };
    ChunkCallback onChunk = [maxBodyBytes, &out](QByteArrayView chunk) {
        // Catches answers whose length was not declared. With a limit of 65536, pieces of 40000
        // and 25536 fit exactly, and one more byte fails.
        if (static_cast<qint64>(out.body.size()) + chunk.size() > maxBodyBytes) {
            throw answerTooLarge();
        }
        out.body.append(chunk);
    };
    out.head = co_await stream(std::move(request), std::move(onHead), std::move(onChunk));
    co_return out;
}

} // namespace app
