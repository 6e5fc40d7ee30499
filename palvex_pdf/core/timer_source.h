#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace app {

// A running one-shot timer; dropping the handle cancels it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
};

// Where screens get their one-shot timers. Rules that depend on elapsed time (snack-bar
// durations, read time-outs) take one of these, so tests drive time by hand instead of waiting.
class TimerSource {
public:
    virtual ~TimerSource() = default;

    // Runs `callback` once on the UI thread after `delay`, unless the handle is dropped first.
    [[nodiscard]] virtual std::unique_ptr<TimerHandle> start(std::chrono::milliseconds delay,
                                                             std::function<void()> callback) = 0;

    // The real timers of the process (QTimer).
    static TimerSource& system();
};

} // namespace app
