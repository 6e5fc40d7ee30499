/*
 * Writes bytes under a neighbouring name, flushes them, renames the file to its target and flushes
 * the folder last so that the new name survives a crash. The replace and replaceAsync forms run
 * the same four helper steps on a ".next" file and keep a ".bak" link; Staged uses a unique
 * staging file, which its destructor removes unless it was published. createExclusive is the
 * exception and writes directly under the final name.
 */
#include "palvex_pdf/core/durable_file.h"

#include "palvex_pdf/core/step_on_worker.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/unique_fd.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace app {
namespace {

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

QString folderOfPath(const QString& path) { return QFileInfo(path).absolutePath(); }

// The steps of a replacement, shared by the blocking and the asynchronous form.
void writeNext(const QString& path, QByteArrayView bytes)
{
    struct stat previous {};
    const mode_t mode = ::stat(nativePath(path).constData(), &previous) == 0 ? (previous.st_mode & 07777) : 0600;
    const QString next = DurableFile::nextPath(path);
    UniqueFd fd(::open(nativePath(next).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid()) {
        throwErrno(QStringLiteral("create"), next);
    }
    DurableFile::writeAll(fd.get(), bytes, next);
    // Must come before the rename: otherwise a crash could leave the target's name on content that
    // never reached the disk.
    DurableFile::syncDescriptor(fd.get(), next);
    if (fd.close() != 0) {
        throwErrno(QStringLiteral("close"), next);
    }
}

// Without a current target the old ".bak" stays: it may be the only good copy left.
void keepBackup(const QString& path)
{
    struct stat current {};
    if (::lstat(nativePath(path).constData(), &current) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throwErrno(QStringLiteral("stat"), path);
    }
    const QByteArray backup = nativePath(DurableFile::backupPath(path));
    // link does not overwrite an existing name, so the old backup has to go first. The target and
    // the flushed ".next" both exist meanwhile.
    if (::unlink(backup.constData()) != 0 && errno != ENOENT) {
        throwErrno(QStringLiteral("remove backup"), DurableFile::backupPath(path));
    }
    // Both names now share one file. The later rename moves only the target's name to the new
    // file, so ".bak" keeps the old bytes; writing into the target in place would change both.
    if (::link(nativePath(path).constData(), backup.constData()) != 0) {
        throwErrno(QStringLiteral("keep backup"), DurableFile::backupPath(path));
    }
}

void renameIntoPlace(const QString& path)
{
    if (::rename(nativePath(DurableFile::nextPath(path)).constData(), nativePath(path).constData()) != 0) {
        throwErrno(QStringLiteral("rename"), path);
    }
}

constexpr std::uint64_t stagingRandomBound = 4294967296ULL;

void syncFolderOf(const QString& path) { DurableFile::syncFolder(folderOfPath(path)); }

// An abandoned ".next" would be taken for a newer state than ".bak" by a later reader.
void discardNext(const QString& path) { ::unlink(nativePath(DurableFile::nextPath(path)).constData()); }

// O_EXCL makes an existing name an error, so after success the file is the caller's own and may be
// removed on failure.
UniqueFd createNew(const QString& path, mode_t mode)
{
    UniqueFd fd(::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid()) {
        throwErrno(QStringLiteral("create"), path);
    }
    return fd;
}

// The kernel checks and renames in one step, so a target that appears at the last moment is not
// overwritten, as it could be with a separate existence test.
void renameNoReplace(const QString& from, const QString& to)
{
    const long rc = ::syscall(SYS_renameat2, AT_FDCWD, nativePath(from).constData(), AT_FDCWD, nativePath(to).constData(), RENAME_NOREPLACE);
    if (rc != 0) {
        throwErrno(QStringLiteral("publish"), to);
    }
}

void renameOver(const QString& from, const QString& to)
{
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0) {
        throwErrno(QStringLiteral("rename"), to);
    }
}

void runHook(const DurableFile::FaultHook& fault, DurableFile::Step step)
{
    if (fault) {
        fault(step);
    }
}

} // namespace

// write may take fewer bytes than asked: if 4 of 10 are accepted, the loop goes on at p + 4 with 6
// left. Empty input makes no call.
void DurableFile::writeAll(int fd, QByteArrayView bytes, const QString& path)
{
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno(QStringLiteral("write"), path);
        }
        p += n;
        left -= n;
    }
}

void DurableFile::syncDescriptor(int fd, const QString& path)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            throwErrno(QStringLiteral("fsync"), path);
        }
    }
}

void DurableFile::syncFolder(const QString& folder)
{
    UniqueFd fd(::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        throwErrno(QStringLiteral("open folder"), folder);
    }
    syncDescriptor(fd.get(), folder);
}

void DurableFile::syncFile(const QString& path)
{
    // fsync works on the file, not on what this descriptor wrote, so a read-only one is enough.
    UniqueFd fd(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        throwErrno(QStringLiteral("open"), path);
    }
    syncDescriptor(fd.get(), path);
}

void DurableFile::replace(const QString& path, QByteArrayView bytes, const FaultHook& fault)
{
    try {
        runHook(fault, Step::writeNext);
        writeNext(path, bytes);
        runHook(fault, Step::keepBackup);
        keepBackup(path);
        runHook(fault, Step::renameIntoPlace);
        renameIntoPlace(path);
    } catch (...) {
        discardNext(path);
        throw;
    }
    // Past the rename there is no ".next" to discard and the new content stays, so errors from
    // here on pass straight through.
    runHook(fault, Step::syncFolder);
    syncFolderOf(path);
}

// The parameters are taken by value because the coroutine's frame must own them across
// suspensions; the caller's objects may be gone by then.
QCoro::Task<> DurableFile::replaceAsync(QString path, QByteArray bytes, Hooks hooks)
{
    const auto check = [&hooks] {
        if (hooks.beforeCommit) {
            hooks.beforeCommit();
        }
    };
    const auto runStep = hooks.runStep ? hooks.runStep : std::function<QCoro::Task<>(Step, std::function<void()>)>(runStepOnWorker<Step>);
    const std::function<void()> steps[] = {
        [path, bytes] { writeNext(path, bytes); },
        [path] { keepBackup(path); },
        [path] { renameIntoPlace(path); },
        [path] { syncFolderOf(path); },
    };
    try {
        check();
        QCoro::Task<> written = runStep(Step::writeNext, steps[0]);
        co_await std::move(written);
        check();
        QCoro::Task<> kept = runStep(Step::keepBackup, steps[1]);
        co_await std::move(kept);
        check();
        QCoro::Task<> renamed = runStep(Step::renameIntoPlace, steps[2]);
        co_await std::move(renamed);
    } catch (...) {
        // co_await is not allowed in a handler, so this unlink runs directly on the resuming
        // thread rather than through runStep.
        discardNext(path);
        throw;
    }
    // Outside the try because the rename is done. The callback must not throw, or the folder flush
    // below is skipped.
    if (hooks.onCommitted) {
        hooks.onCommitted();
    }
    QCoro::Task<> synced = runStep(Step::syncFolder, steps[3]);
    co_await std::move(synced);
}

void DurableFile::createExclusive(const QString& path, QByteArrayView bytes, Flush flush)
{
    // Stays outside the try: if the name already exists, the throw must not reach the unlink,
    // which would delete a file this call did not create.
    UniqueFd fd = createNew(path, 0600);
    try {
        writeAll(fd.get(), bytes, path);
        if (flush == Flush::yes) {
            syncDescriptor(fd.get(), path);
        }
        if (fd.close() != 0) {
            throwErrno(QStringLiteral("close"), path);
        }
    } catch (...) {
        ::unlink(nativePath(path).constData());
        throw;
    }
    if (flush == Flush::yes) {
        syncFolder(folderOfPath(path));
    }
}

void DurableFile::publishNoReplace(const QString& partial, const QString& target)
{
    // Only the folder is flushed here; the content of partial must already have been.
    renameNoReplace(partial, target);
    syncFolder(folderOfPath(target));
}

void DurableFile::putBack(const QString& path, QByteArrayView bytes)
{
    Staged staged = Staged::beside(path);
    staged.write(bytes);
    staged.publish(path, Existing::replace);
}

QString DurableFile::stagingPathFor(const QString& target)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return target + QStringLiteral(".partial-") + QString::number(micros) + QLatin1Char('-') + QString::number(secureRandomBelow(stagingRandomBound));
}

void DurableFile::publishNew(const QString& path, QByteArrayView bytes, Existing existing)
{
    Staged staged = Staged::beside(path);
    staged.write(bytes);
    staged.publish(path, existing);
}

// path_ is declared before fd_, so it is set when createNew uses it. If createNew throws, the
// destructor does not run, and a file that already had the name is left alone.
DurableFile::Staged::Staged(QString stagingPath, mode_t mode) : path_(std::move(stagingPath)), fd_(createNew(path_, mode)) {}

DurableFile::Staged DurableFile::Staged::beside(const QString& target, mode_t mode) { return Staged(stagingPathFor(target), mode); }

// The moved-from object is marked done, so its destructor does not unlink the file now owned here.
DurableFile::Staged::Staged(Staged&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), done_(std::exchange(other.done_, true))
{
}

DurableFile::Staged::~Staged()
{
    if (!done_) {
        fd_.close();
        ::unlink(nativePath(path_).constData());
    }
}

void DurableFile::Staged::write(QByteArrayView bytes) { writeAll(fd_.get(), bytes, path_); }

void DurableFile::Staged::finish()
{
    // Already closed, so publish can follow an explicit finish; write cannot.
    if (!fd_.valid()) {
        return;
    }
    syncDescriptor(fd_.get(), path_);
    if (fd_.close() != 0) {
        throwErrno(QStringLiteral("close"), path_);
    }
}

void DurableFile::Staged::publish(const QString& target, Existing existing)
{
    finish();
    if (existing == Existing::refuse) {
        renameNoReplace(path_, target);
    } else {
        renameOver(path_, target);
    }
    // Set before the folder flush: if that throws, the file already has its final name and the
    // destructor has nothing to remove.
    done_ = true;
    syncFolder(folderOfPath(target));
}

} // namespace app
