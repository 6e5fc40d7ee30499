#pragma once

#include "palvex_pdf/vault_sync/vault_realtime_signal.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace app {

class BackendClient;
class BackendRealtimeChannel;
class VelmoraAccountService;

// The doorbell between the devices of one account for one vault: a device that uploaded and
// verified a snapshot publishes, every other device listening on the vault hears it and pulls.
// It carries no data: one private broadcast topic per owner and vault, one event, an empty
// payload that is never read.
//
// Nothing happens unless the account service's current account is the owner's, with its e-mail
// confirmed, and the backend client is signed in as the owner: that test is made before every
// start, every publication and every callback, so an account switch or a sign-out silences the
// signal at once. Reconnecting is the realtime client's own work; the signal only answers a
// channel that comes back after an interruption with one catch-up callback.
//
// The account service and the backend client must outlive the signal.
class SupabaseVaultRealtimeSignal final : public VaultRealtimeSignal {
public:
    static constexpr const char* event = "encrypted_snapshot_ready";

    // Throws FormatException "Invalid PDF VELMORA account ID." unless `ownerUserId` is a
    // lower-case UUID, "Invalid encrypted vault ID." unless `vaultId` is 32 lower-case hex digits.
    SupabaseVaultRealtimeSignal(VelmoraAccountService& accountService, BackendClient& client, QString ownerUserId, QString vaultId);
    ~SupabaseVaultRealtimeSignal() override;
    SupabaseVaultRealtimeSignal(const SupabaseVaultRealtimeSignal&) = delete;
    SupabaseVaultRealtimeSignal& operator=(const SupabaseVaultRealtimeSignal&) = delete;

    // "vault-sync:" + owner + ":" + vault.
    [[nodiscard]] static QString topic(const QString& ownerUserId, const QString& vaultId);

    // Does nothing while started, and nothing without authorisation (a later call may start).
    void start(std::function<void()> onAnnouncement) override;
    // Forgets the channel and removes it from the client; a failed removal is ignored.
    void stop() override;
    // One announcement through the service's HTTP broadcast, from a channel that is never
    // subscribed and is removed afterwards in every case. Nothing is sent without authorisation.
    // Throws what the delivery threw (BackendRealtimeError, NetworkException).
    QCoro::Task<> publish();

    [[nodiscard]] bool isStarted() const { return channel_ != nullptr; }
    // Started and the current channel is joined to its topic.
    [[nodiscard]] bool isJoined() const;

private:
    [[nodiscard]] bool authorized() const;
    [[nodiscard]] std::shared_ptr<BackendRealtimeChannel> makeChannel() const;
    void onStatus(const BackendRealtimeChannel* channel, bool subscribed);
    void onBroadcast(const BackendRealtimeChannel* channel);
    // Runs the callback from a copy: it may stop or destroy this signal.
    void callBack();

    VelmoraAccountService& accountService_;
    BackendClient& client_;
    QString ownerUserId_;
    QString vaultId_;
    std::shared_ptr<BackendRealtimeChannel> channel_;
    std::function<void()> onAnnouncement_;
    bool interrupted_ = false;
};

} // namespace app
