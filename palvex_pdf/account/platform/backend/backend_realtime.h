#pragma once

#include "palvex_pdf/account/platform/backend/backend_endpoint.h"
#include "palvex_pdf/account/platform/backend/backend_realtime_channel.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/core/timer_source.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <vector>

class QWebSocket;

namespace app {

class BackendAuth;
enum class BackendAuthEvent;

// The backend's realtime service: one websocket per client, shared by all its channels, speaking
// the service's channel protocol (JSON messages with topics, events, references and join
// references). The socket opens with the first subscription and closes when the last channel is
// removed. It is kept alive by a heartbeat every 25 s; a heartbeat still unanswered at the next
// one, a failed connection or a dropped socket opens a new socket after 1, 2, 5, then every 10 s,
// and the channels join again on it by themselves.
//
// The user's access token travels only inside join and token messages, never in the socket's
// address; after every refresh of the session each joined channel is sent the new token, and the
// socket itself stays. The socket trusts exactly what the HTTPS transport trusts. All timers come
// from the given TimerSource.
class BackendRealtime : public QObject {
    Q_OBJECT
public:
    BackendRealtime(const BackendEndpoint& endpoint, BackendAuth& auth, TimerSource& timers, QObject* parent = nullptr);
    ~BackendRealtime() override;

    // A new channel for the topic (without the "realtime:" prefix); it joins when subscribed.
    std::shared_ptr<BackendRealtimeChannel> channel(const QString& topic, BackendChannelConfig config = {});
    // Leaves the channel's topic (waiting at most 10 s for the service) and forgets the channel:
    // from the call on it reports nothing more. Removing the last channel closes the socket.
    QCoro::Task<> removeChannel(std::shared_ptr<BackendRealtimeChannel> channel);
    // The same without waiting: the channel is forgotten at once and reports nothing more; the
    // leave only tells the service, and its failure is nobody's concern.
    void discardChannel(std::shared_ptr<BackendRealtimeChannel> channel);

    [[nodiscard]] bool isConnected() const { return state_ == SocketState::open; }

private:
    friend class BackendRealtimeChannel;
    enum class SocketState { closed, connecting, open };
    enum class ReplyStatus { ok, error, timedOut, lost };
    using ReplyHandler = std::function<void(ReplyStatus status, const OrderedJson& response)>;
    struct Pending {
        ReplyHandler handler;
        std::unique_ptr<TimerHandle> timeout;
    };

    // Calls `visit` for each channel of a copy of the list (a status callback may remove channels)
    // until this client is destroyed or `visit` returns false.
    template <typename Visit>
    void forEachChannel(Visit visit)
    {
        const QPointer<BackendRealtime> self(this);
        const auto channels = channels_;
        for (const auto& channel : channels) {
            if (!self || !visit(channel)) {
                return;
            }
        }
    }

    // Channels and the messages they send.
    void startJoin(const std::shared_ptr<BackendRealtimeChannel>& channel);
    QCoro::Task<> join(std::weak_ptr<BackendRealtimeChannel> channel, quint64 attempt);
    QCoro::Task<ReplyStatus> pushAndWait(QString topic, QString event, OrderedJson payload, QString joinRef);
    QCoro::Task<> httpBroadcast(QString topic, QString event, OrderedJson payload, bool isPrivate);
    void send(const QString& topic, const QString& event, OrderedJson payload, const QString& ref, const QString& joinRef);
    void expectReply(const QString& ref, ReplyHandler handler);
    void forgetReply(const QString& ref);
    [[nodiscard]] QString nextRef();
    void sendAccessToken(BackendAuthEvent event);

    // The socket.
    void ensureConnected();
    void connectSocket();
    void onConnected();
    void onMessage(const QString& text);
    void heartbeat();
    // Closes the socket on purpose; without `reconnect` nothing opens it again until a channel
    // asks.
    void dropSocket(bool reconnect);
    void scheduleReconnect();
    void failPendingReplies();

    BackendEndpoint endpoint_;
    BackendAuth& auth_;
    TimerSource& timers_;
    QSslConfiguration tls_;
    std::vector<std::shared_ptr<BackendRealtimeChannel>> channels_;
    std::unique_ptr<QWebSocket> socket_;
    SocketState state_ = SocketState::closed;
    quint64 ref_ = 0;
    QHash<QString, std::shared_ptr<Pending>> pending_;
    QString pendingHeartbeat_;
    std::unique_ptr<TimerHandle> heartbeatTimer_;
    std::unique_ptr<TimerHandle> connectTimer_;
    std::unique_ptr<TimerHandle> reconnectTimer_;
    int reconnectTries_ = 0;
};

} // namespace app
