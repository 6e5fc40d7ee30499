/*
 * Wraps POSIX file calls so that failures surface as exceptions carrying the path, while
 * descriptors are closed by their owners on every way out. Whole-file readers share one path:
 * openRegularForReading admits only regular files, then readFully loops until the buffer is full
 * or the file ends. A count below the requested size therefore means end of file, and the readers
 * rely on that to know when to stop. Some absences are treated as ordinary results rather than
 * errors, which differs from function to function.
 */
#include "palvex_pdf/core/posix_file.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace app::posix {
namespace {

QByteArray encodedPath(const QString& path) { return QFile::encodeName(path); }

// The symlink case can only arise from a stat that does not follow links, as both callers use.
FileType typeOf(mode_t mode)
{
    if (S_ISREG(mode)) {
        return FileType::regular;
    }
    if (S_ISDIR(mode)) {
        return FileType::directory;
    }
    if (S_ISLNK(mode)) {
        return FileType::symlink;
    }
    return FileType::other;
}

// None where the file system leaves the type unknown.
std::optional<FileType> typeOfEntry(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return FileType::regular;
    case DT_DIR:
        return FileType::directory;
    case DT_LNK:
        return FileType::symlink;
    case DT_UNKNOWN:
        return std::nullopt;
    default:
        return FileType::other;
    }
}

// Widened to 64 bits before multiplying, so a narrower time_t cannot overflow: 1 s and 500'000'000
// ns give 1'500'000'000.
std::int64_t nanoseconds(const timespec& time) { return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

} // namespace

// Describes a symlink itself, not its target. A missing path, or one that runs through a
// non-folder, gives a default FileStatus instead of an exception.
FileStatus status(const QString& path)
{
    struct stat st {};
    if (::lstat(encodedPath(path).constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        throwErrno(QStringLiteral("stat"), path);
    }
    return {typeOf(st.st_mode), static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::vector<FolderEntry> listFolder(const QString& path)
{
    const UniqueFd fd(::open(encodedPath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        throwErrno(QStringLiteral("list folder"), path);
    }
    // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
    // fd stays usable for fstatat below.
    const int listing = ::dup(fd.get());
    if (listing < 0) {
        throwErrno(QStringLiteral("list folder"), path);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(listing), &::closedir);
    if (!folder) {
        // When fdopendir fails the duplicate still belongs to this function; errno is saved first
        // because close may overwrite it.
        const int failure = errno;
        ::close(listing);
        throwErrno(QStringLiteral("list folder"), path, failure);
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end,
        // so only a zero set beforehand tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (entry == nullptr) {
            if (errno != 0) {
                throwErrno(QStringLiteral("list folder"), path);
            }
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        // Most file systems give the type with the name; a stat per entry made listing a
        // large library's store several times slower.
        if (const std::optional<FileType> type = typeOfEntry(entry->d_type)) {
            entries.push_back({QFile::decodeName(name), *type});
            continue;
        }
        struct stat st {};
        // An entry removed while listing is simply not there any more.
        if (::fstatat(fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            throwErrno(QStringLiteral("stat"), path + QLatin1Char('/') + QFile::decodeName(name));
        }
        entries.push_back({QFile::decodeName(name), typeOf(st.st_mode)});
    }
    return entries;
}

// Creates missing parents first by recursing upwards until a folder exists; the root is its own
// parent, which stops the recursion.
void makeFolders(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (status(absolute).isDirectory()) {
        return;
    }
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute) {
        makeFolders(parent);
    }
    // Another process may create the folder between the check and this call, so EEXIST counts as
    // success if a folder is there now. The umask narrows the mode 0777.
    if (::mkdir(encodedPath(absolute).constData(), 0777) != 0 && !(errno == EEXIST && status(absolute).isDirectory())) {
        throwErrno(QStringLiteral("create folder"), absolute);
    }
}

// A file that is already gone counts as removed, so repeating the call does no harm.
void removeFile(const QString& path)
{
    if (::unlink(encodedPath(path).constData()) != 0 && errno != ENOENT) {
        throwErrno(QStringLiteral("remove"), path);
    }
}

// An existing file at the target is replaced in one step; the exception names only the source
// path.
void rename(const QString& from, const QString& to)
{
    if (::rename(encodedPath(from).constData(), encodedPath(to).constData()) != 0) {
        throwErrno(QStringLiteral("rename"), from);
    }
}

// The sync comes second because it has to cover the new name; if the rename throws, it is not
// reached. Only the target's folder is synced.
void renameSynced(const QString& from, const QString& to)
{
    rename(from, to);
    DurableFile::syncFolder(QFileInfo(to).absolutePath());
}

UniqueFd openRegularForReading(const QString& path)
{
    UniqueFd fd(::open(encodedPath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        throwErrno(QStringLiteral("open"), path);
    }
    // The type is checked on the open descriptor rather than the path, so the file checked is the
    // one that will be read even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throwErrno(QStringLiteral("stat"), path);
    }
    if (!S_ISREG(st.st_mode)) {
        throwErrno(QStringLiteral("open"), path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    // Reads of a regular file never block for long; the flag only kept open() from waiting on a FIFO.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

// Reads until `size` bytes or the end of the file, retrying after interruptions; `offset` < 0
// reads at the file position.
qsizetype readFullyFrom(int fd, char* buffer, qsizetype size, qint64 offset, const QString& path)
{
    qsizetype done = 0;
    while (done < size) {
        const auto wanted = static_cast<size_t>(size - done);
        // A read may return less than asked, so each round continues after what has arrived: with
        // size 10 and 4 bytes read, the next asks for 6 at offset + 4. pread leaves the file
        // position untouched.
        const ssize_t n = offset < 0 ? ::read(fd, buffer + done, wanted) : ::pread(fd, buffer + done, wanted, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno(QStringLiteral("read"), path);
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

} // namespace

qsizetype readFully(int fd, char* buffer, qsizetype size, const QString& path) { return readFullyFrom(fd, buffer, size, -1, path); }

// The offset must be 0 or more, since a negative one selects reading at the file position.
qsizetype readFullyAt(int fd, char* buffer, qsizetype size, qint64 offset, const QString& path)
{
    return readFullyFrom(fd, buffer, size, offset, path);
}

// A file shorter than maxBytes is returned whole, without an error.
QByteArray readPrefix(const QString& path, qsizetype maxBytes)
{
    const UniqueFd fd = openRegularForReading(path);
    QByteArray bytes(maxBytes, Qt::Uninitialized);
    bytes.truncate(readFully(fd.get(), bytes.data(), maxBytes, path));
    return bytes;
}

QByteArray readWhole(const QString& path, qsizetype maxBytes)
{
    const UniqueFd fd = openRegularForReading(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throwErrno(QStringLiteral("stat"), path);
    }
    if (st.st_size > maxBytes) {
        throwErrno(QStringLiteral("read"), path, EFBIG);
    }
    // One byte more than allowed tells a file that grew meanwhile from one that fits.
    QByteArray bytes(static_cast<qsizetype>(st.st_size) + 1, Qt::Uninitialized);
    qsizetype total = readFully(fd.get(), bytes.data(), bytes.size(), path);
    // A full buffer means the end has not been seen yet. With maxBytes 100 and a size of 10 at the
    // stat, the buffer grows 11, 22, 44, 88, 101; filling 101 bytes proves the file too large.
    while (total == bytes.size()) {
        if (bytes.size() > maxBytes) {
            throwErrno(QStringLiteral("read"), path, EFBIG);
        }
        bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
        total += readFully(fd.get(), bytes.data() + total, bytes.size() - total, path);
    }
    bytes.truncate(total);
    return bytes;
}

// Only ENOENT becomes an empty optional; other failures, such as EFBIG for an oversized file,
// still reach the caller.
std::optional<QByteArray> readWholeIfPresent(const QString& path, qsizetype maxBytes)
{
    try {
        return readWhole(path, maxBytes);
    } catch (const FileSystemException& error) {
        if (error.osErrno() == ENOENT) {
            return std::nullopt;
        }
        throw;
    }
}

// Has no size limit. Both the chunk and the result are SecureBytes, so the content does not pass
// through an ordinary QByteArray.
SecureBytes readWholeSecure(const QString& path)
{
    const UniqueFd fd = openRegularForReading(path);
    SecureBytes bytes;
    SecureBytes chunk(std::size_t{1} << 20);
    for (;;) {
        const qsizetype n = readFully(fd.get(), reinterpret_cast<char*>(chunk.data()), static_cast<qsizetype>(chunk.size()), path);
        bytes.append(QByteArrayView(chunk.data(), n));
        // A short chunk marks the end. A file of exactly 1 MiB takes a second round that reads 0
        // bytes and then returns.
        if (n < static_cast<qsizetype>(chunk.size())) {
            return bytes;
        }
    }
}

} // namespace app::posix
