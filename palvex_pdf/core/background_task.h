#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

namespace app {

namespace detail {

// Built outside any co_await expression: GCC 12 destroys the by-value captures of a lambda
// written inside one twice.
template <typename R> QCoro::Task<R> awaitWorker(std::function<R()> body)
{
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([body]() {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                body();
                outcome.value.emplace();
            } else {
                outcome.value.emplace(body());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<R>) {
        R result = std::move(*outcome.value);
        co_return result;
    }
}

} // namespace detail

// The application's one way to keep blocking work (file system, PDF engine) off the UI thread:
// runs fn(args...) on a worker of Qt's global pool and resumes the awaiting coroutine on its own
// thread with the result, or rethrows there what fn threw.
//
// Inputs are copied in and the result is copied out; fn must not reach state the caller keeps
// changing meanwhile. Pass a function that captures nothing (or only what outlives the await)
// and hand values over as `args`, which are copied here.
template <typename F, typename... Args> auto runInBackground(F fn, Args... args) -> QCoro::Task<std::invoke_result_t<F&, Args&...>>
{
    using R = std::invoke_result_t<F&, Args&...>;
    return detail::awaitWorker(std::function<R()>([fn, args...]() mutable -> R { return fn(args...); }));
}

// Calls fn(result) on the thread of `context` when the future has finished, unless `context` is
// gone by then. (Qt 6.4's QFuture::then(context, ...) asserts instead when its context dies first.)
template <typename T, typename F> void whenFinished(const QFuture<T>& future, QObject* context, F fn)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, fn = std::move(fn)]() mutable {
        watcher->deleteLater();
        fn(watcher->result());
    });
    watcher->setFuture(future);
}

} // namespace app
