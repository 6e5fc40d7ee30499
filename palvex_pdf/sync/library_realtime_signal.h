#pragma once

#include "palvex_pdf/core/timer_source.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace app {

// The doorbell between the devices of one account for its cloud library: it carries no data, a
// ring only makes the engine run a sync, which finds out by listing what changed. The engine
// knows the signal only through this face.
class LibraryRealtimeSignal {
public:
    virtual ~LibraryRealtimeSignal() = default;

    // Begins listening; `onChange` runs on the UI thread whenever another device announces a
    // change. Does nothing while started. May throw when the connection cannot be set up.
    virtual void start(std::function<void()> onChange) = 0;
    // Ends listening and forgets the callback.
    virtual void stop() = 0;
    // Tells the owner's other devices that this device changed the cloud library.
    virtual QCoro::Task<> publish() = 0;
};

class BackendClient;
class BackendRealtimeChannel;
enum class BackendChannelStatus;
class VelmoraAccountService;

// The doorbell of one owner's cloud library over the backend's realtime service: one private
// broadcast topic per owner, one event, an empty payload that is never read. A ring only makes
// the engine sync; the sync finds out what changed by listing.
//
// Nothing happens unless the account service's current account is the owner's, with its e-mail
// confirmed, and the backend client is signed in as the owner: that test is made before every
// start, connection, publication and callback. The realtime client rejoins a channel after an
// error or a time-out by itself; only a channel the service closed is finished, and the signal
// then opens a new one after 2, 5, 15 and then every 30 s, until one subscribes or the owner is no
// longer signed in. A subscription after an earlier one (events may have been missed meanwhile),
// or a first one that came after the engine's own start-up run was long over, asks for a sync.
//
// The account service and the backend client must outlive the signal; every timer comes from
// the given source.
class SupabaseLibraryRealtimeSignal final : public LibraryRealtimeSignal {
public:
    static constexpr const char* event = "library_changed";
    // A first subscription at least this long after start asks for a sync.
    static constexpr std::chrono::seconds lateSubscription{30};

    // Throws FormatException "Invalid PDF VELMORA account ID." unless `userId` is a lower-case UUID.
    SupabaseLibraryRealtimeSignal(VelmoraAccountService& accountService, BackendClient& client, QString userId,
                                  TimerSource& timers = TimerSource::system());
    ~SupabaseLibraryRealtimeSignal() override;
    SupabaseLibraryRealtimeSignal(const SupabaseLibraryRealtimeSignal&) = delete;
    SupabaseLibraryRealtimeSignal& operator=(const SupabaseLibraryRealtimeSignal&) = delete;

    // "library-sync:" + the user id.
    [[nodiscard]] static QString topic(const QString& userId);

    // Does nothing while started, and nothing without authorisation (the engine's next run tries
    // again). Throws what setting up the channel threw, with no channel left behind.
    void start(std::function<void()> onChange) override;
    void stop() override;
    // Over the subscribed channel with the service's acknowledgement; otherwise (still connecting,
    // the send refused or unanswered) through the service's HTTP broadcast from a second channel
    // that is never subscribed and is removed afterwards. Nothing is sent without authorisation.
    // Throws what the HTTP delivery threw.
    QCoro::Task<> publish() override;

    [[nodiscard]] bool isStarted() const { return started_; }
    [[nodiscard]] bool isSubscribed() const { return subscribed_; }
    // A channel is open or being opened (not waiting for a reconnect).
    [[nodiscard]] bool hasChannel() const { return channel_ != nullptr; }

private:
    [[nodiscard]] bool authorized() const;
    [[nodiscard]] std::shared_ptr<BackendRealtimeChannel> makeChannel() const;
    void connect();
    void onStatus(const BackendRealtimeChannel* channel, BackendChannelStatus status);
    void onBroadcast(const BackendRealtimeChannel* channel);
    void scheduleReconnect();
    void reconnectDue();
    // Runs the callback from a copy: it may stop this signal.
    void callBack();

    VelmoraAccountService& accountService_;
    BackendClient& client_;
    QString userId_;
    TimerSource& timers_;
    std::shared_ptr<BackendRealtimeChannel> channel_;
    std::unique_ptr<TimerHandle> reconnectTimer_;
    // Runs out `lateSubscription` after start; until then a first subscription is the engine's
    // own start-up run's business.
    std::unique_ptr<TimerHandle> startupWindow_;
    bool startupOver_ = false;
    std::function<void()> onChange_;
    bool started_ = false;
    bool subscribed_ = false;
    bool hasSubscribed_ = false;
    int attempt_ = 0;
};

} // namespace app
