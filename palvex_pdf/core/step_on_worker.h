#pragma once

#include "palvex_pdf/core/background_task.h"

#include <QCoroTask>

#include <functional>

namespace app {

// The default runner of a file protocol's blocking steps (a durable replacement, a journal
// append): the step runs on a worker and the caller resumes on its own thread. Protocols take a
// runner so that tests can run a step inline, fail it, or end the process at it; the step itself
// does not matter here.
template <typename Step> QCoro::Task<> runStepOnWorker(Step, std::function<void()> work)
{
    // Built outside the co_await: see runInBackground.
    QCoro::Task<> task = runInBackground(std::move(work));
    co_await std::move(task);
}

} // namespace app
