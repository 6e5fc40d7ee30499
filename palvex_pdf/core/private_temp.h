#pragma once

#include <QString>

#include <sys/stat.h>

namespace app {

// The one check of a private place: a file or folder of the expected type (S_IFDIR, S_IFREG),
// owned by this user and closed to everyone else. Given the status from lstat or fstat.
bool isPrivate(const struct stat& status, mode_t expectedType);

// The per-user private root for temporary work, which may be as large as the documents it holds:
// "$XDG_CACHE_HOME/palvex_pdf/tmp" (the cache folder defaulting to "~/.cache"), otherwise
// "<temp>/palvex_pdf-<uid>". Not the runtime folder: that one is small and held in memory, and
// keeps only sockets and locks. Created with mode 0700; refused when it is a symbolic link, not a
// folder, owned by another user or open to others. Throws FileSystemException.
QString privateTempRoot();

// A folder of its own under the private root, named by a fixed prefix and a random part, mode
// 0700 from creation, removed with everything in it when the object goes away.
class PrivateTempDir {
public:
    explicit PrivateTempDir(const QString& prefix);
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] QString filePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }
    // Keeps the folder after destruction (its owner removes it later).
    void release() { released_ = true; }

private:
    QString path_;
    bool released_ = false;
};

// Creates a private folder (mode 0700) named prefix + random characters inside `parent`.
QString makePrivateFolder(const QString& parent, const QString& prefix);

// A working folder of a fixed name that stays: created with its missing parents, itself mode
// 0700 from creation; an existing one is taken only when it is private (isPrivate). Throws
// FileSystemException. Returns `path`.
QString ensurePrivateFolder(const QString& path);

} // namespace app
