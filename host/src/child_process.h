#pragma once

#include <palvex_pdf/core/unique_fd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <sys/types.h>

namespace host {

// A program could not be started: the operating-system error number of the attempt.
class ProcessStartError : public std::runtime_error {
public:
    ProcessStartError(const QString& program, int osErrno);
    [[nodiscard]] int osErrno() const { return osErrno_; }

private:
    int osErrno_;
};

// How a program ended: its exit status and reason 1, or the signal that ended it and reason 2.
struct ProcessEnd {
    static constexpr int normalExit = 1;
    static constexpr int uncaughtSignal = 2;
    int status = 0;
    int reason = normalExit;
    friend bool operator==(const ProcessEnd&, const ProcessEnd&) = default;
};

struct ChildProcessSpec {
    // Absolute path; no search along PATH and never through a shell.
    QString program;
    QStringList arguments;
    // The whole environment of the child, "NAME=value" each.
    QStringList environment;
    // Standard output and standard error; /dev/null when negative. One descriptor may serve both.
    int outputFd = -1;
    int errorFd = -1;
};

// One outside program started with an argument list in a process group of its own, so that it and
// everything it starts can be ended together. Standard input is /dev/null and no other descriptor
// of the host is inherited. Dropping the object ends whatever is left of the group, unless detached.
class ChildProcess {
public:
    static constexpr std::chrono::milliseconds defaultGrace{5000};

    // Throws ProcessStartError when the program cannot be started.
    explicit ChildProcess(const ChildProcessSpec& spec);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // Readable once the program has ended (for a socket notifier); -1 once reaped.
    [[nodiscard]] int exitNotifierFd() const { return pidFd_.get(); }

    // Waits at most `limit` for the program to end and reaps it; nothing on time-out.
    std::optional<ProcessEnd> waitFor(std::chrono::milliseconds limit);
    // Reaps the program if it has ended, without waiting.
    std::optional<ProcessEnd> poll();
    // Ends every process of the group: SIGTERM, up to `grace` for them to go, then SIGKILL; the
    // program itself is reaped. Processes that left the group are out of reach.
    void endGroup(std::chrono::milliseconds grace = defaultGrace);
    // Whether any process of the group is still there.
    [[nodiscard]] bool groupAlive() const;
    // Lets the group live on after this object (a program the user now works with).
    void detach() { detached_ = true; }

private:
    pid_t pid_ = -1;
    app::UniqueFd pidFd_;
    std::optional<ProcessEnd> end_;
    bool detached_ = false;
};

// Runs a program that starts another one for the user (gio launch, gio open, xdg-email) and waits
// at most `limit` for it to end. Whatever it started is left to live on: it belongs to the user
// now. Its end, or nothing when it was still running at the limit; throws ProcessStartError.
std::optional<ProcessEnd> runLauncher(const ChildProcessSpec& spec, std::chrono::milliseconds limit);

// Runs a short program to its end and returns what it wrote on standard output (at most
// `maxBytes`), or nothing when it could not start, did not end within `limit` (its group is
// ended) or failed.
std::optional<QByteArray> runForOutput(ChildProcessSpec spec, std::chrono::milliseconds limit,
                                       qsizetype maxBytes = 64 * 1024);

} // namespace host
