// Guards the vault's auto-sync coordinator on a hand-moved clock with a scripted run: local
// changes are debounced into one run, work arriving during a run gives exactly one more run after
// it, failures back off from 5 s to a 120 s ceiling and a success resets them, a screen that is
// not ready is polled only while something waits to upload, an unlock pulls three times, a run
// that straddles a lock never reaches the next unlock's state but its work does, only the
// current listener's announcements count, syncNow joins the run under way, and a disposed
// coordinator does nothing at all. Every test also checks that no state is told twice in a row.
#include "palvex_pdf/vault_sync/vault_auto_sync_coordinator.h"
#include "support/manual_timer_source.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <coroutine>
#include <stdexcept>

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::ManualTimerSource;
using State = VaultAutoSyncState;
using ms = std::chrono::milliseconds;

// One call of the scripted run: it waits until the test ends it.
struct ScriptedRun {
    ms startedAt{0};
    bool ended = false;
    bool result = false;
    bool throws = false;
    std::coroutine_handle<> waiter;

    struct Gate {
        ScriptedRun& run;
        [[nodiscard]] bool await_ready() const noexcept { return run.ended; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { run.waiter = handle; }
        void await_resume() const noexcept {}
    };
};

// A listener the coordinator got from its factory, as the test sees it.
struct MadeListener {
    std::function<void()> callback;
    bool stopped = false;
    // Whether the coordinator had already let go of it when it was stopped.
    bool forgottenBeforeStop = false;
};

class FakeListener final : public VaultRealtimeSignal {
public:
    FakeListener(std::shared_ptr<MadeListener> made, const VaultAutoSyncCoordinator* const& owner, bool startThrows)
        : made_(std::move(made)), owner_(owner), startThrows_(startThrows)
    {
    }
    void start(std::function<void()> onAnnouncement) override
    {
        if (startThrows_) {
            throw std::runtime_error("no socket");
        }
        made_->callback = std::move(onAnnouncement);
    }
    void stop() override
    {
        made_->stopped = true;
        made_->forgottenBeforeStop = owner_ && !owner_->hasListener();
    }

private:
    std::shared_ptr<MadeListener> made_;
    const VaultAutoSyncCoordinator* const& owner_;
    bool startThrows_;
};

enum class FactoryMode { listener, nothing, throws, startThrows };

class VaultAutoSyncCoordinatorTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        checkStates();
        // A run left waiting would leak its frames.
        for (const auto& run : runs) {
            run->ended = true;
            if (const auto waiter = std::exchange(run->waiter, {})) {
                waiter.resume();
            }
        }
    }

    void checkStates()
    {
        for (std::size_t i = 1; i < states.size(); ++i) {
            EXPECT_NE(states[i], states[i - 1]) << "state " << static_cast<int>(states[i]) << " told twice in a row at " << i;
        }
    }

    // A new coordinator; the states told by the one it replaces are checked and forgotten.
    VaultAutoSyncCoordinator& make(FactoryMode mode = FactoryMode::listener)
    {
        checkStates();
        states.clear();
        VaultAutoSyncCoordinator::Options options;
        options.sync = [this]() -> QCoro::Task<bool> {
            auto run = std::make_shared<ScriptedRun>();
            run->startedAt = timers.now();
            runs.push_back(run);
            co_await ScriptedRun::Gate{*run};
            if (run->throws) {
                throw std::runtime_error("offline");
            }
            co_return run->result;
        };
        options.ready = [this] {
            readyAskedAt.push_back(timers.now());
            if (readyThrows) {
                throw std::runtime_error("screen gone");
            }
            return ready;
        };
        options.onState = [this](State state) { states.push_back(state); };
        options.realtimeFactory = [this, mode]() -> std::unique_ptr<VaultRealtimeSignal> {
            if (mode == FactoryMode::throws) {
                throw std::runtime_error("no account");
            }
            if (mode == FactoryMode::nothing) {
                return nullptr;
            }
            listeners.push_back(std::make_shared<MadeListener>());
            return std::make_unique<FakeListener>(listeners.back(), owner, mode == FactoryMode::startThrows);
        };
        coordinator = std::make_unique<VaultAutoSyncCoordinator>(std::move(options), timers);
        owner = coordinator.get();
        return *coordinator;
    }

    // Ends the run under way.
    void end(bool result, bool throws = false)
    {
        ASSERT_FALSE(runs.empty());
        ScriptedRun& run = *runs.back();
        ASSERT_FALSE(run.ended) << "no run is under way";
        run.ended = true;
        run.result = result;
        run.throws = throws;
        if (const auto waiter = std::exchange(run.waiter, {})) {
            waiter.resume();
        }
    }

    [[nodiscard]] bool runningNow() const { return !runs.empty() && !runs.back()->ended; }

    ManualTimerSource timers;
    bool ready = true;
    bool readyThrows = false;
    std::vector<std::shared_ptr<ScriptedRun>> runs;
    std::vector<ms> readyAskedAt;
    std::vector<State> states;
    std::vector<std::shared_ptr<MadeListener>> listeners;
    const VaultAutoSyncCoordinator* owner = nullptr;
    std::unique_ptr<VaultAutoSyncCoordinator> coordinator;
};

TEST_F(VaultAutoSyncCoordinatorTest, LocalChangesAreDebouncedAndWorkDuringARunGivesExactlyOneMoreRun)
{
    VaultAutoSyncCoordinator& sync = make();
    sync.localChange();
    timers.advance(300ms);
    sync.localChange();
    timers.advance(300ms);
    sync.localChange();
    timers.advance(699ms);
    EXPECT_TRUE(runs.empty()) << "ran before the debounce after the last change";
    timers.advance(1ms);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->startedAt, 1300ms);
    EXPECT_EQ(sync.state(), State::syncing);

    // Changes and an announcement during the run: nothing starts beside it however long it takes.
    sync.localChange();
    sync.localChange();
    EXPECT_EQ(sync.state(), State::pending);
    ASSERT_EQ(listeners.size(), 1u);
    listeners[0]->callback();
    timers.advance(10min);
    EXPECT_EQ(runs.size(), 1u) << "a second run started during the first";

    // Its success turns what arrived into one more run at once, and that one's into none.
    end(true);
    EXPECT_EQ(sync.state(), State::pending);
    timers.advance(0ms);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1]->startedAt, runs[0]->startedAt + 10min);
    end(true);
    timers.advance(10min);
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(states, (std::vector<State>{State::pending, State::syncing, State::pending, State::syncing, State::synced}));
}

TEST_F(VaultAutoSyncCoordinatorTest, FailuresBackOffToTheCeilingAndASuccessResetsTheDelay)
{
    VaultAutoSyncCoordinator& sync = make();
    sync.localChange();
    timers.advance(700ms);
    ASSERT_EQ(runs.size(), 1u);
    // A run that throws is a failure like any other.
    const bool throws[] = {false, true, false, false, false, false, false};
    const ms expected[] = {5s, 10s, 20s, 40s, 80s, 120s, 120s};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        end(false, throws[i]);
        EXPECT_EQ(sync.state(), State::retrying);
        const std::size_t before = runs.size();
        timers.advance(expected[i] - 1ms);
        EXPECT_EQ(runs.size(), before) << "retry " << i + 1 << " came early";
        timers.advance(1ms);
        ASSERT_EQ(runs.size(), before + 1) << "retry " << i + 1 << " did not come after " << expected[i].count() << " ms";
    }
    end(true);
    EXPECT_EQ(sync.state(), State::synced);

    // The next failure waits the first delay again.
    sync.localChange();
    timers.advance(700ms);
    end(false);
    const std::size_t before = runs.size();
    timers.advance(5s);
    EXPECT_EQ(runs.size(), before + 1);
}

TEST_F(VaultAutoSyncCoordinatorTest, AScreenThatIsNotReadyIsPolledOnlyWhileAChangeWaitsToUpload)
{
    // A local change: `ready` is asked every 500 ms, and the run follows readiness within 500 ms.
    VaultAutoSyncCoordinator& sync = make();
    ready = false;
    sync.localChange();
    timers.advance(1700ms);
    ready = true;
    timers.advance(500ms);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_LE(runs[0]->startedAt, 1700ms + 500ms);
    std::vector<ms> asked = readyAskedAt;
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(asked, (std::vector<ms>{0ms, 500ms, 1000ms, 1500ms, 2000ms}));
    EXPECT_EQ(states, (std::vector<State>{State::pending, State::syncing}));
    end(true);

    // A pull alone (an unlock) polls nothing until the screen says it is ready; a readiness test
    // that throws counts as not ready.
    make();
    readyThrows = true;
    readyAskedAt.clear();
    runs.clear();
    coordinator->onUnlocked();
    timers.advance(10s);
    EXPECT_TRUE(runs.empty());
    ASSERT_FALSE(readyAskedAt.empty());
    EXPECT_EQ(readyAskedAt, (std::vector<ms>(readyAskedAt.size(), readyAskedAt.front())));
    EXPECT_LT(readyAskedAt.front(), timers.now());
    EXPECT_EQ(timers.runningCount(), 1) << "only the pull window should wait";
    readyThrows = false;
    coordinator->onReadinessChanged();
    timers.advance(0ms);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->startedAt, timers.now());
}

TEST_F(VaultAutoSyncCoordinatorTest, AnUnlockPullsNowAndAfterFifteenAndThirtySeconds)
{
    VaultAutoSyncCoordinator& sync = make();
    std::vector<ms> expected;
    // Moves time in small steps, each run ending well before the next pull.
    const auto pass = [&](ms total) {
        for (ms moved{0}; moved <= total; moved += 2500ms) {
            timers.advance(moved == 0ms ? 0ms : 2500ms);
            if (runningNow()) {
                end(true);
            }
        }
    };
    sync.onUnlocked();
    pass(5min);
    expected = {0s, 15s, 30s};
    std::vector<ms> started;
    for (const auto& run : runs) {
        started.push_back(run->startedAt);
    }
    EXPECT_EQ(started, expected);
    EXPECT_EQ(sync.state(), State::synced);

    // A second unlock during a window restarts it instead of adding one.
    const ms t0 = timers.now();
    sync.onUnlocked();
    pass(10s);
    sync.onUnlocked();
    pass(5min);
    started.clear();
    for (std::size_t i = 3; i < runs.size(); ++i) {
        started.push_back(runs[i]->startedAt - t0);
    }
    EXPECT_EQ(started, (std::vector<ms>{0s, 10s, 25s, 40s}));
}

TEST_F(VaultAutoSyncCoordinatorTest, ALockDuringARunDiscardsItsResultButKeepsItsWorkForTheNextUnlock)
{
    VaultAutoSyncCoordinator& sync = make();
    sync.onUnlocked();
    timers.advance(0ms);
    end(true);
    sync.localChange();
    timers.advance(100ms);
    auto joined = sync.syncNow();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1]->startedAt, 100ms) << "syncNow did not run at once";

    // Locked while the run is under way: idle, the pull window and the listener end.
    ready = false;
    sync.onLocked();
    EXPECT_EQ(sync.state(), State::idle);
    EXPECT_FALSE(sync.hasListener());
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_TRUE(listeners[0]->stopped);
    end(true);
    EXPECT_FALSE(testing::run(std::move(joined))) << "a run of the earlier unlock counted";
    EXPECT_EQ(sync.state(), State::idle);
    timers.advance(1min);
    EXPECT_EQ(runs.size(), 2u) << "ran while locked";

    // Unlocked on a screen not yet ready: the change that run carried still waits to upload, so
    // the coordinator polls, and runs once the screen is ready.
    sync.onUnlocked();
    EXPECT_EQ(runs.size(), 2u);
    timers.advance(1200ms);
    ready = true;
    timers.advance(500ms);
    ASSERT_EQ(runs.size(), 3u) << "the kept local change did not run after the unlock";
    EXPECT_EQ(sync.state(), State::syncing);
    end(true);
    EXPECT_EQ(sync.state(), State::synced);
}

TEST_F(VaultAutoSyncCoordinatorTest, OnlyTheCurrentListenerCountsAndAFailingOneLeavesPullsWorking)
{
    VaultAutoSyncCoordinator& sync = make();
    sync.onUnlocked();
    timers.advance(0ms);
    end(true);
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_TRUE(sync.hasListener());

    // An account change stops the listener, forgetting it first, and a new one takes its place.
    sync.onAccountChanged();
    ASSERT_EQ(listeners.size(), 2u);
    EXPECT_TRUE(listeners[0]->stopped);
    EXPECT_TRUE(listeners[0]->forgottenBeforeStop) << "the listener was stopped while still held";
    timers.advance(0ms);
    end(true);
    const std::size_t before = runs.size();
    listeners[0]->callback();
    timers.advance(0ms);
    EXPECT_EQ(runs.size(), before) << "the replaced listener's announcement ran a sync";
    listeners[1]->callback();
    timers.advance(0ms);
    EXPECT_EQ(runs.size(), before + 1);
    end(true);

    // A factory that fails or gives nothing, or a listener whose start fails: no listener, yet the
    // unlock still pulls; the listener that failed to start is stopped at once.
    for (const FactoryMode mode : {FactoryMode::nothing, FactoryMode::throws, FactoryMode::startThrows}) {
        listeners.clear();
        runs.clear();
        VaultAutoSyncCoordinator& other = make(mode);
        other.onUnlocked();
        timers.advance(0ms);
        EXPECT_FALSE(other.hasListener()) << static_cast<int>(mode);
        ASSERT_EQ(runs.size(), 1u) << static_cast<int>(mode);
        end(true);
        if (mode == FactoryMode::startThrows) {
            ASSERT_FALSE(listeners.empty());
            EXPECT_TRUE(listeners[0]->stopped);
        }
    }
}

TEST_F(VaultAutoSyncCoordinatorTest, SyncNowJoinsTheRunUnderWayAndAnswersFalseWhenItCannotRun)
{
    VaultAutoSyncCoordinator& sync = make();
    ready = false;
    EXPECT_FALSE(testing::run(sync.syncNow())) << "not ready";
    EXPECT_TRUE(runs.empty());

    ready = true;
    auto first = sync.syncNow();
    auto second = sync.syncNow();
    ASSERT_EQ(runs.size(), 1u) << "syncNow during a run started another";
    end(true);
    EXPECT_TRUE(testing::run(std::move(first)));
    EXPECT_TRUE(testing::run(std::move(second)));

    // The second call asked for a pull during the run: one more run follows, and fails.
    timers.advance(0ms);
    ASSERT_EQ(runs.size(), 2u);
    end(false);
    EXPECT_EQ(sync.state(), State::retrying);
    auto failing = sync.syncNow();
    ASSERT_EQ(runs.size(), 3u) << "syncNow waited for the retry";
    end(false);
    EXPECT_FALSE(testing::run(std::move(failing)));
}

TEST_F(VaultAutoSyncCoordinatorTest, ADisposedCoordinatorDoesNothing)
{
    VaultAutoSyncCoordinator& sync = make();
    sync.onUnlocked();
    timers.advance(0ms);
    auto joined = sync.syncNow();
    sync.localChange();
    const std::vector<State> told = states;
    sync.dispose();
    EXPECT_EQ(timers.runningCount(), 0) << "a timer survived disposal";
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_TRUE(listeners[0]->stopped);

    // The run under way ends without a word and counts as false.
    end(true);
    EXPECT_FALSE(testing::run(std::move(joined)));
    sync.localChange();
    sync.onUnlocked();
    sync.onRemoteChange();
    sync.onAccountChanged();
    sync.onReadinessChanged();
    sync.onLocked();
    EXPECT_FALSE(testing::run(sync.syncNow()));
    timers.advance(10min);
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(listeners.size(), 1u);
    EXPECT_EQ(states, told);
    EXPECT_EQ(timers.runningCount(), 0);

    // Destroyed in the middle of a run: the run's end touches nothing.
    VaultAutoSyncCoordinator& gone = make();
    gone.localChange();
    timers.advance(700ms);
    ASSERT_EQ(runs.size(), 2u);
    auto orphan = gone.syncNow();
    const std::size_t toldBefore = states.size();
    coordinator.reset();
    owner = nullptr;
    end(true);
    EXPECT_FALSE(testing::run(std::move(orphan)));
    EXPECT_EQ(states.size(), toldBefore);
}

} // namespace
} // namespace app
