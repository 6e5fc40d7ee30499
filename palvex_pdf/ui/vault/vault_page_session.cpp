// The session guard of the vault screen: the idle lock, the away grace, the lifecycle, the
// privacy cover and the one routine that locks the vault.
#include "palvex_pdf/ui/vault/vault_page.h"

#include "palvex_pdf/core/boot_clock.h"
#include "palvex_pdf/core/wall_clock.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/vault/vault_privacy_cover.h"
#include "palvex_pdf/vault/app_lifecycle.h"
#include "palvex_pdf/vault/vault_idle_settings.h"

namespace app {

std::chrono::minutes VaultPage::idleLimit() const { return state_.idleSettings->timeout(); }

// The time of day can be set while the application runs, the time since boot cannot, so each
// instant carries both.
VaultSessionInstant VaultPage::now() const
{
    return {DateTime::fromMicrosecondsSinceEpoch(context_.wallClock().microsecondsSinceEpoch(), false),
            services_.bootClock->microsecondsSinceBoot()};
}

// Without a deadline nothing has expired. lockVault() clears it, so a locked session does not
// expire a second time.
bool VaultPage::sessionExpired() const { return state_.idleDeadline && state_.idleDeadline->reachedAt(now()); }

// Moves the deadline, but only while it has not passed: late activity locks instead of reviving
// the session. With a limit of 5 minutes and activity at 10:00, a key at 10:04 moves the deadline
// to 10:09, and the timer firing at 10:05 is armed again for 4 minutes. With no key before 10:06,
// that key locks the vault.
void VaultPage::recordActivity()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.heldForRoute || !s.vault->isUnlocked() || !s.foreground) {
        return;
    }
    // Runs for every pointer move: both clocks are read once.
    const VaultSessionInstant at = now();
    if (s.idleDeadline && s.idleDeadline->reachedAt(at)) {
        expireIdleSession();
        return;
    }
    s.lastActivity = at;
    s.idleDeadline = at.plus(idleLimit());
    // Activity only moves the deadline later: a running timer fires at the old one, finds time
    // left and waits for the rest. Starting one per pointer move would leave thousands running.
    if (!s.idleTimer) {
        armIdleTimer();
    }
}

// Fills in only what is missing and does not extend an existing deadline. In the background it
// stops before arming, since the away timer watches the same deadline there.
void VaultPage::startIdleTimer()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.heldForRoute || !s.vault->isUnlocked()) {
        return;
    }
    if (!s.lastActivity) {
        s.lastActivity = now();
    }
    if (!s.idleDeadline) {
        s.idleDeadline = s.lastActivity->plus(idleLimit());
    }
    if (!s.foreground) {
        return;
    }
    armIdleTimer();
}

// Needs idleDeadline to be set, as it is read unchecked; the callers set or test it first. The
// guarded pointer turns a late firing into nothing once the page is gone.
std::unique_ptr<TimerHandle> VaultPage::timerToDeadline(void (VaultPage::*fired)())
{
    const QPointer<VaultPage> self(this);
    return context_.timers().start(state_.idleDeadline->leftAt(now()), [self, fired] {
        if (self) {
            (self.data()->*fired)();
        }
    });
}

void VaultPage::armIdleTimer() { state_.idleTimer = timerToDeadline(&VaultPage::onIdleTimerFired); }

void VaultPage::onIdleTimerFired()
{
    // Cleared first because recordActivity() takes an empty handle to mean that no timer runs and
    // one has to be armed.
    state_.idleTimer.reset();
    // The timer's clock and the session's clocks may disagree (activity moved the deadline, the
    // time of day was set): the session's clocks decide, and a timer early by them waits for the
    // rest.
    if (disposed_ || state_.heldForRoute || !state_.vault->isUnlocked() || !state_.idleDeadline) {
        return;
    }
    if (sessionExpired()) {
        expireIdleSession();
    } else if (state_.foreground) {
        armIdleTimer();
    }
}

// Leaving usually brings several lifecycle states in a row, and only the first starts the grace.
// The deadline already running is kept, so going away gives no extra time. Synchronisation is told
// to stop although the vault itself stays unlocked.
void VaultPage::beginAwayGrace()
{
    detail::VaultPageState& s = state_;
    if (!s.vault->isUnlocked() || s.awaySince) {
        return;
    }
    const VaultSessionInstant at = now();
    s.awaySince = at;
    if (!s.idleDeadline) {
        s.idleDeadline = at.plus(idleLimit());
    }
    s.idleTimer.reset();
    s.autoSync->onLocked();
    armAwayTimer();
}

void VaultPage::armAwayTimer() { state_.awayTimer = timerToDeadline(&VaultPage::onAwayTimerFired); }

void VaultPage::onAwayTimerFired()
{
    state_.awayTimer.reset();
    if (disposed_ || state_.foreground || !state_.vault->isUnlocked() || !state_.idleDeadline) {
        return;
    }
    if (sessionExpired()) {
        expireIdleSession();
    } else {
        armAwayTimer();
    }
}

void VaultPage::clearAwayGrace()
{
    state_.awayTimer.reset();
    state_.awaySince.reset();
}

void VaultPage::systemResumed()
{
    // The machine slept: every timer stood still while the clocks ran on.
    if (disposed_ || state_.heldForRoute || !state_.vault->isUnlocked()) {
        return;
    }
    if (sessionExpired()) {
        expireIdleSession();
    }
}

void VaultPage::didChangeAppLifecycleState(AppLifecycleState lifecycle)
{
    detail::VaultPageState& s = state_;
    if (disposed_) {
        return;
    }
    if (lifecycle == AppLifecycleState::resumed) {
        const bool wasAway = s.awaySince.has_value();
        // Judged before the cover goes, so that an expired session is locked before its content
        // could show again.
        const bool expired = s.vault->isUnlocked() && sessionExpired();
        clearAwayGrace();
        if (expired) {
            expireIdleSession();
        }
        if (!s.expiring) {
            dismissPrivacyOverlay();
        }
        // Read after the expiry, because lockVault() clears the flag: a session that has just
        // expired does not run the postponed unlock sequence.
        const bool deferred = s.afterUnlockDeferred && s.vault->isUnlocked();
        s.afterUnlockDeferred = false;
        s.foreground = true;
        rebuild();
        s.autoSync->onUnlocked();
        if (deferred) {
            afterUnlock();
        } else if (!s.vault->isUnlocked() && (!s.vaultConfigured || (!*s.vaultConfigured && s.accountStart))) {
            reloadConfiguration();
        } else if (s.vault->isUnlocked() && wasAway) {
            // Coming back never moves the deadline: only activity does.
            startIdleTimer();
        }
        return;
    }

    if (!cover_) {
        showPrivacyCover();
    }
    s.foreground = false;
    beginAwayGrace();
    const bool prompt = s.biometricPromptActive;
    // While the biometric prompt is up, becoming inactive is expected and must not lock, but being
    // hidden or paused means the user really left. Without a prompt, an unlocked vault stays open
    // under the away grace, and a locked one with work running is locked again, which resets that
    // work's state.
    if (prompt && lifecycle == AppLifecycleState::inactive) {
        // The system's own prompt makes the application inactive.
    } else if (prompt && (lifecycle == AppLifecycleState::hidden || lifecycle == AppLifecycleState::paused)) {
        lockVault(true);
    } else if (!s.vault->isUnlocked() && s.busy) {
        lockVault(true);
    } else if (lifecycle == AppLifecycleState::detached) {
        lockVault(true);
    } else {
        releasePairingLeases();
    }
    if (s.vault->isUnlocked() && sessionExpired()) {
        // Woken into a deadline that passed while every timer stood still.
        expireIdleSession();
    }
    rebuild();
}

void VaultPage::showPrivacyCover()
{
    const QPointer<VaultPage> self(this);
    cover_ = std::make_unique<VaultPrivacyCover>(!state_.vault->isUnlocked(), [self] {
        if (self) {
            self->onPrivacyCoverTapped();
        }
    });
}

// A tap proves that the application is in front, even if no resumed state has arrived. If one
// follows, awaySince is already empty and the return is not handled twice.
void VaultPage::onPrivacyCoverTapped()
{
    detail::VaultPageState& s = state_;
    if (disposed_) {
        return;
    }
    if (s.vault->isUnlocked() && sessionExpired()) {
        expireIdleSession();
    }
    const bool wasAway = s.awaySince.has_value();
    clearAwayGrace();
    if (!s.expiring) {
        dismissPrivacyOverlay();
    }
    s.foreground = true;
    rebuild();
    if (wasAway && s.vault->isUnlocked()) {
        startIdleTimer();
        s.autoSync->onUnlocked();
    }
}

void VaultPage::dismissPrivacyOverlay() { cover_.reset(); }

// Locks at once but leaves the cover up until the next frame, so the old content is not uncovered
// before the screen has been rebuilt. The expiring flag is set before locking and keeps the other
// paths from removing the cover meanwhile. A page above the first one is then left by returning to
// the first page; otherwise it stays and shows the lock screen.
void VaultPage::expireIdleSession()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.heldForRoute || !s.vault->isUnlocked()) {
        return;
    }
    const QPointer<Navigator> navigator(Navigator::of(this));
    s.routePopped = false;
    s.expiring = true;
    lockVault();
    const QPointer<VaultPage> self(this);
    afterNextFrame(this, [self, navigator] {
        if (!self) {
            return;
        }
        if (navigator && navigator->isPresent(self) && navigator->firstPage() != self) {
            // The page goes with the pop, and its cover with it.
            navigator->popUntilFirst();
            return;
        }
        self->dismissPrivacyOverlay();
        self->state_.expiring = false;
        self->rebuild();
    });
}

// Drops everything that belongs to the unlocked session. With preserveSourceResume set, the
// pairing resume and the pending scan survive, so that being sent to the background does not lose
// them. It may be called repeatedly or on a locked vault.
void VaultPage::lockVault(bool preserveSourceResume)
{
    detail::VaultPageState& s = state_;
    if (!preserveSourceResume) {
        s.pairingResume.reset();
        clearPendingScan();
    }
    releasePairingLeases();
    // Raised before the teardown, so that work begun before the lock can be told from work begun
    // after it.
    s.session += 1;
    s.idleTimer.reset();
    s.idleDeadline.reset();
    s.lastActivity.reset();
    clearAwayGrace();
    s.accountRetryTimer.reset();
    s.autoSync->onLocked();
    s.vault->lock();
    clearOpenDocument();
    s.pin.wipe();
    s.firstPin.wipe();
    s.cloudAccountLoaded = false;
    s.cloudAccountLoadFailed = false;
    s.accountBinding.reset();
    s.accountVaultLinked = false;
    s.accountRecoveryReady = false;
    s.accountMergePending = false;
    s.awaitingOriginalDevice = false;
    s.reconcilingAccount = false;
    s.syncStatus.reset();
    s.localChangesPending = false;
    s.initialRecoveryPending = false;
    s.currentFolderId.reset();
    s.busy = false;
    s.readingDuringSync = false;
    s.writingDuringSync = false;
    s.biometricPromptActive = false;
    s.afterUnlockDeferred = false;
    s.biometricAfterPin = detail::BiometricAfterPin::none;
    // A disposed page still has its secrets wiped above, but it must not be rebuilt.
    if (!disposed_) {
        s.pinStage = s.vaultConfigured == true ? detail::PinStage::unlock : detail::PinStage::create;
        s.pinMessage.reset();
        rebuild();
    }
}

// The new limit counts from the last activity, not from the moment of the change. With activity at
// 10:00 and the change at 10:03, a limit of 5 minutes leaves 2, while a limit of 2 has already
// passed and locks at once. Both old timers are dropped, since a shorter limit has to fire earlier
// than they would.
void VaultPage::onIdleTimeoutChanged()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.heldForRoute || !s.vault->isUnlocked()) {
        return;
    }
    if (!sessionExpired() && s.lastActivity) {
        s.idleDeadline = s.lastActivity->plus(idleLimit());
        s.idleTimer.reset();
        s.awayTimer.reset();
        if (!sessionExpired()) {
            if (s.foreground) {
                startIdleTimer();
            } else {
                armAwayTimer();
            }
            return;
        }
    }
    expireIdleSession();
}

void VaultPage::onLibraryAccessChanged()
{
    if (disposed_) {
        return;
    }
    // Losing access to the library closes an open vault as well, without keeping a pairing or a
    // pending scan.
    if (!context_.repository().isAccessible() && state_.vault->isUnlocked()) {
        lockVault();
    }
    rebuild();
}

} // namespace app
