/*
 * Keeps one topic joined on the shared realtime socket and passes broadcasts both ways.
 * Subscribing starts a join through the client, whose outcome comes back through joined, failed,
 * connectionLost or closedByService; a failure arms a timer that leads to the next join. The
 * client is held by a QPointer that turns null when it is destroyed, so methods test it before
 * use. Callbacks may remove the channel, so they run from copies, with a shared pointer keeping
 * the channel alive. The finished state is final: such a channel neither joins nor delivers.
 */
#include "palvex_pdf/account/platform/backend/backend_realtime_channel.h"

#include "palvex_pdf/account/platform/backend/backend_realtime.h"
#include "palvex_pdf/core/errors.h"

#include <algorithm>
#include <array>

namespace app {

namespace {

using namespace std::chrono_literals;

// The waits before joining again, as the platform's own clients space them.
constexpr std::array<std::chrono::milliseconds, 4> rejoinDelays{1s, 2s, 5s, 10s};

} // namespace

// The prefixed topic is built from the member, not from the moved-from parameter, which works
// because topic_ is declared before socketTopic_. For example "room" gives "realtime:room".
BackendRealtimeChannel::BackendRealtimeChannel(BackendRealtime& realtime, QString topic, BackendChannelConfig config, Key)
    : realtime_(&realtime), topic_(std::move(topic)), socketTopic_(QStringLiteral("realtime:") + topic_), config_(std::move(config))
{
    if (topic_.isEmpty()) {
        throw ArgumentError(QStringLiteral("topic"), QStringLiteral("is empty"));
    }
}

BackendRealtimeChannel::~BackendRealtimeChannel() = default;

OrderedJson BackendRealtimeChannel::joinConfig() const
{
    return {{"broadcast", {{"ack", config_.broadcastAck}, {"self", config_.broadcastSelf}}},
            {"presence", {{"key", config_.presenceKey.toStdString()}, {"enabled", false}}},
            {"postgres_changes", OrderedJson::array()},
            {"private", config_.isPrivate}};
}

// Listeners can be added before or after subscribing, and several for one event are called in the
// order added. After the end they are dropped, since finish() has already cleared the list.
void BackendRealtimeChannel::onBroadcast(QString event, BroadcastCallback callback)
{
    if (state_ != State::finished) {
        listeners_.emplace_back(std::move(event), std::move(callback));
    }
}

void BackendRealtimeChannel::subscribe(StatusCallback onStatus)
{
    if (state_ != State::idle || !realtime_) {
        return;
    }
    onStatus_ = std::move(onStatus);
    rejoin();
}

QCoro::Task<BackendSendResult> BackendRealtimeChannel::send(QString event, OrderedJson payload)
{
    if (state_ != State::joined || !realtime_ || !realtime_->isConnected()) {
        co_return BackendSendResult::error;
    }
    OrderedJson message{{"type", "broadcast"}, {"event", event.toStdString()}, {"payload", std::move(payload)}};
    // Without acknowledgements, ok means only that the message was handed to the client, not that
    // the service took it.
    if (!config_.broadcastAck) {
        realtime_->send(socketTopic_, QStringLiteral("broadcast"), std::move(message), realtime_->nextRef(), joinRef_);
        co_return BackendSendResult::ok;
    }
    // Nothing of this channel is touched after the wait: it may be gone by then.
    const BackendRealtime::ReplyStatus status = co_await realtime_->pushAndWait(socketTopic_, QStringLiteral("broadcast"), std::move(message), joinRef_);
    switch (status) {
    case BackendRealtime::ReplyStatus::ok:
        co_return BackendSendResult::ok;
    case BackendRealtime::ReplyStatus::timedOut:
        co_return BackendSendResult::timedOut;
    case BackendRealtime::ReplyStatus::error:
    case BackendRealtime::ReplyStatus::lost:
        break;
    }
    co_return BackendSendResult::error;
}

// Uses the topic without its prefix, unlike the socket messages, and needs no join.
QCoro::Task<> BackendRealtimeChannel::httpSend(QString event, OrderedJson payload)
{
    if (!realtime_) {
        throw StateError(QStringLiteral("The realtime client of this channel is gone."));
    }
    co_await realtime_->httpBroadcast(topic_, std::move(event), std::move(payload), config_.isPrivate);
}

void BackendRealtimeChannel::rejoin()
{
    if (state_ == State::finished || !realtime_) {
        return;
    }
    rejoinTimer_.reset();
    // Forget the earlier join's pending reply before starting another, so that its answer or
    // time-out cannot be taken for the new one's.
    if (!joinRef_.isEmpty()) {
        realtime_->forgetReply(joinRef_);
        joinRef_.clear();
    }
    state_ = State::joining;
    ++attempt_;
    if (realtime_->isConnected()) {
        realtime_->startJoin(shared_from_this());
    } else {
        // Joined as soon as the socket is open.
        realtime_->ensureConnected();
    }
}

// Clearing the count makes the next failure wait 1 s again, however long the waits had grown.
void BackendRealtimeChannel::joined()
{
    state_ = State::joined;
    rejoinTries_ = 0;
    report(BackendChannelStatus::subscribed, {});
}

void BackendRealtimeChannel::failed(BackendChannelStatus status, const QString& reason)
{
    state_ = State::errored;
    // The timer is armed before the callback runs, so a callback that removes the channel also
    // cancels this rejoin through finish().
    scheduleRejoin();
    report(status, reason);
}

void BackendRealtimeChannel::connectionLost()
{
    // An errored channel already has its rejoin timer; failing it again would report twice and
    // lengthen the wait. Idle and finished channels have nothing to lose.
    if (state_ == State::joined || state_ == State::joining) {
        failed(BackendChannelStatus::channelError, QStringLiteral("The realtime connection was lost."));
    }
}

void BackendRealtimeChannel::closedByService()
{
    if (state_ == State::finished) {
        return;
    }
    // Taken before finish(), which clears the callback; the channel is thus already finished when
    // its owner hears of it.
    const StatusCallback onStatus = onStatus_;
    const auto self = shared_from_this();
    finish();
    if (onStatus) {
        onStatus(BackendChannelStatus::closed, {});
    }
}

void BackendRealtimeChannel::deliver(const QString& event, const OrderedJson& payload)
{
    if (state_ != State::joined) {
        return;
    }
    const auto self = shared_from_this();
    // A copy: a listener may add listeners or remove the channel.
    const auto listeners = listeners_;
    for (const auto& [name, callback] : listeners) {
        // The state is tested again for each listener, so that one which ends the channel silences
        // those after it.
        if (name == event && state_ == State::joined) {
            callback(payload);
        }
    }
}

void BackendRealtimeChannel::finish()
{
    state_ = State::finished;
    rejoinTimer_.reset();
    // The join may still be unanswered; its handler must not reach a finished channel.
    if (realtime_ && !joinRef_.isEmpty()) {
        realtime_->forgetReply(joinRef_);
    }
    onStatus_ = nullptr;
    listeners_.clear();
}

void BackendRealtimeChannel::scheduleRejoin()
{
    if (!realtime_) {
        return;
    }
    // The count is capped at the last entry: tries 0, 1, 2 and 3 wait 1, 2, 5 and 10 s, and try 7
    // takes min(7, 3) = 3, again 10 s.
    const std::chrono::milliseconds delay = rejoinDelays[static_cast<std::size_t>(std::min(rejoinTries_, static_cast<int>(rejoinDelays.size()) - 1))];
    ++rejoinTries_;
    // A weak pointer, so that a waiting timer does not keep a removed channel alive.
    const std::weak_ptr<BackendRealtimeChannel> weak = weak_from_this();
    rejoinTimer_ = realtime_->timers_.start(delay, [weak] {
        const auto channel = weak.lock();
        if (!channel || channel->state_ != State::errored || !channel->realtime_) {
            return;
        }
        channel->rejoinTimer_.reset();
        if (channel->realtime_->isConnected()) {
            channel->rejoin();
        } else {
            // The socket comes back on its own schedule and joins every waiting channel.
            channel->realtime_->ensureConnected();
        }
    });
}

void BackendRealtimeChannel::report(BackendChannelStatus status, const QString& reason)
{
    // The callback may end the channel, which clears onStatus_; calling the member directly would
    // destroy the function while it runs.
    const StatusCallback onStatus = onStatus_;
    const auto self = shared_from_this();
    if (onStatus) {
        onStatus(status, reason);
    }
}

} // namespace app
