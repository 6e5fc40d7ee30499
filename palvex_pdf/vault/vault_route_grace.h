#pragma once

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/vault/app_lifecycle.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault/vault_session_instant.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace app {

// An unlocked vault handed back to the vault screen, with the deadline it was held to.
struct VaultRouteLease {
    std::shared_ptr<VaultRepository> vault;
    DateTime idleDeadline;
    DateTime lastActivity;
    // The same two moments on the boot clock.
    std::int64_t bootIdleDeadline = 0;
    std::int64_t bootLastActivity = 0;
};

// Keeps an unlocked vault while the user visits another screen, until the idle deadline. The
// vault screen hands it over when it closes and takes it back when it opens again for the same
// account and vault folder before the deadline. The held vault is locked at the deadline, when
// the application quits, when the application becomes active or the system wakes after the
// deadline, or when a shorter idle time puts the deadline in the past.
//
// The deadline is wall time, kept beside on the boot clock, and is checked against both on every
// wake, resume and lease request: the timer's monotonic clock stops while the system sleeps, and
// the time of day may be set back. A file dialog taking the focus is not leaving the application
// and changes nothing.
class VaultRouteGrace : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<DateTime()>;
    using AppLifecycleState = app::AppLifecycleState;

    // Over the system's boot clock and the process's lifecycle.
    explicit VaultRouteGrace(VaultIdleSettings& settings, Clock clock = {}, QObject* parent = nullptr);
    VaultRouteGrace(VaultIdleSettings& settings, Clock clock, BootClock& boot, AppLifecycle& lifecycle, QObject* parent = nullptr);
    ~VaultRouteGrace() override;

    // The process's grace, over the shared idle setting.
    static VaultRouteGrace& shared();

    // Locks any vault held before, then holds this one (when unlocked) until the deadline: the
    // given one, or now plus the idle time; the last activity defaults to the deadline minus the
    // idle time. A deadline that is not after now locks the vault at once. `bootIdleDeadline` is
    // the deadline on the boot clock; without it, as far from the boot clock's now as the wall
    // deadline is from `now`.
    void hold(std::shared_ptr<VaultRepository> vault, std::optional<QString> accountIdAtEntry, const DateTime& now,
              std::optional<DateTime> idleDeadline, std::optional<DateTime> lastActivity, QString vaultDirectory,
              std::optional<std::int64_t> bootIdleDeadline = std::nullopt);
    // The held vault when it is still unlocked, for the same account (none equals none) and
    // folder, before the deadline; the grace then forgets it without locking. Otherwise the held
    // vault is locked and nothing is returned.
    std::optional<VaultRouteLease> takeLease(std::optional<QString> accountId, const DateTime& now, const QString& vaultDirectory);
    // Forgets the held vault and locks it. Never fails.
    void clear();

    [[nodiscard]] std::chrono::minutes duration() const { return settings_.timeout(); }
    [[nodiscard]] bool holding() const { return vault_ != nullptr; }
    [[nodiscard]] std::optional<DateTime> idleDeadline() const
    {
        return idleDeadline_ ? std::optional<DateTime>(idleDeadline_->wall) : std::nullopt;
    }

    void didChangeAppLifecycleState(AppLifecycleState state);
    // After the system wakes from sleep.
    void systemResumed();

private:
    void release();
    void onTimeoutChanged();
    void armTimer(const VaultSessionInstant& now);
    void onTimer();
    // Locks when the deadline has passed; true when it did.
    bool lockIfExpired();
    void observe();

    VaultIdleSettings& settings_;
    VaultSessionClock clock_;
    AppLifecycle& lifecycle_;
    std::shared_ptr<VaultRepository> vault_;
    QString vaultDirectory_;
    std::optional<QString> accountIdAtEntry_;
    std::optional<VaultSessionInstant> idleDeadline_;
    std::optional<VaultSessionInstant> lastActivity_;
    QTimer timer_;
    bool observing_ = false;
    QList<QMetaObject::Connection> connections_;
};

} // namespace app
