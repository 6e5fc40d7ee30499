// Guards the vault screen's session: an unlocked vault locks once the idle time has run out
// since the last activity anywhere in the application, also while the application is away, also
// when the machine slept through the deadline or the clock was set back, and whenever the
// application quits; leaving the foreground covers every window at once.
#include "palvex_pdf/ui/vault/vault_privacy_cover.h"
#include "ui/vault/vault_page_fixture.h"

#include <QLabel>
#include <QWheelEvent>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// The tests move manual clocks instead of waiting, and announce lifecycle states by hand, so each
// deadline is met or missed by an exact amount.
class VaultSessionGuardTest : public VaultPageFixture {
protected:
    void SetUp() override { createVault(); }

    // A click on the page, through the application as a user's would go.
    void click(QWidget* target) { QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center()); }

    // Time left until the idle deadline by the manual wall clock, which counts microseconds. The
    // result is cut to whole seconds. Call it only while a deadline is set, that is, while the
    // vault is unlocked, since the optional is read without a check.
    [[nodiscard]] static std::chrono::seconds left(const VaultPage& page, const ManualWallClock& wall)
    {
        const std::int64_t micros = page.state().idleDeadline->wall.microsecondsSinceEpoch() - wall.now;
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::microseconds(micros));
    }
};

TEST_F(VaultSessionGuardTest, BeingAwayKeepsOnlyTheRestOfTheIdlePeriodThatWasRunning)
{
    // Both times count from the click, with a limit of 180 seconds. Back at 120 leaves 60; back at
    // 180 is exactly the deadline and already too late.
    const struct {
        const char* what;
        std::chrono::seconds awayAfterClick;
        std::chrono::seconds backAfterClick;
        bool unlocked;
    } cases[] = {
        {"back within the rest", 60s, 120s, true},
        {"back after the deadline", 60s, 180s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<VaultPage> page = open();
        unlock(page);
        const std::shared_ptr<VaultRepository> vault = page->state().vault;
        // Separates the unlock from the click. If the click did not count as activity, the first
        // case would end with 50 seconds left instead of 60.
        pass(10s);
        click(page);
        pass(c.awayAfterClick);
        lifecycle.announce(AppLifecycleState::inactive);
        pass(c.backAfterClick - c.awayAfterClick);
        lifecycle.announce(AppLifecycleState::resumed);
        if (c.unlocked) {
            ASSERT_TRUE(page);
            EXPECT_TRUE(page->vault().isUnlocked());
            EXPECT_EQ(left(*page, wall), 60s) << "coming back is not activity";
            EXPECT_EQ(page->privacyCover(), nullptr);
            // Popping an unlocked page may hand its vault to the grace, so the hold is cleared
            // before the next case.
            navigator->popUntilFirst();
            grace.clear();
        } else {
            // Asked through the shared pointer, because the page that owned the vault is expected
            // to be gone by now.
            EXPECT_FALSE(vault->isUnlocked());
            expectScreenGone(page);
        }
    }
}

TEST_F(VaultSessionGuardTest, EveryStateAwayFromTheForegroundCoversEveryWindowAndOnlyQuittingLocks)
{
    // A window unrelated to the page, so that the cover has to find the application's windows and
    // not just its own.
    QWidget second;
    second.resize(300, 200);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    const struct {
        AppLifecycleState state;
        bool unlocked;
    } cases[] = {
        {AppLifecycleState::inactive, true},
        {AppLifecycleState::hidden, true},
        {AppLifecycleState::paused, true},
        {AppLifecycleState::detached, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        QPointer<VaultPage> page = open();
        unlock(page);
        lifecycle.announce(c.state);
        VaultPrivacyCover* cover = page->privacyCover();
        ASSERT_NE(cover, nullptr);
        ASSERT_EQ(cover->surfaces().size(), 2);
        for (QWidget* surface : cover->surfaces()) {
            // A surface's geometry is in its parent's coordinates, so equality with the parent's
            // rectangle means that it covers the parent completely.
            EXPECT_EQ(surface->geometry(), surface->parentWidget()->rect());
            EXPECT_TRUE(surface->isVisible());
        }
        EXPECT_EQ(page->vault().isUnlocked(), c.unlocked);
        // The text follows the lock state: quitting locks the vault, so the cover must ask for the
        // PIN instead of offering to continue.
        EXPECT_EQ(cover->textKey(), c.unlocked ? QStringLiteral("vault.hiddenTapContinue") : QStringLiteral("vault.lockedTapPin"));
        EXPECT_EQ(cover->surfaces().first()->findChild<QLabel*>(QStringLiteral("vault-privacy-cover-text"))->text(),
                  app::tr(page, cover->textKey()));
        EXPECT_FALSE(page->state().foreground);

        // A click on the cover is the way back; the deadline stays where it was.
        const DateTime deadline = c.unlocked ? page->state().idleDeadline->wall : DateTime();
        // Only one of the two surfaces is clicked, yet the whole cover has to go.
        click(cover->surfaces().last());
        VAULT_WAIT_FOR(page->privacyCover() == nullptr);
        EXPECT_TRUE(page->state().foreground);
        // A locked vault has no deadline to compare, so this check is for the cases that stayed
        // unlocked.
        if (c.unlocked) {
            EXPECT_EQ(page->state().idleDeadline->wall, deadline);
        }
        navigator->popUntilFirst();
        grace.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(VaultSessionGuardTest, ChangingTheIdleTimeCountsFromTheLastActivity)
{
    // Set before the page opens, so that the first deadline is already based on 15 minutes.
    run(settings.setMinutes(15));
    QPointer<VaultPage> page = open();
    unlock(page);
    pass(4min);
    run(settings.setMinutes(5));
    ASSERT_TRUE(page->vault().isUnlocked());
    // Four of the new five minutes are already used up. Counting from the change itself would give
    // five.
    EXPECT_EQ(left(*page, wall), 1min);

    // While away the new limit holds as well.
    lifecycle.announce(AppLifecycleState::hidden);
    run(settings.setMinutes(10));
    // No manual time has passed since the last change, so the vault is still 4 minutes idle and 10
    // - 4 leaves 6.
    EXPECT_EQ(left(*page, wall), 6min);
    lifecycle.announce(AppLifecycleState::resumed);

    // A shorter limit can already be over when it is set; the lock must then follow at once,
    // without waiting for a timer or for input.
    run(settings.setMinutes(3));
    EXPECT_FALSE(page->vault().isUnlocked()) << "4 minutes idle are past a 3-minute limit";
    expectScreenGone(page);
}

TEST_F(VaultSessionGuardTest, InputOnAPageAboveTheVaultScreenPostponesTheLockAndReachesItsReceiver)
{
    QPointer<VaultPage> page = open();
    unlock(page);
    auto* editor = new QWidget;
    // Lets the widget receive mouse moves while no button is pressed.
    editor->setMouseTracking(true);
    int wheels = 0;
    // Counts the wheel events that arrive at the editor and lets each one through. Filters on the
    // application run before those on a single object, so an event swallowed there would never be
    // counted here.
    struct Counter : QObject {
        int* wheels;
        explicit Counter(int* count) : wheels(count) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            *wheels += event->type() == QEvent::Wheel ? 1 : 0;
            return false;
        }
    } counter(&wheels);
    editor->installEventFilter(&counter);
    navigator->pushWithoutResult(editor);
    QCoreApplication::processEvents();

    // Two minutes before the wheel and two after it make four since the unlock, past the 3-minute
    // limit. The vault is open at the end only if input on the other page moved the deadline.
    pass(2min);
    const QPointF centre = QRectF(editor->rect()).center();
    QWheelEvent wheel(centre, editor->mapToGlobal(centre), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(editor, &wheel);
    EXPECT_EQ(wheels, 1) << "the activity filter took the event";
    pass(2min);
    const int started = countedTimers.started;
    // All forty moves happen at the same manual time, and the changing offset makes each position
    // differ from the one before. They may start one timer between them at most.
    for (int step = 0; step < 40; ++step) {
        QTest::mouseMove(editor, editor->rect().center() + QPoint(step % 7, step % 5));
    }
    EXPECT_LE(countedTimers.started - started, 1) << "every move started a timer of its own";
    pass(2min);
    EXPECT_TRUE(page->vault().isUnlocked());
    // Together with the two minutes above this makes 181 seconds since the last move, one second
    // past the limit.
    pass(61s);
    EXPECT_FALSE(page->vault().isUnlocked());
    expectScreenGone(page);
}

TEST_F(VaultSessionGuardTest, ASuspendPastTheDeadlineLocksOnWakeEvenWithTheClockSetBack)
{
    // Crosses the two places an unlocked vault can be, on its screen or held after leaving, with
    // the two signals that can announce the wake.
    const struct {
        const char* what;
        bool heldByRouteGrace;
        bool wakeAsResume;
    } cases[] = {
        {"screen, system wake", false, false},
        {"screen, application resumed", false, true},
        {"route grace, system wake", true, false},
        {"route grace, application resumed", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<VaultPage> page = open();
        unlock(page);
        const std::shared_ptr<VaultRepository> vault = page->state().vault;
        if (c.heldByRouteGrace) {
            // Leaves the page in the foreground, so the vault is handed over still unlocked and
            // the grace alone has to lock it.
            page->returnToPreviousPage();
            ASSERT_TRUE(grace.holding());
        } else {
            lifecycle.announce(AppLifecycleState::inactive);
        }
        // The machine sleeps for an hour; the timers stand still and the time of day is set
        // back by two.
        boot.now += std::chrono::microseconds(1h).count();
        // By the wall clock the deadline now seems two hours further off. Only the boot clock, an
        // hour ahead and so well past three minutes, shows that the time has run out.
        wall.now -= std::chrono::microseconds(2h).count();
        if (c.wakeAsResume) {
            lifecycle.announce(AppLifecycleState::resumed);
        } else {
            // Reports the wake of the machine without any change of the application's own state,
            // so the lock must not depend on a resume.
            lifecycle.announceSystemResumed();
        }
        EXPECT_FALSE(vault->isUnlocked());
        if (c.heldByRouteGrace) {
            EXPECT_FALSE(grace.holding());
        } else {
            expectScreenGone(page);
        }
        navigator->popUntilFirst();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(VaultSessionGuardTest, AClockSetForwardPastTheDeadlineLocksAtTheNextActivity)
{
    QPointer<VaultPage> page = open();
    unlock(page);
    // Only the time of day jumps, by four minutes against a limit of three. The click that follows
    // must be measured against the old deadline before it can renew it; otherwise it would reopen
    // a period that is over.
    wall.now += std::chrono::microseconds(4min).count();
    click(page);
    EXPECT_FALSE(page->vault().isUnlocked());
    expectScreenGone(page);
}

} // namespace
} // namespace app::testing
