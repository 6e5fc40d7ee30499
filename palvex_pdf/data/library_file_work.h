#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

namespace app {

// The blocking file-system steps of the library store. Each runs as one unit off the UI thread,
// and tests can interrupt the store before any of them.
enum class LibraryFileStep {
    indexCreateRoot,
    indexWriteNext,
    indexRemoveBackup,
    indexKeepBackup,
    indexCommit,
    indexSyncFolder,
    importStage,
    importHash,
    importDiscardStaging,
    importMoveIntoPlace,
    removeStage,
    removeDelete,
    loadHashOrphan,
};

// Runs the store's file steps in background workers (inputs copied in, result copied out) so the
// UI thread never waits on the disk. The await stays where the caller's flow puts it.
class LibraryFileWork {
public:
    using StepHook = std::function<void(LibraryFileStep)>;

    // The hook runs before every step, on the thread doing the step: a test uses it to fail a
    // step, slow it down, or end the process there.
    void setStepHook(StepHook hook) { hook_ = std::move(hook); }
    // Runs steps on the calling thread instead (a forked test child has no worker threads).
    void setInline(bool runInline) { inline_ = runInline; }

    // Runs fn(args...) as one step. GCC 12 destroys the by-value captures of a lambda written
    // inside a co_await expression twice, so callers pass a function that captures nothing (or
    // only references) and hand their values over as `args`, which are copied here.
    template <typename F, typename... Args> auto run(LibraryFileStep step, F fn, Args... args) -> QCoro::Task<std::invoke_result_t<F, Args&...>>
    {
        using R = std::invoke_result_t<F, Args&...>;
        std::function<R()> work = [hook = hook_, step, fn, args...]() mutable -> R {
            if (hook) {
                hook(step);
            }
            return fn(args...);
        };
        if (inline_) {
            return ready(std::move(work));
        }
        return inBackgroundFunction(std::move(work));
    }

    // Runs fn(args...) in a worker thread; its exception, if any, is rethrown to the awaiting
    // caller. The same rule on captures as for `run` applies.
    template <typename F, typename... Args> static auto inBackground(F fn, Args... args) -> QCoro::Task<std::invoke_result_t<F, Args&...>>
    {
        using R = std::invoke_result_t<F, Args&...>;
        return inBackgroundFunction(std::function<R()>([fn, args...]() mutable -> R { return fn(args...); }));
    }

private:
    // The coroutines take a std::function built outside any co_await expression (see `run`).
    template <typename R> static QCoro::Task<R> ready(std::function<R()> work)
    {
        if constexpr (std::is_void_v<R>) {
            work();
            co_return;
        } else {
            R result = work();
            co_return result;
        }
    }

    template <typename R> static QCoro::Task<R> inBackgroundFunction(std::function<R()> body)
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

private:
    StepHook hook_;
    bool inline_ = false;
};

} // namespace app
