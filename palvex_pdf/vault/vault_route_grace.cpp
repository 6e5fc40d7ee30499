/*
 * Holds one unlocked vault between two visits to its screen and locks it once its idle deadline
 * passes. hold() stores the vault with its deadline and last activity on two clocks, then starts
 * the signal connections and a single-shot timer. Timer, resume and wake all end in
 * lockIfExpired(), while a changed idle time recomputes the deadline first. takeLease() ends the
 * hold by giving the vault back, clear() by locking it; both empty the shared state through
 * release().
 */
#include "palvex_pdf/vault/vault_route_grace.h"

#include <QCoreApplication>

#include <limits>

namespace app {
namespace {

// Signed: negative when `to` is earlier than `from`.
std::chrono::microseconds between(const DateTime& from, const DateTime& to)
{
    return std::chrono::microseconds(to.microsecondsSinceEpoch() - from.microsecondsSinceEpoch());
}

} // namespace

VaultRouteGrace::VaultRouteGrace(VaultIdleSettings& settings, Clock clock, QObject* parent)
    : VaultRouteGrace(settings, std::move(clock), BootClock::system(), AppLifecycle::shared(), parent)
{
}

VaultRouteGrace::VaultRouteGrace(VaultIdleSettings& settings, Clock clock, BootClock& boot, AppLifecycle& lifecycle, QObject* parent)
    : QObject(parent), settings_(settings), clock_(std::move(clock), boot), lifecycle_(lifecycle)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &VaultRouteGrace::onTimer);
}

VaultRouteGrace::~VaultRouteGrace() { release(); }

VaultRouteGrace& VaultRouteGrace::shared()
{
    // Owned by the application object, like the idle setting it follows.
    static VaultRouteGrace* grace = new VaultRouteGrace(VaultIdleSettings::shared(), {}, QCoreApplication::instance());
    return *grace;
}

void VaultRouteGrace::hold(std::shared_ptr<VaultRepository> vault, std::optional<QString> accountIdAtEntry, const DateTime& now,
                           std::optional<DateTime> idleDeadline, std::optional<DateTime> lastActivity, QString vaultDirectory,
                           std::optional<std::int64_t> bootIdleDeadline)
{
    // This locks whatever is held, even if it is the vault being passed in. A held vault therefore
    // has to be taken out with takeLease before it can be held again.
    clear();
    if (!vault || !vault->isUnlocked()) {
        return;
    }
    const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(duration());
    // With an idle time of 10 minutes, now at 12:00 and no other values, the deadline is 12:10 and
    // the last activity 12:00. Given a deadline of 12:04 instead, the activity becomes 11:54; with
    // the boot clock at 500 s the boot deadline is 740 s and the boot activity 140 s. The zero
    // boot values are placeholders, as only the wall part is used.
    const DateTime deadline = idleDeadline.value_or(VaultSessionInstant{now, 0}.plus(idle).wall);
    const DateTime activity = lastActivity.value_or(VaultSessionInstant{deadline, 0}.plus(-idle).wall);
    const std::int64_t bootDeadline = bootIdleDeadline.value_or(clock_.boot().microsecondsSinceBoot() + between(now, deadline).count());
    vault_ = std::move(vault);
    vaultDirectory_ = std::move(vaultDirectory);
    accountIdAtEntry_ = std::move(accountIdAtEntry);
    idleDeadline_ = VaultSessionInstant{deadline, bootDeadline};
    lastActivity_ = VaultSessionInstant{activity, bootDeadline - between(activity, deadline).count()};
    const VaultSessionInstant current{now, clock_.boot().microsecondsSinceBoot()};
    // Tested after the members are set, because clear() can lock only what vault_ holds.
    if (!idleDeadline_->reachedAt(current)) {
        observe();
        armTimer(current);
    } else {
        clear();
    }
}

std::optional<VaultRouteLease> VaultRouteGrace::takeLease(std::optional<QString> accountId, const DateTime& now, const QString& vaultDirectory)
{
    if (!vault_) {
        return std::nullopt;
    }
    // The clocks decide, also when the caller's "now" lags behind them.
    const VaultSessionInstant clocks = clock_.now();
    // The deadline must lie ahead of the caller's time and of the clock's own; the boot reading is
    // part of both tests. Any mismatch, a different account included, locks the vault.
    const bool current = vault_->isUnlocked() && vaultDirectory == vaultDirectory_ && accountId == accountIdAtEntry_ && idleDeadline_ &&
                         !idleDeadline_->reachedAt({now, clocks.bootMicros}) && !idleDeadline_->reachedAt(clocks);
    if (!current) {
        clear();
        return std::nullopt;
    }
    // Copied out before release(), which empties these members.
    VaultRouteLease lease{vault_, idleDeadline_->wall, lastActivity_->wall, idleDeadline_->bootMicros, lastActivity_->bootMicros};
    release();
    return lease;
}

void VaultRouteGrace::clear()
{
    // The local copy keeps the vault alive through release(). The state is already empty when
    // lock() runs, so anything that calls back from there finds no vault held.
    std::shared_ptr<VaultRepository> held = vault_;
    release();
    if (held) {
        held->lock();
    }
}

void VaultRouteGrace::release()
{
    timer_.stop();
    if (observing_) {
        for (const QMetaObject::Connection& connection : std::as_const(connections_)) {
            disconnect(connection);
        }
        connections_.clear();
        observing_ = false;
    }
    vault_.reset();
    vaultDirectory_.clear();
    accountIdAtEntry_.reset();
    idleDeadline_.reset();
    lastActivity_.reset();
}

void VaultRouteGrace::observe()
{
    if (observing_) {
        return;
    }
    observing_ = true;
    connections_.append(connect(&settings_, &VaultIdleSettings::changed, this, &VaultRouteGrace::onTimeoutChanged));
    connections_.append(connect(&lifecycle_, &AppLifecycle::changed, this, [this](AppLifecycleState state) {
        // Only becoming active counts: losing the focus to a dialog is not leaving.
        if (state == AppLifecycleState::resumed || state == AppLifecycleState::detached) {
            didChangeAppLifecycleState(state);
        }
    }));
    connections_.append(connect(&lifecycle_, &AppLifecycle::systemResumed, this, &VaultRouteGrace::systemResumed));
}

void VaultRouteGrace::armTimer(const VaultSessionInstant& now)
{
    // QTimer takes an int, so a wait is capped at 2,147,483,647 ms, about 24.8 days. After a
    // longer one onTimer finds the deadline still ahead and arms the timer again.
    const std::int64_t millis = std::min<std::int64_t>(idleDeadline_->leftAt(now).count(), std::numeric_limits<int>::max());
    timer_.start(static_cast<int>(millis));
}

void VaultRouteGrace::onTimer()
{
    if (!lockIfExpired() && idleDeadline_) {
        // Fired early by the clocks' measure: wait for the rest.
        armTimer(clock_.now());
    }
}

bool VaultRouteGrace::lockIfExpired()
{
    if (!vault_) {
        return false;
    }
    // A vault without a deadline counts as expired, so it is not held without limit.
    if (!idleDeadline_ || idleDeadline_->reachedAt(clock_.now())) {
        clear();
        return true;
    }
    return false;
}

void VaultRouteGrace::onTimeoutChanged()
{
    if (!vault_) {
        return;
    }
    const VaultSessionInstant now = clock_.now();
    // The old deadline is judged first: once it has passed, a longer idle time does not revive the
    // hold.
    if (!idleDeadline_ || !lastActivity_ || idleDeadline_->reachedAt(now)) {
        clear();
        return;
    }
    // From the last activity, not from now: a shorter idle time may already have run out.
    idleDeadline_ = lastActivity_->plus(std::chrono::duration_cast<std::chrono::microseconds>(duration()));
    if (!idleDeadline_->reachedAt(now)) {
        armTimer(now);
    } else {
        clear();
    }
}

void VaultRouteGrace::didChangeAppLifecycleState(AppLifecycleState state)
{
    // Detaching locks whatever the deadline says; resuming locks only when it has passed.
    if (state == AppLifecycleState::detached) {
        clear();
    } else if (state == AppLifecycleState::resumed) {
        lockIfExpired();
    }
}

void VaultRouteGrace::systemResumed() { lockIfExpired(); }

} // namespace app
