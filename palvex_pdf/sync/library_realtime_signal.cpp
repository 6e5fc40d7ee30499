/*
 * Holds one realtime channel on the owner's topic and turns its broadcasts into calls of the
 * stored callback. start opens the channel through connect, and the channel's status reports drive
 * the rest: a subscription clears the retry count and may ask for a catch-up, a closing drops the
 * channel and leads through scheduleReconnect and reconnectDue back to connect. publish stands
 * outside that cycle: it borrows the subscribed channel if there is one and otherwise uses HTTP.
 */
#include "palvex_pdf/sync/library_realtime_signal.h"

#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

#include <algorithm>
#include <array>
#include <exception>

namespace app {
namespace {

using namespace std::chrono_literals;

// The sender learns whether the service took its announcement (else it falls back to HTTP);
// nobody hears their own; no presence.
const BackendChannelConfig libraryChannelConfig{true, false, {}, true};

// Indexed by attempt_; scheduleReconnect stays on the last entry once the list is used up.
constexpr std::array<std::chrono::milliseconds, 4> reconnectDelays{2s, 5s, 15s, 30s};

} // namespace

SupabaseLibraryRealtimeSignal::SupabaseLibraryRealtimeSignal(VelmoraAccountService& accountService, BackendClient& client, QString userId,
                                                             TimerSource& timers)
    : accountService_(accountService), client_(client), userId_(std::move(userId)), timers_(timers)
{
    // The parameter has been moved from by now, so the test must read the member.
    if (!account_vault_identity::isOwnerUserId(userId_)) {
        throw FormatException(QStringLiteral("Invalid PDF VELMORA account ID."));
    }
}

SupabaseLibraryRealtimeSignal::~SupabaseLibraryRealtimeSignal() { stop(); }

QString SupabaseLibraryRealtimeSignal::topic(const QString& userId) { return QStringLiteral("library-sync:") + userId; }

bool SupabaseLibraryRealtimeSignal::authorized() const
{
    const std::optional<VelmoraAccount> account = accountService_.currentAccount();
    return account && account->emailConfirmed && account->id == userId_ && client_.auth().currentUserId() == userId_;
}

std::shared_ptr<BackendRealtimeChannel> SupabaseLibraryRealtimeSignal::makeChannel() const
{
    return client_.realtime().channel(topic(userId_), libraryChannelConfig);
}

void SupabaseLibraryRealtimeSignal::start(std::function<void()> onChange)
{
    if (started_ || !authorized()) {
        return;
    }
    started_ = true;
    onChange_ = std::move(onChange);
    // Reset before connect, so a subscription reported at any moment finds the window's state
    // ready.
    startupOver_ = false;
    startupWindow_ = timers_.start(lateSubscription, [this] { startupOver_ = true; });
    connect();
}

void SupabaseLibraryRealtimeSignal::connect()
{
    if (!started_ || !authorized() || channel_) {
        return;
    }
    channel_ = makeChannel();
    // The channel's callbacks end with its removal (stop, and so the destructor) or with its
    // closing: `this` is alive whenever they run.
    const BackendRealtimeChannel* channel = channel_.get();
    try {
        channel_->onBroadcast(QString::fromLatin1(event), [this, channel](const OrderedJson&) { onBroadcast(channel); });
        channel_->subscribe([this, channel](BackendChannelStatus status, const QString&) { onStatus(channel, status); });
    } catch (...) {
        // channel_ is emptied before the discard runs, so a status reported during the removal no
        // longer matches and schedules no reconnect.
        subscribed_ = false;
        client_.realtime().discardChannel(std::exchange(channel_, nullptr));
        throw;
    }
}

void SupabaseLibraryRealtimeSignal::onStatus(const BackendRealtimeChannel* channel, BackendChannelStatus status)
{
    // A late report from a dropped or replaced channel is ignored; the captured pointer is only
    // compared, never dereferenced.
    if (!started_ || channel != channel_.get()) {
        return;
    }
    if (status == BackendChannelStatus::subscribed) {
        subscribed_ = true;
        attempt_ = 0;
        // Read before hasSubscribed_ is set, or every first subscription would ask for a sync. A
        // first one 3 s after start gives false, one 40 s after start gives true, and so does a
        // second one at any time.
        const bool catchUp = hasSubscribed_ || startupOver_;
        hasSubscribed_ = true;
        if (catchUp && authorized()) {
            callBack();
        }
        return;
    }
    // The channel may stay while it rejoins, but publish goes over HTTP until it is subscribed
    // again.
    subscribed_ = false;
    // An error or a time-out is the realtime client's to mend by rejoining; a closed channel is
    // finished for good and needs a new one.
    if (status == BackendChannelStatus::closed) {
        channel_.reset();
        scheduleReconnect();
    }
}

void SupabaseLibraryRealtimeSignal::onBroadcast(const BackendRealtimeChannel* channel)
{
    if (started_ && channel == channel_.get() && authorized()) {
        callBack();
    }
}

void SupabaseLibraryRealtimeSignal::scheduleReconnect()
{
    if (!started_ || reconnectTimer_) {
        return;
    }
    // Five closings in a row without a subscription wait 2, 5, 15, 30 and 30 s: attempt_ runs from
    // 0 to 4 while the index stops at 3.
    const std::size_t index = static_cast<std::size_t>(std::min<int>(attempt_, static_cast<int>(reconnectDelays.size()) - 1));
    ++attempt_;
    reconnectTimer_ = timers_.start(reconnectDelays[index], [this] { reconnectDue(); });
}

void SupabaseLibraryRealtimeSignal::reconnectDue()
{
    // Released first: scheduleReconnect takes a held timer for a pending one and would start no
    // other after a failed connect.
    reconnectTimer_.reset();
    if (!started_) {
        return;
    }
    if (!authorized()) {
        // Given up until the engine's next run starts the signal again for an owner who is back.
        started_ = false;
        onChange_ = nullptr;
        return;
    }
    try {
        connect();
    } catch (...) {
        // connect leaves no channel behind when it throws, so the next try is not blocked by its
        // own test of channel_.
        scheduleReconnect();
    }
}

void SupabaseLibraryRealtimeSignal::stop()
{
    // A repeated call finds everything cleared already, so the destructor may follow an explicit
    // stop.
    started_ = false;
    subscribed_ = false;
    hasSubscribed_ = false;
    onChange_ = nullptr;
    startupWindow_.reset();
    startupOver_ = false;
    attempt_ = 0;
    reconnectTimer_.reset();
    if (auto channel = std::exchange(channel_, nullptr)) {
        client_.realtime().discardChannel(std::move(channel));
    }
}

QCoro::Task<> SupabaseLibraryRealtimeSignal::publish()
{
    if (!authorized()) {
        co_return;
    }
    // Only locals after a wait: the signal may be stopped or replaced by then, the client not.
    BackendRealtime& realtime = client_.realtime();
    const QString eventName = QString::fromLatin1(event);
    const QString topicName = topic(userId_);
    if (started_ && subscribed_ && channel_) {
        // Keeps the channel object alive through the wait even if stop drops channel_ meanwhile.
        const std::shared_ptr<BackendRealtimeChannel> joined = channel_;
        // Starts as an error so that a send that throws falls through to HTTP like any answer
        // other than ok.
        BackendSendResult sent = BackendSendResult::error;
        try {
            sent = co_await joined->send(eventName, OrderedJson::object());
        } catch (...) {
            // Sent over HTTP instead.
        }
        if (sent == BackendSendResult::ok) {
            co_return;
        }
    }
    std::shared_ptr<BackendRealtimeChannel> unsubscribed = realtime.channel(topicName, libraryChannelConfig);
    // Held back so that the temporary channel is discarded on success and failure alike before the
    // error goes on.
    std::exception_ptr failure;
    try {
        co_await unsubscribed->httpSend(eventName, OrderedJson::object());
    } catch (...) {
        failure = std::current_exception();
    }
    realtime.discardChannel(std::move(unsubscribed));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void SupabaseLibraryRealtimeSignal::callBack()
{
    // Called directly, onChange_ could be destroyed by stop while it is still running.
    const std::function<void()> callback = onChange_;
    if (callback) {
        callback();
    }
}

} // namespace app
