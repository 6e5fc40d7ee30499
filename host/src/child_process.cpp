/*
 * Starts outside programs with posix_spawn, each as leader of its own process group, and waits for
 * them, reads their output or ends the whole group. All waits go through poll(), which reaps the
 * program once and remembers how it ended. The group is tracked separately through /proc, since
 * its members may outlive the program. runLauncher and runForOutput are built on ChildProcess and
 * differ in what they leave behind: the first detaches the group, the second lets the destructor
 * end it.
 */
#include "child_process.h"

#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace host {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds groupPollInterval{20};

// Null-terminated C arrays over a list of texts, alive as long as this object.
class CStrings {
public:
    explicit CStrings(const QStringList& texts)
    {
        storage_.reserve(static_cast<std::size_t>(texts.size()));
        for (const QString& text : texts) {
            storage_.push_back(QFile::encodeName(text));
        }
        // Pointers are taken only after every text is stored, so that growth of the storage cannot
        // move a buffer already pointed at.
        for (QByteArray& bytes : storage_) {
            pointers_.push_back(bytes.data());
        }
        // posix_spawn finds the end of both argv and envp by this null entry.
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

private:
    std::vector<QByteArray> storage_;
    std::vector<char*> pointers_;
};

// The file actions and attributes for one spawn. The actions run in the child in the order they
// were added, so both redirections must come before everything from descriptor 3 up is closed;
// otherwise the source descriptors would be gone before they are copied to 1 and 2.
class SpawnSetup {
public:
    SpawnSetup(int outputFd, int errorFd)
    {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
        ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        redirect(1, outputFd);
        redirect(2, errorFd);
        // Descriptors the host opened without close-on-exec must not leak into the program.
        ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);

        // A child inherits blocked and ignored signals. An empty mask and default handling for all
        // signals make sure that a SIGTERM from endGroup is not held back by the host's own
        // settings.
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        ::posix_spawnattr_setpgroup(&attributes_, 0);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup()
    {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    void redirect(int target, int fd)
    {
        if (fd >= 0) {
            ::posix_spawn_file_actions_adddup2(&actions_, fd, target);
        } else {
            ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_WRONLY, 0);
        }
    }

    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

ProcessEnd decode(int status)
{
    // For a signal, status holds the signal number, which is never 0, so a check for status 0
    // alone already rules out a killed program.
    if (WIFSIGNALED(status)) {
        return {WTERMSIG(status), ProcessEnd::uncaughtSignal};
    }
    return {WEXITSTATUS(status), ProcessEnd::normalExit};
}

// Whether a process of the group is alive. Zombies do not count: a process that left its parent
// may wait a long time for a reaper (containers often have none), but it does nothing any more.
bool liveMemberOf(pid_t group)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (!numeric) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // The process may have ended between the listing and this open; it is then simply not
        // counted.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.read(4096);
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) {
            continue;
        }
        // Skips ") " after the name, so fields[0] is the state, fields[1] the parent and fields[2]
        // the group: "42 (a) b) S 1 42" gives S, 1, 42.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z" && fields[0] != "X") {
            return true;
        }
    }
    return false;
}

} // namespace

ProcessStartError::ProcessStartError(const QString& program, int osErrno)
    : std::runtime_error((QStringLiteral("could not start ") + program + QStringLiteral(": ") +
                          QString::fromLocal8Bit(std::strerror(osErrno)))
                             .toStdString()),
      osErrno_(osErrno)
{
}

ChildProcess::ChildProcess(const ChildProcessSpec& spec)
{
    SpawnSetup setup(spec.outputFd, spec.errorFd);
    CStrings argv(QStringList{spec.program} + spec.arguments);
    CStrings envp(spec.environment);
    const QByteArray program = QFile::encodeName(spec.program);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.constData(), setup.actions(), setup.attributes(), argv.get(), envp.get());
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        throw ProcessStartError(spec.program, rc);
    }
    pid_ = pid;
    // Without a process descriptor (an old kernel) waits fall back to polling.
    pidFd_ = app::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

ChildProcess::~ChildProcess()
{
    // Ending the group can block for up to two grace periods, about 10 seconds with the default,
    // if its processes ignore SIGTERM and are slow to go after SIGKILL.
    if (pid_ > 0 && !detached_) {
        endGroup();
    }
}

// The source is left with pid -1, so its destructor does not end the group that now belongs to the
// new object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidFd_(std::move(other.pidFd_)), end_(std::exchange(other.end_, std::nullopt)),
      detached_(other.detached_)
{
}

std::optional<ProcessEnd> ChildProcess::poll()
{
    // Once reaped, the pid may be given to another process, so waitpid must not be called for it
    // again; the stored end is returned instead.
    if (end_ || pid_ <= 0) {
        return end_;
    }
    int status = 0;
    pid_t rc = -1;
    do {
        rc = ::waitpid(pid_, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        return std::nullopt;
    }
    // ECHILD: someone else reaped it; the status is lost, which must not read as success.
    end_ = rc == pid_ ? decode(status) : ProcessEnd{-1, ProcessEnd::normalExit};
    pidFd_.close();
    return end_;
}

std::optional<ProcessEnd> ChildProcess::waitFor(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    // The program is checked before the clock, so a limit of 0 still notices one that has already
    // ended.
    while (!poll()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        // The descriptor becomes readable when the program ends. The cap keeps the cast to int in
        // range; a longer limit just takes more rounds, and an interrupted wait is repeated with
        // the time left.
        if (pidFd_.valid()) {
            pollfd entry{pidFd_.get(), POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000)));
        } else {
            std::this_thread::sleep_for(std::min(left, groupPollInterval));
        }
    }
    return end_;
}

bool ChildProcess::groupAlive() const
{
    if (pid_ <= 0) {
        return false;
    }
    // Signal 0 sends nothing and only tests whether the group exists. Zombies count as existing
    // here, so a positive answer is settled by the /proc scan.
    if (::kill(-pid_, 0) != 0 && errno == ESRCH) {
        return false;
    }
    return liveMemberOf(pid_);
}

void ChildProcess::endGroup(std::chrono::milliseconds grace)
{
    if (pid_ <= 0) {
        return;
    }
    const auto waitForGroup = [this](std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (true) {
            // Reaps the program as soon as it ends, so that its end is recorded while the rest of
            // the group is still being waited for.
            poll();
            if (!groupAlive() || Clock::now() >= deadline) {
                return;
            }
            std::this_thread::sleep_for(groupPollInterval);
        }
    };
    poll();
    if (!groupAlive()) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    waitForGroup(grace);
    if (groupAlive()) {
        ::kill(-pid_, SIGKILL);
        // SIGKILL cannot be caught; only a process stuck in the kernel outlasts this.
        waitForGroup(grace);
    }
}

std::optional<ProcessEnd> runLauncher(const ChildProcessSpec& spec, std::chrono::milliseconds limit)
{
    ChildProcess process(spec);
    // Detaching comes before the wait, so that neither a time-out nor a normal return ends what
    // the launcher started.
    process.detach();
    return process.waitFor(limit);
}

std::optional<QByteArray> runForOutput(ChildProcessSpec spec, std::chrono::milliseconds limit, qsizetype maxBytes)
{
    int ends[2] = {-1, -1};
    // Close-on-exec keeps both ends out of programs started elsewhere in the host at the same
    // time; the copy made as the child's descriptor 1 does not carry the flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    app::UniqueFd readEnd(ends[0]);
    app::UniqueFd writeEnd(ends[1]);
    spec.outputFd = writeEnd.get();
    std::optional<ChildProcess> process;
    try {
        process.emplace(spec);
    } catch (const ProcessStartError&) {
        return std::nullopt;
    }
    // The read below reports the end of output only when no write end is open, so the host's own
    // copy has to go first.
    writeEnd.close();

    const auto deadline = Clock::now() + limit;
    QByteArray output;
    std::array<char, 4096> buffer{};
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            // Leaving here destroys the process object, which ends the group.
            return std::nullopt;
        }
        pollfd entry{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = ::read(readEnd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // Output beyond the limit is read and dropped, because a program facing a full pipe would
        // block and never end. With maxBytes 65536 and 65000 bytes held, 536 more are kept and
        // then none.
        output.append(buffer.data(), std::min<qsizetype>(n, std::max<qsizetype>(0, maxBytes - output.size())));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto end = process->waitFor(std::max(left, std::chrono::milliseconds(0)));
    if (!end || end->status != 0) {
        return std::nullopt;
    }
    return output;
}

} // namespace host
