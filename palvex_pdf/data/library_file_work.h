#pragma once

#include "palvex_pdf/core/background_task.h"

#include <QCoroTask>

#include <functional>
#include <type_traits>

namespace app {

// The blocking file-system steps of the library store. Each runs as one unit off the UI thread,
// and tests can interrupt the store before any of them.
enum class LibraryFileStep {
    indexCreateRoot,
    indexWriteNext,
    indexKeepBackup,
    indexCommit,
    indexSyncFolder,
    importStage,
    importHash,
    importDiscardStaging,
    importSetAside,
    importMoveIntoPlace,
    removeStage,
    removeDelete,
    loadScan,
    loadHashOrphan,
    transferHash,
    transferStage,
    transferRestore,
    transferCleanup,
};

// Runs the store's file steps in background workers (inputs copied in, result copied out) so the
// UI thread never waits on the disk. The await stays where the caller's flow puts it.
class LibraryFileWork {
public:
    using StepHook = std::function<void(LibraryFileStep)>;

    // The hook runs before every step, on the thread doing the step: a test uses it to fail a
    // step, slow it down, record it, or end the process there.
    void setStepHook(StepHook hook) { hook_ = std::move(hook); }
    // Runs steps on the calling thread instead (a forked test child has no worker threads).
    void setInline(bool runInline) { inline_ = runInline; }

    // Runs fn(args...) as one step; the same rule on captures as for runInBackground applies.
    template <typename F, typename... Args> auto run(LibraryFileStep step, F fn, Args... args) -> QCoro::Task<std::invoke_result_t<F&, Args&...>>
    {
        using R = std::invoke_result_t<F&, Args&...>;
        std::function<R()> work = [hook = hook_, step, fn, args...]() mutable -> R {
            if (hook) {
                hook(step);
            }
            return fn(args...);
        };
        if (inline_) {
            return ready(std::move(work));
        }
        return runInBackground(std::move(work));
    }

private:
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

    StepHook hook_;
    bool inline_ = false;
};

} // namespace app
