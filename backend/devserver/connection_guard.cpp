/*
 * Times and sizes the requests on one TLS socket by peeking at the bytes before Qt's server
 * consumes them. bytesArrived adds up what has come, looks for the end of the head and returns a
 * verdict; requestRead and then answered must follow for each request, since they reset the count
 * and bring the head timer back. Both timers end in timedOut, which reports through the callback
 * unless an answer is still going out.
 */
#include "connection_guard.h"

#include "file_streamer.h"

#include <QHostAddress>
#include <QSslSocket>

#include <algorithm>

namespace backend {

namespace {

// A head longer than this is not looked into further; its timer still runs.
constexpr qsizetype maximumHeadBytes = 65536;

} // namespace

qint64 declaredLength(const QByteArray& head)
{
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        return -1;
    }
    const QByteArray lower = head.left(end).toLower();
    const qsizetype at = lower.indexOf("\r\ncontent-length:");
    if (at < 0) {
        return -1;
    }
    // 17 is the length of the searched text, line break included. For "GET / HTTP/1.1" followed by
    // "Content-Length: 12" the match is at 14 and the value starts at 31; as the last header it
    // has no line end, so mid takes the rest and the result is 12.
    const qsizetype valueStart = at + 17;
    const qsizetype lineEnd = lower.indexOf("\r\n", valueStart);
    bool ok = false;
    const qint64 length = lower.mid(valueStart, lineEnd < 0 ? -1 : lineEnd - valueStart).trimmed().toLongLong(&ok);
    // Text that is no number, or one too large for 64 bits, counts as no declared length.
    return ok ? length : -1;
}

bool isWebSocketUpgrade(const QByteArray& head)
{
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0 || !head.startsWith("GET /realtime/v1/websocket")) {
        return false;
    }
    const QByteArray lower = head.left(end).toLower();
    return lower.contains("\r\nupgrade: websocket") || lower.contains("\r\nupgrade:websocket");
}

ConnectionGuard::ConnectionGuard(QSslSocket* socket, const DevServerSwitches& switches, qint64 maximumRequestBytes,
                                 std::function<void(Timeout)> onTimeout)
    : QObject(socket), socket_(socket), switches_(switches), maximumRequestBytes_(maximumRequestBytes), onTimeout_(std::move(onTimeout))
{
    headTimer_.setSingleShot(true);
    bodyTimer_.setSingleShot(true);
    connect(&headTimer_, &QTimer::timeout, this, [this] { timedOut(requestBytes_ > 0 ? Timeout::head : Timeout::idle); });
    connect(&bodyTimer_, &QTimer::timeout, this, [this] { timedOut(Timeout::body); });
    headTimer_.start(timeoutMs("head_timeout_ms", defaultHeadTimeoutMs));
}

ConnectionGuard* ConnectionGuard::of(QObject* socket)
{
    return socket->findChild<ConnectionGuard*>(QString(), Qt::FindDirectChildrenOnly);
}

int ConnectionGuard::timeoutMs(const char* name, int fallback) const
{
    // Scoped by the client's address ("peer:127.0.0.9"), so a test that shortens these does not
    // cut the requests of tests running beside it on the same server.
    QHostAddress peer = socket_->peerAddress();
    bool ipv4 = false;
    const quint32 mapped = peer.toIPv4Address(&ipv4);
    if (ipv4) {
        peer = QHostAddress(mapped);
    }
    const QJsonValue configured = switches_.value(QStringLiteral("peer:") + peer.toString(), QLatin1String(name));
    // toInt gives 0 for a fraction, so 1.5, 0 and negative values all end in the fallback.
    return configured.isDouble() && configured.toInt() > 0 ? configured.toInt() : fallback;
}

ConnectionGuard::Verdict ConnectionGuard::bytesArrived()
{
    const qint64 available = socket_->bytesAvailable();
    const bool first = requestBytes_ == 0;
    requestBytes_ += available;
    // Qt's server reads what arrived right after this, so a peek sees only the new bytes.
    const QByteArray fresh = socket_->peek(std::min<qint64>(available, maximumHeadBytes));
    if (first) {
        head_.clear();
        headComplete_ = false;
        // Only a head that came whole in the first bytes can still be handed over unread.
        if (isWebSocketUpgrade(fresh)) {
            headTimer_.stop();
            bodyTimer_.stop();
            return Verdict::webSocket;
        }
        // Later pieces of the head do not restart the timer here, so a head sent in drips gains no
        // time.
        headTimer_.start(timeoutMs("head_timeout_ms", defaultHeadTimeoutMs));
    }
    if (!headComplete_) {
        const qsizetype before = head_.size();
        head_ += fresh.left(maximumHeadBytes - before);
        const qsizetype end = head_.indexOf("\r\n\r\n");
        if (end >= 0) {
            headComplete_ = true;
            headTimer_.stop();
            const qint64 declared = declaredLength(head_);
            const bool chunked = head_.left(end).toLower().contains("\r\ntransfer-encoding:");
            const qint64 bodyBytes = requestBytes_ - (end + 4);
            head_.clear();
            if (declared > maximumRequestBytes_) {
                return Verdict::tooLarge;
            }
            // With end at 196 and 250 bytes counted, 50 belong to the body: a declared 120 starts
            // the timer, a declared 50 does not. A chunked body has no size to compare, so it
            // starts the timer as well.
            if (chunked || declared > bodyBytes) {
                bodyTimer_.start(timeoutMs("body_idle_timeout_ms", defaultBodyIdleTimeoutMs));
            }
        }
    } else if (bodyTimer_.isActive()) {
        bodyTimer_.start(timeoutMs("body_idle_timeout_ms", defaultBodyIdleTimeoutMs));
    }
    return requestBytes_ > maximumRequestBytes_ ? Verdict::tooLarge : Verdict::reading;
}

void ConnectionGuard::requestRead()
{
    requestBytes_ = 0;
    head_.clear();
    headComplete_ = false;
    headTimer_.stop();
    bodyTimer_.stop();
    answering_ = true;
}

void ConnectionGuard::answered()
{
    answering_ = false;
    // A head already complete here belongs to a next request that arrived during the answer, so it
    // needs no head timer.
    if (!headComplete_) {
        headTimer_.start(timeoutMs("head_timeout_ms", defaultHeadTimeoutMs));
    }
}

bool ConnectionGuard::busy() const
{
    // answering_ covers the time before the first byte is written; the two buffers hold plain and
    // encrypted bytes not yet sent.
    return answering_ || socket_->bytesToWrite() > 0 || socket_->encryptedBytesToWrite() > 0 ||
           socket_->findChild<FileStreamer*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}

void ConnectionGuard::timedOut(Timeout kind)
{
    // A connection still sending its answer (a slow reader, a stalled download) is not idle.
    if (kind != Timeout::body && busy()) {
        headTimer_.start(timeoutMs("head_timeout_ms", defaultHeadTimeoutMs));
        return;
    }
    headTimer_.stop();
    bodyTimer_.stop();
    onTimeout_(kind);
}

} // namespace backend
