#include "palvex_pdf/core/durable_file.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/unique_fd.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace app {
namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }


void writeEverything(int fd, QByteArrayView bytes, const QString& path)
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

void fsyncOrThrow(int fd, const QString& path)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            throwErrno(QStringLiteral("fsync"), path);
        }
    }
}

QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

void runHook(const DurableFile::FaultHook& fault, DurableFile::Step step)
{
    if (fault) {
        fault(step);
    }
}

} // namespace

void DurableFile::writeAll(int fd, QByteArrayView bytes, const QString& path) { writeEverything(fd, bytes, path); }

void DurableFile::syncFolder(const QString& folder)
{
    UniqueFd fd(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        throwErrno(QStringLiteral("open folder"), folder);
    }
    fsyncOrThrow(fd.get(), folder);
}

void DurableFile::syncFile(const QString& path)
{
    UniqueFd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throwErrno(QStringLiteral("open"), path);
    }
    fsyncOrThrow(fd.get(), path);
}

void DurableFile::replace(const QString& path, QByteArrayView bytes, const FaultHook& fault)
{
    const QString next = nextPath(path);
    const QByteArray nextNative = native(next);
    struct stat previous {};
    const bool hadTarget = ::stat(native(path).constData(), &previous) == 0;
    const mode_t mode = hadTarget ? (previous.st_mode & 07777) : 0600;

    try {
        runHook(fault, Step::createNext);
        UniqueFd fd(::open(nextNative.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd.get() < 0) {
            throwErrno(QStringLiteral("create"), next);
        }
        runHook(fault, Step::writeNext);
        writeEverything(fd.get(), bytes, next);
        runHook(fault, Step::syncNext);
        fsyncOrThrow(fd.get(), next);
        if (fd.close() != 0) {
            throwErrno(QStringLiteral("close"), next);
        }

        runHook(fault, Step::keepBackup);
        if (hadTarget) {
            // A hard link keeps the previous bytes as ".bak" without a moment in which the target
            // is missing.
            const QByteArray backup = native(backupPath(path));
            if (::unlink(backup.constData()) != 0 && errno != ENOENT) {
                throwErrno(QStringLiteral("remove backup"), backupPath(path));
            }
            if (::link(native(path).constData(), backup.constData()) != 0) {
                throwErrno(QStringLiteral("keep backup"), backupPath(path));
            }
        }
        runHook(fault, Step::renameIntoPlace);
        if (::rename(nextNative.constData(), native(path).constData()) != 0) {
            throwErrno(QStringLiteral("rename"), path);
        }
    } catch (...) {
        ::unlink(nextNative.constData());
        throw;
    }
    runHook(fault, Step::syncFolder);
    syncFolder(folderOf(path));
}

void DurableFile::createExclusive(const QString& path, QByteArrayView bytes)
{
    UniqueFd fd(::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        throwErrno(QStringLiteral("create"), path);
    }
    try {
        writeEverything(fd.get(), bytes, path);
        fsyncOrThrow(fd.get(), path);
        if (fd.close() != 0) {
            throwErrno(QStringLiteral("close"), path);
        }
    } catch (...) {
        ::unlink(native(path).constData());
        throw;
    }
    syncFolder(folderOf(path));
}

void DurableFile::writeSynced(const QString& path, QByteArrayView bytes)
{
    UniqueFd fd(::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        throwErrno(QStringLiteral("create"), path);
    }
    writeEverything(fd.get(), bytes, path);
    fsyncOrThrow(fd.get(), path);
    if (fd.close() != 0) {
        throwErrno(QStringLiteral("close"), path);
    }
}

void DurableFile::publishNoReplace(const QString& partial, const QString& target)
{
    const long rc = ::syscall(SYS_renameat2, AT_FDCWD, native(partial).constData(), AT_FDCWD, native(target).constData(), RENAME_NOREPLACE);
    if (rc != 0) {
        throwErrno(QStringLiteral("publish"), target);
    }
    syncFolder(folderOf(target));
}

} // namespace app
