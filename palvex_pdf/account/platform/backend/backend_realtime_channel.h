#pragma once

#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/core/timer_source.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace app {

class BackendRealtime;

// How a channel joins its topic.
struct BackendChannelConfig {
    // The service acknowledges each broadcast this channel sends.
    bool broadcastAck = false;
    // The channel also receives its own broadcasts.
    bool broadcastSelf = false;
    // Empty: presence off.
    QString presenceKey;
    // Only users the service authorises for the topic may join it.
    bool isPrivate = true;
};

enum class BackendChannelStatus { subscribed, channelError, timedOut, closed };

enum class BackendSendResult { ok, error, timedOut };

// One channel of the realtime service: a topic, the broadcast listeners on it and its
// subscription. Made by BackendRealtime::channel; it belongs to that client until removed.
//
// Once subscribed, the channel keeps itself joined: after a refused join, a join without an
// answer, an error from the service or a lost connection it reports the status and joins again by
// itself (after 1, 2, 5, then every 10 s, until a join succeeds), reporting "subscribed" when it
// is back. Only the service closing the channel ends it, reported as "closed": a closed channel
// is finished and never joins again (make a new one). A removed channel reports nothing more.
// Every callback runs on the event loop's thread.
class BackendRealtimeChannel : public std::enable_shared_from_this<BackendRealtimeChannel> {
public:
    using StatusCallback = std::function<void(BackendChannelStatus status, const QString& reason)>;
    using BroadcastCallback = std::function<void(const OrderedJson& payload)>;

    // Only BackendRealtime holds the key.
    class Key {
        friend class BackendRealtime;
        Key() = default;
    };
    BackendRealtimeChannel(BackendRealtime& realtime, QString topic, BackendChannelConfig config, Key);
    ~BackendRealtimeChannel();
    BackendRealtimeChannel(const BackendRealtimeChannel&) = delete;
    BackendRealtimeChannel& operator=(const BackendRealtimeChannel&) = delete;

    // The topic as given, without the "realtime:" prefix the socket protocol adds.
    [[nodiscard]] const QString& topic() const { return topic_; }
    [[nodiscard]] const BackendChannelConfig& config() const { return config_; }
    [[nodiscard]] bool isJoined() const { return state_ == State::joined; }

    // Calls `callback` with the payload of every broadcast of that event the channel receives.
    void onBroadcast(QString event, BroadcastCallback callback);
    // Joins the topic and keeps it joined; statuses go to `onStatus`. A second call does nothing.
    void subscribe(StatusCallback onStatus);
    // Broadcasts over the joined channel. With acknowledgements the result is the service's
    // answer (or a time-out after 10 s); without, ok once sent. A channel that is not joined
    // sends nothing and answers error.
    QCoro::Task<BackendSendResult> send(QString event, OrderedJson payload);
    // Broadcasts through the service's HTTP endpoint, joined or not. Throws BackendRealtimeError
    // when the service does not accept it, NetworkException when it does not answer.
    QCoro::Task<> httpSend(QString event, OrderedJson payload);

private:
    friend class BackendRealtime;
    enum class State { idle, joining, joined, errored, finished };

    // The join payload's configuration, as the platform's clients send it.
    [[nodiscard]] OrderedJson joinConfig() const;
    void rejoin();
    void joined();
    void failed(BackendChannelStatus status, const QString& reason);
    void connectionLost();
    void closedByService();
    void deliver(const QString& event, const OrderedJson& payload);
    // Ends the channel without a word: no status, no broadcast, no rejoin.
    void finish();
    void scheduleRejoin();
    void report(BackendChannelStatus status, const QString& reason);

    QPointer<BackendRealtime> realtime_;
    QString topic_;
    QString socketTopic_;
    BackendChannelConfig config_;
    State state_ = State::idle;
    StatusCallback onStatus_;
    std::vector<std::pair<QString, BroadcastCallback>> listeners_;
    // The reference of the current join; every message of the channel carries it.
    QString joinRef_;
    // Raised by every join, so that a late answer to an earlier one is ignored.
    quint64 attempt_ = 0;
    int rejoinTries_ = 0;
    std::unique_ptr<TimerHandle> rejoinTimer_;
};

} // namespace app
