/*
 * Puts finished content at an output path through a staged file beside it, so the output's name
 * appears only once the content is complete. Both publishNew forms end in Partial, which creates
 * the folder and the staged file, lets the writer fill the descriptor, then tests the destination
 * and renames. replace takes a similar route but may overwrite an earlier file, whose mode it
 * keeps. copyDescriptor stands apart and moves bytes between two open descriptors.
 */
#include "palvex_pdf/pdf/pdf_output_file.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app {
namespace {

constexpr std::size_t copyChunk = 1 << 20;
constexpr std::size_t kernelCopyChunk = std::size_t{1} << 30;

QByteArray encodedPath(const QString& path) { return QFile::encodeName(path); }

QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

// Returns its own argument so that the call fits in Partial's initializer list, where the folder
// has to exist before the staged file is created in it.
const QString& withParentFolder(const QString& outputPath)
{
    const QString folder = folderOf(outputPath);
    if (!QDir().mkpath(folder)) {
        throwErrno(QStringLiteral("create folder"), folder, errno != 0 ? errno : EACCES);
    }
    return outputPath;
}

// For a dangling link or a folder, strict answers true and regularFile false; the rename that
// replaces nothing still guards the latter case.
bool presentFor(PdfOutputFile::Recheck recheck, const QString& path)
{
    return recheck == PdfOutputFile::Recheck::strict ? PdfOutputFile::existsStrict(path) : PdfOutputFile::isRegularFile(path);
}

[[noreturn]] void throwExists(const QString& message, const QString& outputPath)
{
    throw FileSystemException(message, outputPath, EEXIST);
}

// 0666 lets the user's umask decide, as for any file the user saves.
mode_t modeFor(PdfOutputFile::Access access) { return access == PdfOutputFile::Access::userFile ? 0666 : 0600; }

// Returns true at the end of the source and false when the caller has to copy the rest itself.
// Null offsets make the kernel use and advance both descriptors' own positions, so each round
// continues where the last one stopped.
bool copyInKernel(int from, int to, const QString& fromPath)
{
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kernelCopyChunk, 0);
        if (n == 0) {
            return true;
        }
        if (n > 0) {
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        // These say the pair of files cannot be copied this way; nothing was copied yet by a
        // call that fails with them, so the buffered copy takes over at the current offsets.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
            return false;
        }
        throwErrno(QStringLiteral("copy"), fromPath);
    }
}

} // namespace

bool PdfOutputFile::existsStrict(const QString& path)
{
    struct stat st {};
    return ::lstat(encodedPath(path).constData(), &st) == 0;
}

bool PdfOutputFile::isRegularFile(const QString& path)
{
    struct stat st {};
    return ::stat(encodedPath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString PdfOutputFile::publishNew(const QString& outputPath, QByteArrayView bytes, const QString& existsMessage,
                                  Recheck recheck, Access access)
{
    return publishNew(
        outputPath, [bytes](int fd, const QString& partial) { DurableFile::writeAll(fd, bytes, partial); },
        existsMessage, recheck, access);
}

QString PdfOutputFile::publishNew(const QString& outputPath, const Writer& write, const QString& existsMessage,
                                  Recheck recheck, Access access)
{
    Partial partial(outputPath, access);
    write(partial.fd(), partial.path());
    return partial.publish(existsMessage, recheck);
}

// Members are built in declaration order: staged_ needs the folder, and pending_ needs the path
// that staged_ has by then.
PdfOutputFile::Partial::Partial(const QString& outputPath, Access access)
    : outputPath_(outputPath), staged_(DurableFile::Staged::beside(withParentFolder(outputPath), modeFor(access))), pending_(staged_.path())
{
}

QString PdfOutputFile::Partial::publish(const QString& existsMessage, Recheck recheck)
{
    staged_.finish();
    if (presentFor(recheck, outputPath_)) {
        throwExists(existsMessage, outputPath_);
    }
    try {
        staged_.publish(outputPath_);
    } catch (const FileSystemException& e) {
        // A destination that appeared after the test above fails the rename with EEXIST and gets
        // the same message as one the test found.
        if (e.osErrno() == EEXIST) {
            throwExists(existsMessage, outputPath_);
        }
        throw;
    }
    return outputPath_;
}

void PdfOutputFile::replace(const QString& outputPath, const Writer& write)
{
    struct stat previous {};
    const bool hadTarget = ::stat(encodedPath(outputPath).constData(), &previous) == 0;
    DurableFile::Staged staged = DurableFile::Staged::beside(outputPath, modeFor(Access::userFile));
    const PendingStagingFile pending(staged.path());
    // fchmod sets the old mode exactly, untouched by the umask, and comes before the write so that
    // no content sits under a wider mode than the old file had.
    if (hadTarget && ::fchmod(staged.fd(), previous.st_mode & 07777) != 0) {
        throwErrno(QStringLiteral("chmod"), staged.path());
    }
    write(staged.fd(), staged.path());
    staged.publish(outputPath, DurableFile::Existing::replace);
}

void PdfOutputFile::copyDescriptor(int from, int to, const QString& fromPath, const QString& toPath)
{
    if (copyInKernel(from, to, fromPath)) {
        return;
    }
    std::vector<char> buffer(copyChunk);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0) {
            return;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno(QStringLiteral("read"), fromPath);
        }
        // Only the first n bytes count: after a short read the rest of the buffer still holds
        // older data.
        DurableFile::writeAll(to, QByteArrayView(buffer.data(), n), toPath);
    }
}

} // namespace app
