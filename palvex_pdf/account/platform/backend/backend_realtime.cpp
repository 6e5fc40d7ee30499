/*
 * Carries realtime channels over one shared web socket and brings that socket back when it is
 * lost. A request that wants an answer gets a fresh ref and leaves its handler in pending_, where
 * a reply, a timeout or a lost socket settles it; other messages go to channels by topic. Socket
 * failures end in dropSocket, which tells the channels, fails the waiting requests and schedules a
 * new connection, and onConnected then rejoins the channels. Code that resumes after a wait must
 * check that the client still exists before touching it. httpBroadcast goes over HTTPS and needs
 * no socket.
 */
#include "palvex_pdf/account/platform/backend/backend_realtime.h"

#include "palvex_pdf/account/platform/backend/backend_auth.h"
#include "palvex_pdf/account/platform/backend/backend_realtime_error.h"
#include "palvex_pdf/account/platform/backend/backend_json_fields.h"
#include "palvex_pdf/account/platform/backend/backend_session.h"
#include "palvex_pdf/account/platform/backend/secure_body_device.h"
#include "palvex_pdf/core/completer.h"

#include <QPointer>
#include <QWebSocket>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

namespace app {

namespace {

using namespace std::chrono_literals;

// Sent as "vsn", and it fixes the message form: send and onMessage use JSON objects with named
// fields, where version 2 of the Phoenix protocol uses arrays.
const QString protocolVersion = QStringLiteral("1.0.0");
// How long a join, an acknowledged broadcast or a leave waits for its answer, and how long a new
// socket may take to open.
constexpr std::chrono::milliseconds answerTimeout = 10s;
constexpr std::chrono::milliseconds heartbeatInterval = 25s;
constexpr std::array<std::chrono::milliseconds, 4> reconnectDelays{1s, 2s, 5s, 10s};
// The service's messages are small; nothing larger is read into memory.
constexpr qint64 maximumMessageBytes = 1024 * 1024;
// Bounds the answer to an HTTP broadcast, whose body is read just for the reason of a refusal.
constexpr qint64 maximumRefusalBytes = 64 * 1024;
constexpr HttpsLimits broadcastLimits{answerTimeout, answerTimeout, answerTimeout, answerTimeout};

} // namespace

// The socket takes its TLS configuration from the transport, so both connect under the same
// certificate settings.
BackendRealtime::BackendRealtime(const BackendEndpoint& endpoint, BackendAuth& auth, TimerSource& timers, QObject* parent)
    : QObject(parent), endpoint_(endpoint), auth_(auth), timers_(timers), tls_(endpoint.transport().tlsConfiguration())
{
    connect(&auth_, &BackendAuth::authStateChanged, this, &BackendRealtime::sendAccessToken);
}

BackendRealtime::~BackendRealtime()
{
    // Channels are finished and the list emptied before the socket is dropped, so dropSocket finds
    // no channel to notify. It still answers waiting requests as lost if the socket was up.
    for (const auto& channel : channels_) {
        channel->finish();
    }
    channels_.clear();
    dropSocket(false);
}

// Neither connects nor joins. A second call with the same topic makes a second channel, and
// broadcasts on the topic reach both. channels_ shares ownership, so a channel stays alive here
// until it is removed, closed by the service or the client ends.
std::shared_ptr<BackendRealtimeChannel> BackendRealtime::channel(const QString& topic, BackendChannelConfig config)
{
    auto made = std::make_shared<BackendRealtimeChannel>(*this, topic, std::move(config), BackendRealtimeChannel::Key());
    channels_.push_back(made);
    return made;
}

QCoro::Task<> BackendRealtime::removeChannel(std::shared_ptr<BackendRealtimeChannel> channel)
{
    const auto found = std::find(channels_.begin(), channels_.end(), channel);
    if (found == channels_.end()) {
        co_return;
    }
    // Taken out before the wait, so messages that arrive during the leave no longer reach it and a
    // second removal returns at once.
    channels_.erase(found);
    // State and join reference are read before finish(), which may change them; the leave must
    // name the join it ends.
    const bool wasOnTopic = channel->state_ == BackendRealtimeChannel::State::joined || channel->state_ == BackendRealtimeChannel::State::joining;
    const QString joinRef = channel->joinRef_;
    channel->finish();
    QPointer<BackendRealtime> self(this);
    if (wasOnTopic && isConnected() && !joinRef.isEmpty()) {
        (void)co_await pushAndWait(channel->socketTopic_, QStringLiteral("phx_leave"), OrderedJson::object(), joinRef);
    }
    // The leave may have waited up to 10 seconds. The client may be gone by then, or a new channel
    // may have been added that still needs the socket. A leave that was refused or timed out ends
    // the same way as one that succeeded.
    if (self && channels_.empty()) {
        dropSocket(false);
    }
}

namespace {

// discardChannel drops the task, so no caller is left to receive an exception. The channel is held
// by value to keep it alive through the wait.
QCoro::Task<> removeIgnoringFailure(BackendRealtime& realtime, std::shared_ptr<BackendRealtimeChannel> channel)
{
    try {
        co_await realtime.removeChannel(std::move(channel));
    } catch (...) {
        // The service ends a channel of a socket that went away by itself.
    }
}

} // namespace

void BackendRealtime::discardChannel(std::shared_ptr<BackendRealtimeChannel> channel)
{
    // Runs up to its first wait at once, so the channel is gone from here before this returns.
    auto removal = removeIgnoringFailure(*this, std::move(channel));
    Q_UNUSED(removal);
}

// The join goes on after its task object is destroyed, as QCoro tasks do. The attempt number is
// read now, so the join can later tell whether it has been superseded.
void BackendRealtime::startJoin(const std::shared_ptr<BackendRealtimeChannel>& channel)
{
    auto task = join(channel, channel->attempt_);
    Q_UNUSED(task);
}

// Holds the channel weakly, so a join waiting for a token does not keep a discarded channel alive.
QCoro::Task<> BackendRealtime::join(std::weak_ptr<BackendRealtimeChannel> weak, quint64 attempt)
{
    QPointer<BackendRealtime> self(this);
    std::optional<SecureBytes> token;
    QString failure;
    try {
        // Refreshed first when it is about to expire: a join with an expired token is refused.
        token = co_await auth_.accessTokenForRequest();
    } catch (const AppException& error) {
        failure = error.message();
    }
    const auto channel = weak.lock();
    // The token wait may have outlived the client, the channel or this attempt. The client is
    // tested first because the lines below use its members; a superseded attempt must not report a
    // failure or overwrite joinRef_.
    if (!self || !channel || channel->attempt_ != attempt || channel->state_ != BackendRealtimeChannel::State::joining) {
        co_return;
    }
    if (!failure.isEmpty()) {
        channel->failed(BackendChannelStatus::channelError, failure);
        co_return;
    }
    if (!isConnected()) {
        // Joined when the socket is open again.
        co_return;
    }
    const QString ref = nextRef();
    channel->joinRef_ = ref;
    OrderedJson payload{{"config", channel->joinConfig()}};
    // When signed out the field is left out, and the join is sent without a user token.
    if (token) {
        payload["access_token"] = std::string(reinterpret_cast<const char*>(token->data()), token->size());
    }
    expectReply(ref, [weak, attempt](ReplyStatus status, const OrderedJson& response) {
        const auto joining = weak.lock();
        // Checked again for the reply: an answer to attempt 1 must not mark the channel joined
        // while attempt 2 is under way.
        if (!joining || joining->attempt_ != attempt || joining->state_ != BackendRealtimeChannel::State::joining) {
            return;
        }
        switch (status) {
        case ReplyStatus::ok:
            joining->joined();
            break;
        case ReplyStatus::error:
            joining->failed(BackendChannelStatus::channelError, textField(response, "reason"));
            break;
        case ReplyStatus::timedOut:
            joining->failed(BackendChannelStatus::timedOut, {});
            break;
        case ReplyStatus::lost:
            // The channel heard of the lost socket already.
            break;
        }
    });
    // The join's own ref also serves as its join reference, which later messages on the channel
    // carry as "join_ref".
    send(channel->socketTopic_, QStringLiteral("phx_join"), std::move(payload), ref, ref);
}

QCoro::Task<BackendRealtime::ReplyStatus> BackendRealtime::pushAndWait(QString topic, QString event, OrderedJson payload, QString joinRef)
{
    if (!isConnected()) {
        co_return ReplyStatus::lost;
    }
    const QString ref = nextRef();
    const auto answer = std::make_shared<Completer<ReplyStatus>>();
    // Registered before sending, so the entry is in place when the reply comes. The completer is
    // shared with the handler and does not depend on this coroutine's frame. No member is touched
    // after the wait, so the client may be gone by then.
    expectReply(ref, [answer](ReplyStatus status, const OrderedJson&) { answer->complete(status); });
    send(topic, event, std::move(payload), ref, joinRef);
    const std::optional<ReplyStatus> status = co_await *answer;
    co_return status.value_or(ReplyStatus::lost);
}

// Unlike join, this lets a failed token refresh reach the caller. Without a session the request
// goes out under the publishable key.
QCoro::Task<> BackendRealtime::httpBroadcast(QString topic, QString event, OrderedJson payload, bool isPrivate)
{
    // Everything this needs of the client is taken before the first wait.
    const BackendEndpoint endpoint = endpoint_;
    const std::optional<SecureBytes> token = co_await auth_.accessTokenForRequest();
    HttpsRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = endpoint.url(QStringLiteral("/realtime/v1/api/broadcast"));
    request.headers = endpoint.credentials(token ? &*token : nullptr);
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.limits = broadcastLimits;
    const OrderedJson message{{"topic", topic.toStdString()}, {"event", event.toStdString()}, {"payload", std::move(payload)}, {"private", isPrivate}};
    SecureBodyDevice body{toSecureJsonText(OrderedJson{{"messages", OrderedJson::array({message})}})};
    // The request holds a pointer to this local, so body must stay in scope until the fetch has
    // finished.
    request.body = &body;
    const HttpsBodyResponse response = co_await endpoint.transport().fetch(std::move(request), maximumRefusalBytes);
    // Just 202 counts as accepted; even a 200 is thrown as an error.
    if (response.head.status == 202) {
        co_return;
    }
    const OrderedJson refusal = refusalBody(response.body.view());
    QString reason = textField(refusal, "error");
    if (reason.isEmpty()) {
        reason = textField(refusal, "message");
    }
    if (reason.isEmpty()) {
        reason = QStringLiteral("The realtime service answered with status %1.").arg(response.head.status);
    }
    throw BackendRealtimeError(response.head.status, reason);
}

// Without an open socket the message is dropped silently, not queued. A caller that registered a
// reply handler would then hear of it through the timeout.
void BackendRealtime::send(const QString& topic, const QString& event, OrderedJson payload, const QString& ref, const QString& joinRef)
{
    if (!isConnected()) {
        return;
    }
    OrderedJson message{{"topic", topic.toStdString()}, {"event", event.toStdString()}, {"payload", std::move(payload)}, {"ref", ref.toStdString()}};
    if (!joinRef.isEmpty()) {
        message["join_ref"] = joinRef.toStdString();
    }
    const SecureBytes utf8 = toSecureJsonText(message);
    QString text = QString::fromUtf8(utf8.view());
    // The token has been serialized by now, so its copy in the JSON tree is overwritten instead of
    // merely freed.
    for (auto& [key, value] : message["payload"].items()) {
        if (key == "access_token") {
            wipeJsonString(value);
        }
    }
    socket_->sendTextMessage(text);
    SecureBytes::wipe(text);
}

void BackendRealtime::expectReply(const QString& ref, ReplyHandler handler)
{
    auto pending = std::make_shared<Pending>();
    pending->handler = std::move(handler);
    pending->timeout = timers_.start(answerTimeout, [this, ref] {
        // Taking the entry out first means a reply and a timeout cannot both call the handler. The
        // local pointer keeps the handler alive while it runs.
        const std::shared_ptr<Pending> expired = pending_.take(ref);
        if (expired) {
            expired->handler(ReplyStatus::timedOut, OrderedJson::object());
        }
    });
    pending_.insert(ref, std::move(pending));
}

// Ends the wait without calling the handler; a late reply or timeout finds no entry and does
// nothing.
void BackendRealtime::forgetReply(const QString& ref)
{
    pending_.remove(ref);
}

// Joins, pushes and heartbeats share this counter, and reconnecting does not restart it, so a ref
// from an old socket does not match a newer request.
QString BackendRealtime::nextRef()
{
    return QString::number(++ref_);
}

// Hands a new token to channels already joined, so that they need not rejoin. The event arrives
// from the event loop after the change, so the session may be gone again even for signedIn, hence
// the null check. No handler is registered for these refs, and onMessage ignores their replies.
void BackendRealtime::sendAccessToken(BackendAuthEvent event)
{
    const BackendSession* session = auth_.currentSession();
    if ((event != BackendAuthEvent::tokenRefreshed && event != BackendAuthEvent::signedIn) || session == nullptr || !isConnected()) {
        return;
    }
    std::string token(reinterpret_cast<const char*>(session->accessToken.data()), session->accessToken.size());
    for (const auto& channel : channels_) {
        if (channel->isJoined()) {
            send(channel->socketTopic_, QStringLiteral("access_token"), OrderedJson{{"access_token", token}}, nextRef(), channel->joinRef_);
        }
    }
    // Unlike a plain memset, OPENSSL_cleanse is not optimized away for a buffer that is about to
    // be destroyed.
    OPENSSL_cleanse(token.data(), token.size());
}

// While a reconnection is scheduled this does nothing, so a new channel waits out the delay
// instead of bypassing it.
void BackendRealtime::ensureConnected()
{
    if (state_ == SocketState::closed && !reconnectTimer_) {
        connectSocket();
    }
}

void BackendRealtime::connectSocket()
{
    reconnectTimer_.reset();
    QUrl url = endpoint_.url(QStringLiteral("/realtime/v1/websocket"), encodedQueryItem(QStringLiteral("apikey"), QString::fromLatin1(endpoint_.publishableKey())) +
                                                                             QLatin1Char('&') + encodedQueryItem(QStringLiteral("vsn"), protocolVersion));
    url.setScheme(QStringLiteral("wss"));
    socket_ = std::make_unique<QWebSocket>();
    socket_->setSslConfiguration(tls_);
    socket_->setMaxAllowedIncomingMessageSize(maximumMessageBytes);
    socket_->setMaxAllowedIncomingFrameSize(maximumMessageBytes);
    connect(socket_.get(), &QWebSocket::connected, this, &BackendRealtime::onConnected);
    connect(socket_.get(), &QWebSocket::textMessageReceived, this, &BackendRealtime::onMessage);
    connect(socket_.get(), &QWebSocket::disconnected, this, [this] { dropSocket(true); });
    // A refused connection or certificate may end the socket without a disconnection.
    connect(socket_.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] { dropSocket(true); });
    state_ = SocketState::connecting;
    // Covers a socket that neither opens nor reports an error: after 10 seconds it is dropped and
    // retried like a failed one.
    connectTimer_ = timers_.start(answerTimeout, [this] { dropSocket(true); });
    socket_->open(url);
}

void BackendRealtime::onConnected()
{
    state_ = SocketState::open;
    connectTimer_.reset();
    // A successful opening starts the delays over, so the next loss is retried after 1 second.
    reconnectTries_ = 0;
    pendingHeartbeat_.clear();
    heartbeatTimer_ = timers_.start(heartbeatInterval, [this] { heartbeat(); });
    forEachChannel([this](const std::shared_ptr<BackendRealtimeChannel>& channel) {
        if (!isConnected()) {
            return false;
        }
        // A joining channel may be one whose join stopped in join() because no socket was open; it
        // has to start again here.
        if (channel->state_ == BackendRealtimeChannel::State::joining || channel->state_ == BackendRealtimeChannel::State::errored) {
            channel->rejoin();
        }
        return true;
    });
}

void BackendRealtime::heartbeat()
{
    // An answer has one full interval to arrive: a heartbeat sent 25 seconds after opening must be
    // answered by 50 seconds, or the socket is replaced.
    if (!pendingHeartbeat_.isEmpty()) {
        // The last one went unanswered: the connection is dead even if the socket does not know.
        dropSocket(true);
        return;
    }
    pendingHeartbeat_ = nextRef();
    send(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), OrderedJson::object(), pendingHeartbeat_, {});
    heartbeatTimer_ = timers_.start(heartbeatInterval, [this] { heartbeat(); });
}

void BackendRealtime::onMessage(const QString& text)
{
    OrderedJson message;
    try {
        message = parseStrictJson(text.toUtf8());
    } catch (const FormatException&) {
        return;
    }
    if (!message.is_object()) {
        return;
    }
    const QString topic = textField(message, "topic");
    const QString event = textField(message, "event");
    const QString ref = textField(message, "ref");
    const QString joinRef = textField(message, "join_ref");
    const auto payloadField = message.find("payload");
    const OrderedJson payload = payloadField != message.end() && payloadField->is_object() ? *payloadField : OrderedJson::object();
    if (topic == QStringLiteral("phoenix")) {
        if (!ref.isEmpty() && ref == pendingHeartbeat_) {
            pendingHeartbeat_.clear();
        }
        return;
    }
    if (event == QStringLiteral("phx_reply")) {
        // The entry is removed as it is read, so a duplicate reply, or one that comes after the
        // timeout, is ignored. A status other than "ok", or none, counts as an error.
        if (const std::shared_ptr<Pending> pending = pending_.take(ref)) {
            const auto response = payload.find("response");
            pending->handler(textField(payload, "status") == QStringLiteral("ok") ? ReplyStatus::ok : ReplyStatus::error,
                             response != payload.end() && response->is_object() ? *response : OrderedJson::object());
        }
        return;
    }
    forEachChannel([&](const std::shared_ptr<BackendRealtimeChannel>& channel) {
        if (channel->socketTopic_ != topic) {
            return true;
        }
        // Closes and errors name the join they concern; one of an earlier join is stale.
        const bool sameJoin = joinRef.isEmpty() || joinRef == channel->joinRef_;
        if (event == QStringLiteral("phx_close") && sameJoin) {
            // Removed before it is told, so its listeners already find it gone from the list; no
            // leave is sent, since the service ended it.
            channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
            channel->closedByService();
        } else if (event == QStringLiteral("phx_error") && sameJoin) {
            if (channel->state_ == BackendRealtimeChannel::State::joined || channel->state_ == BackendRealtimeChannel::State::joining) {
                channel->failed(BackendChannelStatus::channelError, textField(payload, "reason"));
            }
        } else if (event == QStringLiteral("broadcast")) {
            // Broadcasts are nested: the outer payload {"event":"moved","payload":{"x":1}} is
            // delivered as "moved" with {"x":1}.
            const auto inner = payload.find("payload");
            channel->deliver(textField(payload, "event"), inner != payload.end() ? *inner : OrderedJson::object());
        }
        return true;
    });
}

void BackendRealtime::dropSocket(bool reconnect)
{
    connectTimer_.reset();
    heartbeatTimer_.reset();
    pendingHeartbeat_.clear();
    // Cancelled even when the socket is already closed, so removing the last channel during a
    // retry delay also stops the retry.
    if (!reconnect) {
        reconnectTimer_.reset();
    }
    const bool wasUp = state_ != SocketState::closed;
    // Set before the channels are told, so code they run sees the client as disconnected.
    state_ = SocketState::closed;
    if (socket_) {
        // Cut off before abort or close, whose own signals would otherwise enter this method
        // again.
        QObject::disconnect(socket_.get(), nullptr, this, nullptr);
        if (reconnect) {
            socket_->abort();
        } else {
            socket_->close();
        }
        // Deleted later: this may run inside one of the socket's own signals.
        socket_.release()->deleteLater();
    }
    if (!wasUp) {
        return;
    }
    // A channel's listener may destroy the client while it handles the loss, so members are used
    // below just while self is set.
    QPointer<BackendRealtime> self(this);
    forEachChannel([](const std::shared_ptr<BackendRealtimeChannel>& channel) {
        channel->connectionLost();
        return true;
    });
    if (self) {
        failPendingReplies();
    }
    if (self && reconnect && !channels_.empty()) {
        scheduleReconnect();
    }
}

void BackendRealtime::scheduleReconnect()
{
    if (reconnectTimer_) {
        return;
    }
    // The last delay repeats: tries 0 to 3 wait 1, 2, 5 and 10 seconds, and try 7 is held to index
    // 3, again 10 seconds.
    const std::chrono::milliseconds delay = reconnectDelays[static_cast<std::size_t>(std::min(reconnectTries_, static_cast<int>(reconnectDelays.size()) - 1))];
    ++reconnectTries_;
    reconnectTimer_ = timers_.start(delay, [this] {
        reconnectTimer_.reset();
        if (state_ == SocketState::closed && !channels_.empty()) {
            connectSocket();
        }
    });
}

void BackendRealtime::failPendingReplies()
{
    // The map is emptied before the handlers run, so a request they add is not failed with the old
    // ones. The loop uses just the local copy and survives a handler that destroys the client.
    const QHash<QString, std::shared_ptr<Pending>> pending = std::exchange(pending_, {});
    for (const std::shared_ptr<Pending>& entry : pending) {
        entry->handler(ReplyStatus::lost, OrderedJson::object());
    }
}

} // namespace app
