#pragma once

#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/timer_source.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace app {

// A step that did not finish within the time its caller allows.
class TimeLimitError : public AppException {
public:
    using AppException::AppException;
};

namespace detail {
// Tasks whose limit passed and that still run (UI thread only).
inline int runningPastTimeLimit = 0;

template <typename T> struct TimeLimitOutcome {
    std::optional<T> value;
    std::exception_ptr failure;
};

template <typename T> struct TimeLimitRace {
    Completer<TimeLimitOutcome<T>> done;
    bool limitPassed = false;
};

// Runs the task to its end and hands its outcome on; whoever waits may have stopped waiting.
template <typename T> QCoro::Task<> settleWhenDone(std::shared_ptr<TimeLimitRace<T>> race, QCoro::Task<T> task)
{
    TimeLimitOutcome<T> outcome;
    try {
        outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    if (race->limitPassed) {
        --runningPastTimeLimit;
    }
    race->done.complete(std::move(outcome));
}
} // namespace detail

// How many tasks that lost the race against their limit still run: tests wait for them to end
// before they tear down what those tasks use.
inline int tasksRunningPastTimeLimit() { return detail::runningPastTimeLimit; }

// The task's result, or TimeLimitError with `message` when `limit` (on `timers`) passes first.
// A task that loses the race runs on to its end and its result is dropped, so it must not refer
// to anything the caller frees once the limit passed.
template <typename T>
QCoro::Task<T> withinTimeLimit(TimerSource& timers, std::chrono::milliseconds limit, QCoro::Task<T> task, QString message)
{
    auto race = std::make_shared<detail::TimeLimitRace<T>>();
    (void)detail::settleWhenDone<T>(race, std::move(task));
    const std::unique_ptr<TimerHandle> deadline = timers.start(limit, [race] {
        if (!race->done.isCompleted()) {
            race->limitPassed = true;
            ++detail::runningPastTimeLimit;
            race->done.complete(std::nullopt);
        }
    });
    std::optional<detail::TimeLimitOutcome<T>> outcome = co_await race->done;
    if (!outcome) {
        throw TimeLimitError(message);
    }
    if (outcome->failure) {
        std::rethrow_exception(outcome->failure);
    }
    co_return std::move(*outcome->value);
}

} // namespace app
