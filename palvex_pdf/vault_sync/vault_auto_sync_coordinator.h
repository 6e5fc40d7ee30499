#pragma once

#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/vault_sync/vault_realtime_signal.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace app {

enum class VaultAutoSyncState {
    // Nothing scheduled; the vault is locked.
    idle,
    // Work waits for its timer or for the screen to be ready.
    pending,
    // A run is under way.
    syncing,
    // The last run succeeded and nothing waits.
    synced,
    // The last run failed; a retry is scheduled.
    retrying,
};

// Decides when the vault screen synchronises, so that the user never has to: local changes are
// debounced, an unlock pulls at once and twice more in the following half minute, another
// device's announcement or an account change pulls, a screen that is not ready is waited for,
// failures are retried with a doubling delay, and at most one run goes at a time, with one more
// run for the work that arrived during it.
//
// It does not know how to synchronise: the screen gives it the run, a readiness test and a state
// listener. Single-threaded: every timer and every completion runs on the UI thread, through the
// given TimerSource. A generation raised by every lock and by disposal keeps a run that straddles
// a lock from touching the next unlock's state.
class VaultAutoSyncCoordinator : public QObject {
    Q_OBJECT

public:
    struct Options {
        // One run; true when it synchronised. A run that throws counts as failed.
        std::function<QCoro::Task<bool>()> sync;
        // Whether the screen may synchronise now; a test that throws counts as not ready.
        std::function<bool()> ready;
        // Told every change of state, never the same state twice in a row.
        std::function<void(VaultAutoSyncState)> onState;
        // Delay after a local change.
        std::chrono::milliseconds debounce{700};
        // Delay after the first failure, doubled by every further one up to `maxRetryDelay`.
        std::chrono::milliseconds firstRetryDelay{5000};
        std::chrono::milliseconds maxRetryDelay{120000};
        // Period of the pulls after an unlock.
        std::chrono::milliseconds pullInterval{15000};
        // How often a coordinator waiting for readiness with work to upload looks again.
        std::chrono::milliseconds readinessRecheck{500};
        // The source of announcements: a listener for the bound owner and vault, or nothing. A
        // factory that throws counts as nothing.
        std::function<std::unique_ptr<VaultRealtimeSignal>()> realtimeFactory;
    };

    explicit VaultAutoSyncCoordinator(Options options, TimerSource& timers = TimerSource::system(), QObject* parent = nullptr);
    ~VaultAutoSyncCoordinator() override;

    [[nodiscard]] VaultAutoSyncState state() const { return state_; }
    [[nodiscard]] bool isDisposed() const { return disposed_; }
    [[nodiscard]] bool hasListener() const { return signal_ != nullptr; }

    // The vault changed on this device: upload after the debounce.
    void localChange();
    // Starts the pull window (now, and after one and two intervals).
    void onUnlocked();
    // Ends everything of this unlock; a run under way is discarded when it ends. A local change
    // not yet uploaded, and a pull, wait for the next unlock.
    void onLocked();
    // Drops the listener of the previous account and pulls; a new listener starts when ready.
    void onAccountChanged();
    // Another device announced a snapshot. Ignored without a running listener.
    void onRemoteChange();
    // The screen's readiness may have changed: when ready, start listening and run what waits.
    void onReadinessChanged();
    // Pulls at once. The running attempt's result when one runs; false when disposed or not ready.
    QCoro::Task<bool> syncNow();
    // Finishes the coordinator: timers and the listener stop, and every later call does nothing.
    void dispose();

private:
    using Attempt = std::shared_ptr<QCoro::Task<bool>>;

    void emitState(VaultAutoSyncState state);
    [[nodiscard]] bool isReady() const;
    void requestPull();
    void schedule(std::chrono::milliseconds delay);
    Attempt attempt();
    static QCoro::Task<bool> run(QPointer<VaultAutoSyncCoordinator> self, std::function<QCoro::Task<bool>()> sync, int generation,
                                 bool hadLocalChange);
    bool finish(bool succeeded, int generation, bool hadLocalChange);
    [[nodiscard]] std::chrono::milliseconds retryDelay() const;
    void pullTick(int tick);
    void startListener(bool knownReady);
    void stopListener();

    Options options_;
    TimerSource& timers_;
    std::unique_ptr<TimerHandle> pendingTimer_;
    std::unique_ptr<TimerHandle> pullTimer_;
    // Set while a run is under way; `running_` holds its future once the run has suspended.
    bool runActive_ = false;
    Attempt running_;
    VaultAutoSyncState state_ = VaultAutoSyncState::idle;
    bool pullRequested_ = false;
    bool remoteChanged_ = false;
    bool localPending_ = false;
    std::unique_ptr<VaultRealtimeSignal> signal_;
    // Raised for every listener, so that a callback knows whether its listener is still the one.
    quint64 listenerSerial_ = 0;
    bool disposed_ = false;
    int generation_ = 0;
    int failures_ = 0;
};

} // namespace app
