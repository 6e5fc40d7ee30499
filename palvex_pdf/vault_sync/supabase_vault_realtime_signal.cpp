/*
 * Listens on one realtime channel for announcements about a vault and sends announcements over
 * separate short-lived channels. `start` creates the channel and ties both of its callbacks to
 * that channel's address; `onBroadcast` and `onStatus` drop whatever comes from another one and
 * reach the listener through `callBack`. `publish` works without `start` and leaves `channel_`
 * untouched.
 */
#include "palvex_pdf/vault_sync/supabase_vault_realtime_signal.h"

#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

#include <exception>

namespace app {

namespace {

// Every device but the sender hears an announcement, and nobody needs to know it arrived: no
// acknowledgement (unlike the library's topic), no self-delivery, no presence.
const BackendChannelConfig channelConfig{false, false, {}, true};

} // namespace

SupabaseVaultRealtimeSignal::SupabaseVaultRealtimeSignal(VelmoraAccountService& accountService, BackendClient& client, QString ownerUserId,
                                                         QString vaultId)
    : accountService_(accountService), client_(client), ownerUserId_(std::move(ownerUserId)), vaultId_(std::move(vaultId))
{
    if (!account_vault_identity::isOwnerUserId(ownerUserId_)) {
        throw FormatException(QStringLiteral("Invalid PDF VELMORA account ID."));
    }
    if (!account_vault_identity::isVaultId(vaultId_)) {
        throw FormatException(QStringLiteral("Invalid encrypted vault ID."));
    }
}

SupabaseVaultRealtimeSignal::~SupabaseVaultRealtimeSignal()
{
    stop();
}

QString SupabaseVaultRealtimeSignal::topic(const QString& ownerUserId, const QString& vaultId)
{
    return QStringLiteral("vault-sync:") + ownerUserId + QLatin1Char(':') + vaultId;
}

bool SupabaseVaultRealtimeSignal::authorized() const
{
    const std::optional<VelmoraAccount> account = accountService_.currentAccount();
    // Two sources must agree on the owner, the account service and the backend client's own
    // session, since either may change without the other.
    return account && account->emailConfirmed && account->id == ownerUserId_ && client_.auth().currentUserId() == ownerUserId_;
}

std::shared_ptr<BackendRealtimeChannel> SupabaseVaultRealtimeSignal::makeChannel() const
{
    return client_.realtime().channel(topic(ownerUserId_, vaultId_), channelConfig);
}

bool SupabaseVaultRealtimeSignal::isJoined() const
{
    return channel_ && channel_->isJoined();
}

void SupabaseVaultRealtimeSignal::start(std::function<void()> onAnnouncement)
{
    if (channel_ || !authorized()) {
        return;
    }
    interrupted_ = false;
    onAnnouncement_ = std::move(onAnnouncement);
    // `channel_` is set before `subscribe`, because a status reported during that call is compared
    // with it and would otherwise be dropped.
    channel_ = makeChannel();
    // The channel's callbacks end with its removal, which stop() (and so the destructor) makes
    // before it returns: `this` is alive whenever they run.
    const BackendRealtimeChannel* channel = channel_.get();
    channel_->onBroadcast(QString::fromLatin1(event), [this, channel](const OrderedJson&) { onBroadcast(channel); });
    channel_->subscribe([this, channel](BackendChannelStatus status, const QString&) { onStatus(channel, status == BackendChannelStatus::subscribed); });
}

void SupabaseVaultRealtimeSignal::stop()
{
    // State is cleared before the channel is discarded: a callback arriving during the removal
    // finds `channel_` null, matches nothing and is ignored. A second call finds no channel and
    // does nothing more.
    interrupted_ = false;
    onAnnouncement_ = nullptr;
    if (auto channel = std::exchange(channel_, nullptr)) {
        client_.realtime().discardChannel(std::move(channel));
    }
}

QCoro::Task<> SupabaseVaultRealtimeSignal::publish()
{
    if (!authorized()) {
        co_return;
    }
    // Only locals after the wait: the signal may be gone by then, the client may not.
    BackendRealtime& realtime = client_.realtime();
    std::shared_ptr<BackendRealtimeChannel> channel = makeChannel();
    // The failure is kept rather than left to propagate, so that the channel is discarded on both
    // paths before the caller sees the exception.
    std::exception_ptr failure;
    try {
        co_await channel->httpSend(QString::fromLatin1(event), OrderedJson::object());
    } catch (...) {
        failure = std::current_exception();
    }
    realtime.discardChannel(std::move(channel));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void SupabaseVaultRealtimeSignal::onStatus(const BackendRealtimeChannel* channel, bool subscribed)
{
    if (channel != channel_.get()) {
        return;
    }
    if (!subscribed) {
        interrupted_ = true;
        return;
    }
    // The first successful join finds the flag false and stays silent. After a drop the sequence
    // is not subscribed, then subscribed: the flag goes true, is reset here and yields one
    // callback, however many drops were reported in between.
    const bool missedSome = std::exchange(interrupted_, false);
    if (missedSome && authorized()) {
        callBack();
    }
}

void SupabaseVaultRealtimeSignal::onBroadcast(const BackendRealtimeChannel* channel)
{
    if (channel == channel_.get() && authorized()) {
        callBack();
    }
}

void SupabaseVaultRealtimeSignal::callBack()
{
    const std::function<void()> callback = onAnnouncement_;
    if (callback) {
        callback();
    }
}

} // namespace app
