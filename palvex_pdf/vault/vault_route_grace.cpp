#include "palvex_pdf/vault/vault_route_grace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>

#include <limits>

namespace app {
namespace {

DateTime plus(const DateTime& instant, std::chrono::microseconds delta)
{
    return DateTime::fromMicrosecondsSinceEpoch(instant.microsecondsSinceEpoch() + delta.count(), instant.isUtc());
}

bool before(const DateTime& a, const DateTime& b) { return a.compareTo(b) < 0; }

} // namespace

VaultRouteGrace::VaultRouteGrace(VaultIdleSettings& settings, Clock clock, QObject* parent)
    : QObject(parent), settings_(settings), clock_(clock ? std::move(clock) : Clock([] { return DateTime::nowLocal(); }))
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &VaultRouteGrace::onTimer);
    // A wake from sleep is the moment a deadline may have passed without the timer noticing.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                                         SLOT(onPrepareForSleep(bool)));
}

VaultRouteGrace::~VaultRouteGrace() { release(); }

VaultRouteGrace& VaultRouteGrace::shared()
{
    // Owned by the application object, like the idle setting it follows.
    static VaultRouteGrace* grace = new VaultRouteGrace(VaultIdleSettings::shared(), {}, QCoreApplication::instance());
    return *grace;
}

void VaultRouteGrace::hold(std::shared_ptr<VaultRepository> vault, std::optional<QString> accountIdAtEntry, const DateTime& now,
                           std::optional<DateTime> idleDeadline, std::optional<DateTime> lastActivity, QString vaultDirectory)
{
    clear();
    if (!vault || !vault->isUnlocked()) {
        return;
    }
    const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(duration());
    vault_ = std::move(vault);
    vaultDirectory_ = std::move(vaultDirectory);
    accountIdAtEntry_ = std::move(accountIdAtEntry);
    idleDeadline_ = idleDeadline.value_or(plus(now, idle));
    lastActivity_ = lastActivity.value_or(plus(*idleDeadline_, -idle));
    if (before(now, *idleDeadline_)) {
        observe();
        armTimer(now);
    } else {
        clear();
    }
}

std::optional<VaultRouteLease> VaultRouteGrace::takeLease(std::optional<QString> accountId, const DateTime& now, const QString& vaultDirectory)
{
    if (!vault_) {
        return std::nullopt;
    }
    // The wall clock decides, also when the caller's "now" lags behind it.
    const DateTime wallNow = clock_();
    const bool current = vault_->isUnlocked() && vaultDirectory == vaultDirectory_ && accountId == accountIdAtEntry_ && idleDeadline_ &&
                         before(now, *idleDeadline_) && before(wallNow, *idleDeadline_);
    if (!current) {
        clear();
        return std::nullopt;
    }
    VaultRouteLease lease{vault_, *idleDeadline_, *lastActivity_};
    release();
    return lease;
}

void VaultRouteGrace::clear()
{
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
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connections_.append(connect(application, &QCoreApplication::aboutToQuit, this, [this] { didChangeAppLifecycleState(AppLifecycleState::detached); }));
    }
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connections_.append(connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // Only becoming active counts: losing the focus to a dialog is not leaving.
            if (state == Qt::ApplicationActive) {
                didChangeAppLifecycleState(AppLifecycleState::resumed);
            }
        }));
    }
}

void VaultRouteGrace::armTimer(const DateTime& now)
{
    const std::int64_t micros = idleDeadline_->microsecondsSinceEpoch() - now.microsecondsSinceEpoch();
    const std::int64_t millis = std::clamp<std::int64_t>((micros + 999) / 1000, 0, std::numeric_limits<int>::max());
    timer_.start(static_cast<int>(millis));
}

void VaultRouteGrace::onTimer()
{
    if (!lockIfExpired() && idleDeadline_) {
        // Fired early by the clock's measure: wait for the rest.
        armTimer(clock_());
    }
}

bool VaultRouteGrace::lockIfExpired()
{
    if (!vault_) {
        return false;
    }
    if (!idleDeadline_ || !before(clock_(), *idleDeadline_)) {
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
    const DateTime now = clock_();
    if (!idleDeadline_ || !lastActivity_ || !before(now, *idleDeadline_)) {
        clear();
        return;
    }
    // From the last activity, not from now: a shorter idle time may already have run out.
    idleDeadline_ = plus(*lastActivity_, std::chrono::duration_cast<std::chrono::microseconds>(duration()));
    if (before(now, *idleDeadline_)) {
        armTimer(now);
    } else {
        clear();
    }
}

void VaultRouteGrace::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (state == AppLifecycleState::detached) {
        clear();
    } else if (state == AppLifecycleState::resumed) {
        lockIfExpired();
    }
}

void VaultRouteGrace::systemResumed() { lockIfExpired(); }

void VaultRouteGrace::onPrepareForSleep(bool sleeping)
{
    if (!sleeping) {
        systemResumed();
    }
}

} // namespace app
