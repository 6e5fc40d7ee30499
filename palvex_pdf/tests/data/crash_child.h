#pragma once

#include <QtGlobal>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace app::testing {

// Runs `body` in a forked child that the caller ends with SIGKILL, or that kills itself; the
// child never returns into the test. The child must use no worker threads and no event loop:
// only the calling thread survives a fork.
inline pid_t forkChild(const std::function<void()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A child stuck on a lock some other thread held at the fork ends itself instead of
        // hanging the test.
        ::alarm(30);
        body();
        ::_exit(0);
    }
    return pid;
}

// Waits for the child and tells whether SIGKILL ended it.
inline bool reapKilled(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace app::testing
