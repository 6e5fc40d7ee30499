#include "palvex_pdf/pdf/pdf_output_file.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app {
namespace {

constexpr std::uint64_t randomBound = 4294967296ULL;
constexpr std::size_t copyChunk = 1 << 20;
constexpr std::size_t kernelCopyChunk = std::size_t{1} << 30;

QByteArray encodedPath(const QString& path) { return QFile::encodeName(path); }

QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

void makeParentFolder(const QString& outputPath)
{
    const QString folder = folderOf(outputPath);
    if (!QDir().mkpath(folder)) {
        throwErrno(QStringLiteral("create folder"), folder, errno != 0 ? errno : EACCES);
    }
}

UniqueFd createPartial(const QString& partial, mode_t mode)
{
    UniqueFd fd(::open(encodedPath(partial).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
        throwErrno(QStringLiteral("create"), partial);
    }
    return fd;
}

// Writes, flushes and closes the partial file; a close error may carry a delayed write error.
void fill(UniqueFd& fd, const QString& partial, const PdfOutputFile::Writer& write)
{
    write(fd.get(), partial);
    DurableFile::syncDescriptor(fd.get(), partial);
    if (fd.close() != 0) {
        throwErrno(QStringLiteral("close"), partial);
    }
}

bool presentFor(PdfOutputFile::Recheck recheck, const QString& path)
{
    return recheck == PdfOutputFile::Recheck::strict ? PdfOutputFile::existsStrict(path) : PdfOutputFile::isRegularFile(path);
}

[[noreturn]] void throwExists(const QString& message, const QString& outputPath)
{
    throw FileSystemException(message, outputPath, EEXIST);
}

void removeQuietly(const QString& path) { ::unlink(encodedPath(path).constData()); }

void renameOver(const QString& partial, const QString& target)
{
    if (::rename(encodedPath(partial).constData(), encodedPath(target).constData()) != 0) {
        throwErrno(QStringLiteral("rename"), target);
    }
    DurableFile::syncFolder(folderOf(target));
}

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

QString PdfOutputFile::partialPathFor(const QString& outputPath)
{
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return outputPath + QStringLiteral(".partial-") + QString::number(micros) + QLatin1Char('-') +
           QString::number(secureRandomBelow(randomBound));
}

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
                                  Recheck recheck)
{
    return publishNew(
        outputPath, [bytes](int fd, const QString& partial) { DurableFile::writeAll(fd, bytes, partial); },
        existsMessage, recheck);
}

QString PdfOutputFile::publishNew(const QString& outputPath, const Writer& write, const QString& existsMessage,
                                  Recheck recheck)
{
    Partial partial(outputPath);
    write(partial.fd(), partial.path());
    return partial.publish(existsMessage, recheck);
}

PdfOutputFile::Partial::Partial(const QString& outputPath) : outputPath_(outputPath)
{
    makeParentFolder(outputPath);
    path_ = partialPathFor(outputPath);
    fd_ = createPartial(path_, 0600);
}

PdfOutputFile::Partial::~Partial()
{
    if (!published_) {
        fd_.close();
        removeQuietly(path_);
    }
}

QString PdfOutputFile::Partial::publish(const QString& existsMessage, Recheck recheck)
{
    DurableFile::syncDescriptor(fd_.get(), path_);
    if (fd_.close() != 0) {
        throwErrno(QStringLiteral("close"), path_);
    }
    if (presentFor(recheck, outputPath_)) {
        throwExists(existsMessage, outputPath_);
    }
    try {
        DurableFile::publishNoReplace(path_, outputPath_);
    } catch (const FileSystemException& e) {
        if (e.osErrno() == EEXIST) {
            throwExists(existsMessage, outputPath_);
        }
        throw;
    }
    published_ = true;
    return outputPath_;
}

void PdfOutputFile::replace(const QString& outputPath, const Writer& write)
{
    struct stat previous {};
    const bool hadTarget = ::stat(encodedPath(outputPath).constData(), &previous) == 0;
    const QString partial = partialPathFor(outputPath);
    // 0666 lets the user's umask decide, as for any file the user saves.
    UniqueFd fd = createPartial(partial, 0666);
    try {
        if (hadTarget && ::fchmod(fd.get(), previous.st_mode & 07777) != 0) {
            throwErrno(QStringLiteral("chmod"), partial);
        }
        fill(fd, partial, write);
        renameOver(partial, outputPath);
    } catch (...) {
        fd.close();
        removeQuietly(partial);
        throw;
    }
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
        DurableFile::writeAll(to, QByteArrayView(buffer.data(), n), toPath);
    }
}

} // namespace app
