#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/unique_fd.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include <sys/types.h>

// Thin wrappers over the POSIX file calls. Every failure is a FileSystemException carrying the
// call's errno, so "permission denied" and "disk full" reach the user as such (Qt's file classes
// drop the errno). Paths are encoded with QFile::encodeName.
namespace app::posix {

enum class FileType { missing, regular, directory, symlink, other };

// What lstat says of a path, links not followed. `changed` is the status-change time (ctime):
// any touch of the file, a chmod included, moves it.
struct FileStatus {
    FileType type = FileType::missing;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    [[nodiscard]] bool exists() const { return type != FileType::missing; }
    [[nodiscard]] bool isRegular() const { return type == FileType::regular; }
    [[nodiscard]] bool isDirectory() const { return type == FileType::directory; }
    friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

struct FolderEntry {
    QString name;
    FileType type = FileType::other;
};

// lstat; a path that does not exist answers FileType::missing, other failures throw.
FileStatus status(const QString& path);
[[nodiscard]] inline bool exists(const QString& path) { return status(path).exists(); }

// The entries of a folder except "." and "..", links not followed, in no particular order.
std::vector<FolderEntry> listFolder(const QString& path);

// Creates a folder and its missing parents (mode 0777 less the umask, like mkdir -p).
void makeFolders(const QString& path);
// Removes a file; one that is already gone is fine.
void removeFile(const QString& path);
// rename(2): replaces `to` atomically within one file system.
void rename(const QString& from, const QString& to);
// rename(2), then flushes the folder of `to`, so the new name survives a power loss.
void renameSynced(const QString& from, const QString& to);

// Opens a regular file for reading; anything else (a FIFO, a device, a folder) is refused with
// EINVAL or EISDIR rather than blocking forever.
UniqueFd openRegularForReading(const QString& path);
// Reads up to `size` bytes, retrying after interruptions; fewer only at the end of the file.
qsizetype readFully(int fd, char* buffer, qsizetype size, const QString& path);
// The same from `offset` on, leaving the file position alone.
qsizetype readFullyAt(int fd, char* buffer, qsizetype size, qint64 offset, const QString& path);
// The first `maxBytes` bytes of a file (fewer when it is shorter).
QByteArray readPrefix(const QString& path, qsizetype maxBytes);
// The whole file; a file above `maxBytes` throws FileSystemException with EFBIG.
QByteArray readWhole(const QString& path, qsizetype maxBytes);
// The same, or nothing when there is no file: the open itself tells, so a file removed between a
// look and the read is never mistaken for a failure.
std::optional<QByteArray> readWholeIfPresent(const QString& path, qsizetype maxBytes);
// The whole file into a buffer that wipes itself, for document content: no copy it passed
// through while growing is left behind.
SecureBytes readWholeSecure(const QString& path);

} // namespace app::posix
