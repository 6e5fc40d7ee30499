/*
 * Collects reasons to synchronise as flags and turns them into single runs of the given function.
 * Events set a flag and call schedule(), whose one timer leads to attempt(); that clears the flags
 * and starts run(), and finish() either settles the state or puts the work back and schedules
 * again. Locking and disposal raise the generation, by which finish() recognises an outdated run.
 * The realtime listener is started along the way whenever the screen is ready, and feeds back in
 * as another pull request.
 */
#include "palvex_pdf/vault_sync/vault_auto_sync_coordinator.h"

#include "palvex_pdf/core/completer.h"

#include <algorithm>
#include <exception>

namespace app {

namespace {

QCoro::Task<bool> answered(bool value)
{
    co_return value;
}

// Wraps an already known result, so that attempt() can return the same kind of shared task whether
// or not a run was started.
std::shared_ptr<QCoro::Task<bool>> answer(bool value)
{
    return std::make_shared<QCoro::Task<bool>>(answered(value));
}

} // namespace

VaultAutoSyncCoordinator::VaultAutoSyncCoordinator(Options options, TimerSource& timers, QObject* parent)
    : QObject(parent), options_(std::move(options)), timers_(timers)
{
}

VaultAutoSyncCoordinator::~VaultAutoSyncCoordinator()
{
    dispose();
}

void VaultAutoSyncCoordinator::emitState(VaultAutoSyncState state)
{
    if (disposed_ || state == state_) {
        return;
    }
    // Stored before the listener is told, so a callback that asks for the state or triggers
    // another change sees the new one.
    state_ = state;
    if (options_.onState) {
        options_.onState(state);
    }
}

bool VaultAutoSyncCoordinator::isReady() const
{
    try {
        return options_.ready && options_.ready();
    } catch (...) {
        return false;
    }
}

void VaultAutoSyncCoordinator::localChange()
{
    if (disposed_) {
        return;
    }
    localPending_ = true;
    emitState(VaultAutoSyncState::pending);
    // Each change replaces the waiting timer: with 700 ms, changes at 0 and 500 ms give one run at
    // 1200 ms. During a run no timer is set, and finish() picks up the flag.
    schedule(options_.debounce);
}

void VaultAutoSyncCoordinator::onUnlocked()
{
    pullTimer_.reset();
    if (disposed_) {
        return;
    }
    // With a 15 s interval the pulls fall at 0, 15 and 30 s: one right below, then ticks 1 and 2,
    // the latter starting no further timer.
    pullTimer_ = timers_.start(options_.pullInterval, [this] { pullTick(1); });
    requestPull();
}

void VaultAutoSyncCoordinator::pullTick(int tick)
{
    requestPull();
    pullTimer_ = tick < 2 ? timers_.start(options_.pullInterval, [this, tick] { pullTick(tick + 1); }) : nullptr;
}

void VaultAutoSyncCoordinator::onLocked()
{
    if (disposed_) {
        return;
    }
    // Makes finish() discard the result of a run still under way and put its work back.
    ++generation_;
    pendingTimer_.reset();
    pullTimer_.reset();
    stopListener();
    // Without this flag a locked vault with nothing to upload would keep polling for readiness;
    // the pull flag below waits for onReadinessChanged() instead.
    remoteChanged_ = false;
    pullRequested_ = true;
    emitState(VaultAutoSyncState::idle);
}

void VaultAutoSyncCoordinator::onAccountChanged()
{
    // Must come before the pull, because startListener() does nothing while a listener exists.
    stopListener();
    requestPull();
}

void VaultAutoSyncCoordinator::onRemoteChange()
{
    if (disposed_ || !signal_) {
        return;
    }
    remoteChanged_ = true;
    requestPull();
}

void VaultAutoSyncCoordinator::onReadinessChanged()
{
    if (disposed_ || !isReady()) {
        return;
    }
    startListener(true);
    if (pullRequested_ || localPending_) {
        // Replaces whatever timer is waiting, so a debounce or retry delay is cut short once the
        // screen reports ready.
        schedule(std::chrono::milliseconds::zero());
    }
}

QCoro::Task<bool> VaultAutoSyncCoordinator::syncNow()
{
    if (disposed_) {
        co_return false;
    }
    // If a run is already going, this flag makes another follow it, while the caller gets the
    // result of the current one.
    requestPull();
    // The attempt is made directly below, so the timer that requestPull() has just set is dropped.
    pendingTimer_.reset();
    // Only the attempt after the wait: the coordinator may be gone by then.
    const Attempt flight = attempt();
    co_return co_await *flight;
}

void VaultAutoSyncCoordinator::dispose()
{
    if (disposed_) {
        return;
    }
    // Set first, so that nothing called back during the teardown can emit a state or schedule
    // work.
    disposed_ = true;
    ++generation_;
    pendingTimer_.reset();
    pullTimer_.reset();
    stopListener();
}

void VaultAutoSyncCoordinator::requestPull()
{
    if (disposed_) {
        return;
    }
    pullRequested_ = true;
    startListener(false);
    schedule(std::chrono::milliseconds::zero());
}

void VaultAutoSyncCoordinator::schedule(std::chrono::milliseconds delay)
{
    // A running attempt schedules again when it ends.
    if (disposed_ || (!pullRequested_ && !localPending_) || runActive_) {
        return;
    }
    if (isReady()) {
        startListener(true);
        pendingTimer_ = timers_.start(delay, [this] { (void)attempt(); });
    } else if (localPending_ || remoteChanged_) {
        // Looks again every 500 ms by default while there is an upload or an announced snapshot;
        // the requested delay no longer applies once the screen is ready.
        pendingTimer_ = timers_.start(options_.readinessRecheck, [this] { schedule(std::chrono::milliseconds::zero()); });
    }
    // A pull asked only by an unlock or the pull window waits for onReadinessChanged.
}

VaultAutoSyncCoordinator::Attempt VaultAutoSyncCoordinator::attempt()
{
    if (disposed_) {
        return answer(false);
    }
    if (runActive_) {
        return running_ ? running_ : answer(false);
    }
    if (!pullRequested_ && !localPending_) {
        // Nothing is waiting, which counts as success without a run.
        return answer(true);
    }
    // Tested again because the screen may have stopped being ready since the timer was set.
    if (!isReady()) {
        if (localPending_ || remoteChanged_) {
            emitState(VaultAutoSyncState::pending);
            schedule(options_.readinessRecheck);
        }
        return answer(false);
    }
    pendingTimer_.reset();
    // The flags are cleared before the run, so one found set afterwards means work that arrived
    // meanwhile. The old value travels with the run, so that a failure can restore it.
    const bool hadLocalChange = std::exchange(localPending_, false);
    remoteChanged_ = false;
    pullRequested_ = false;
    emitState(VaultAutoSyncState::syncing);
    // Must precede run(), which starts executing at once and may reach finish() before returning;
    // set afterwards, the flag would stay on and block later runs.
    runActive_ = true;
    auto started = std::make_shared<QCoro::Task<bool>>(run(this, options_.sync, generation_, hadLocalChange));
    // A run that finished before its first wait has already been forgotten.
    if (runActive_) {
        running_ = started;
    }
    return started;
}

// Static, with its own copy of the function and a guarded pointer, because the coordinator may be
// destroyed while the run waits.
QCoro::Task<bool> VaultAutoSyncCoordinator::run(QPointer<VaultAutoSyncCoordinator> self, std::function<QCoro::Task<bool>()> sync, int generation,
                                                bool hadLocalChange)
{
    bool succeeded = false;
    std::exception_ptr abandoned;
    try {
        succeeded = co_await sync();
    } catch (const AwaitAbandoned&) {
        // Kept until finish() has released the run, then rethrown so that the abandonment still
        // reaches whoever awaits it.
        abandoned = std::current_exception();
    } catch (...) {
        succeeded = false;
    }
    const bool result = self && self->finish(succeeded, generation, hadLocalChange);
    if (abandoned) {
        std::rethrow_exception(abandoned);
    }
    co_return result;
}

bool VaultAutoSyncCoordinator::finish(bool succeeded, int generation, bool hadLocalChange)
{
    // Cleared before anything else, since schedule() returns without a timer while a run counts as
    // active.
    runActive_ = false;
    running_.reset();
    if (disposed_ || generation != generation_) {
        if (!disposed_) {
            pullRequested_ = true;
            // The discarded run may not have uploaded the change, so it is marked as waiting
            // again. If the screen is not ready, the flags rest until it is.
            localPending_ = localPending_ || hadLocalChange;
            if (isReady()) {
                emitState(VaultAutoSyncState::pending);
                schedule(std::chrono::milliseconds::zero());
            }
        }
        return false;
    }
    if (succeeded) {
        failures_ = 0;
        if (pullRequested_ || localPending_) {
            emitState(VaultAutoSyncState::pending);
            schedule(std::chrono::milliseconds::zero());
        } else {
            emitState(VaultAutoSyncState::synced);
        }
        return true;
    }
    pullRequested_ = true;
    localPending_ = localPending_ || hadLocalChange;
    // Counted before the delay is computed, so the first failure gives 1 and waits the undoubled
    // delay. A success resets the count; a lock does not.
    ++failures_;
    emitState(VaultAutoSyncState::retrying);
    schedule(retryDelay());
    return false;
}

std::chrono::milliseconds VaultAutoSyncCoordinator::retryDelay() const
{
    std::chrono::milliseconds delay = options_.firstRetryDelay;
    // With the defaults, failures 1 to 6 wait 5, 10, 20, 40, 80 and 120 s: the sixth reaches 160
    // and is capped below. Stopping at the maximum also keeps a long series of failures from
    // overflowing.
    for (int n = 1; n < failures_ && delay < options_.maxRetryDelay; ++n) {
        delay *= 2;
    }
    return std::min(delay, options_.maxRetryDelay);
}

void VaultAutoSyncCoordinator::startListener(bool knownReady)
{
    // Callers that have just tested readiness pass true, which saves a second call of the screen's
    // test.
    if (disposed_ || signal_ || !options_.realtimeFactory || !(knownReady || isReady())) {
        return;
    }
    std::unique_ptr<VaultRealtimeSignal> made;
    try {
        made = options_.realtimeFactory();
    } catch (...) {
        return;
    }
    if (!made) {
        return;
    }
    // Stored before start(), because onRemoteChange() ignores announcements while no listener is
    // set.
    signal_ = std::move(made);
    const quint64 serial = ++listenerSerial_;
    const QPointer<VaultAutoSyncCoordinator> self(this);
    try {
        signal_->start([self, serial] {
            // A late callback from listener 1 is dropped once listener 2 has raised the serial,
            // and also when the coordinator is gone.
            if (self && self->signal_ && self->listenerSerial_ == serial) {
                self->onRemoteChange();
            }
        });
    } catch (...) {
        // Dropping the failed listener leaves the place empty, so the next pull or schedule while
        // ready tries a new one.
        stopListener();
    }
}

void VaultAutoSyncCoordinator::stopListener()
{
    // Forgotten first, so that nothing it calls back while stopping counts.
    std::unique_ptr<VaultRealtimeSignal> signal = std::move(signal_);
    if (!signal) {
        return;
    }
    try {
        signal->stop();
    } catch (...) {
        // A listener that fails to stop is dropped all the same.
    }
}

} // namespace app
