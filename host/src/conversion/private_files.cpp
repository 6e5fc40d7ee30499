/*
 * Wraps the POSIX calls that create, fill, test and remove private work folders. Paths pass
 * through native to get the file system's encoding before a direct system call. The creating and
 * copying steps throw with the error number, while the three tests answer false on any failure,
 * including a path that may not be searched. WorkFolderGuard holds just a path and removes what is
 * there when it goes out of scope.
 */
#include "conversion/private_files.h"

#include <palvex_pdf/core/durable_file.h>
#include <palvex_pdf/core/errors.h>
#include <palvex_pdf/core/private_temp.h>
#include <palvex_pdf/core/unique_fd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

} // namespace

QString upperCaseUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

void createPrivateFolder(const QString& path, bool parents)
{
    if (::mkdir(native(path).constData(), 0700) == 0) {
        return;
    }
    // Saved at once, since later calls may overwrite errno.
    const int failure = errno;
    if (failure != ENOENT || !parents) {
        app::throwErrno(QStringLiteral("create folder"), path, failure);
    }
    const QString parent = QFileInfo(path).path();
    // A path that is its own parent, such as "/" or ".", ends the recursion.
    if (parent == path) {
        app::throwErrno(QStringLiteral("create folder"), path, failure);
    }
    // The parent comes first. For a/b/c with just a present, b is made by this call and c by the
    // next, which passes false so that a second ENOENT throws instead of recursing again.
    createPrivateFolder(parent, true);
    createPrivateFolder(path, false);
}

void copyToPrivateFile(const QString& source, const QString& target)
{
    const app::UniqueFd in(::open(native(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        app::throwErrno(QStringLiteral("open"), source);
    }
    // O_EXCL refuses a target that already exists, even a link. That failure throws before the try
    // block, so the cleanup there removes just a file created here.
    app::UniqueFd out(::open(native(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        app::throwErrno(QStringLiteral("create"), target);
    }
    try {
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        while (true) {
            const ssize_t n = ::read(in.get(), buffer.data(), static_cast<size_t>(buffer.size()));
            // A signal interrupted the read before any data came; the read is simply repeated.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                app::throwErrno(QStringLiteral("read"), source);
            }
            if (n == 0) {
                break;
            }
            app::DurableFile::writeAll(out.get(), QByteArrayView(buffer.constData(), n), target);
        }
        // Closed by hand because close can report a write error that came late, and the destructor
        // has no way to pass it on.
        if (out.close() != 0) {
            app::throwErrno(QStringLiteral("close"), target);
        }
    } catch (...) {
        ::unlink(native(target).constData());
        throw;
    }
}

bool existsNoFollow(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

bool isExistingNonFolder(const QString& path)
{
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isFolder(const QString& path)
{
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

WorkFolderGuard::~WorkFolderGuard()
{
    // A destructor that lets an exception out ends the program, so a failed removal stops here.
    try {
        app::removeTree(path_);
    } catch (const app::FileSystemException&) {
        // Nothing more can be done about a folder that will not go.
    }
}

} // namespace host
