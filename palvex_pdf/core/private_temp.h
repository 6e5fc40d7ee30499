#pragma once

#include "palvex_pdf/core/unique_fd.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace app {

// The one check of a private place: a file or folder of the expected type (S_IFDIR, S_IFREG),
// owned by this user and closed to everyone else. Given the status from lstat or fstat.
bool isPrivate(const struct stat& status, mode_t expectedType);

// A working folder of a fixed name that stays: created with its missing parents, itself mode
// 0700 from creation; an existing one is taken only when it is a folder (not a link) of this
// user closed to everyone else (isPrivate). Throws FileSystemException. Returns `path`.
QString ensurePrivateFolder(const QString& path);

// The per-user private root for temporary work, which may be as large as the documents it holds:
// "$XDG_CACHE_HOME/palvex_pdf/tmp" (the cache folder defaulting to "~/.cache"), otherwise
// "<temp>/palvex_pdf-<uid>". Not the runtime folder: that one is small and held in memory, and
// keeps only sockets, locks and the vault's plaintext copies. Created with mode 0700; refused
// when it is a symbolic link, not a folder, owned by another user or open to others. Throws
// FileSystemException.
QString privateTempRoot();

// Where decrypted vault content handed to other programs goes: "$XDG_RUNTIME_DIR/palvex_pdf"
// (held in memory, gone at log-out) when the runtime folder is set, otherwise the private root
// above. Mode 0700 and the same refusals. Throws FileSystemException.
QString privateRuntimeRoot();

// A private folder (mode 0700 from creation) named by a fixed prefix and random characters in a
// private root, held by this program for as long as the object lives: a sweep by this or any
// other program leaves a held folder alone. Removed with everything in it when the object goes
// away.
class PrivateTempDir {
public:
    // In the private temporary root.
    explicit PrivateTempDir(const QString& prefix);
    PrivateTempDir(const QString& root, const QString& prefix);
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] QString filePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }
    // Removes the folder now; throws FileSystemException for the first entry that stayed. The
    // object holds nothing afterwards, even when this fails.
    void remove();

private:
    QString path_;
    UniqueFd hold_;
};

// Removes every entry directly in `root` whose name starts with one of `prefixes`, except folders
// a live PrivateTempDir holds: what is left there belongs to a program that ended without
// cleaning up. Links are removed, never followed. A staging file a dead program recorded with
// `PendingStagingFile` goes with its folder. Failures are logged; what cannot go stays.
void sweepAbandonedTempDirs(const QString& root, const QStringList& prefixes);

// This program's own folder in the private temporary root, made on first use and held until the
// program ends, for work files whose names are chosen elsewhere (the reader's drafts). A program
// that has forked must not rely on a folder its parent made: the two hold it together. A run that
// ends without cleaning up leaves it to `sweepAbandonedTempDirs` with `runFolderPrefix`.
QString runTempFolder();
inline constexpr char16_t runFolderPrefix[] = u"pdf-velmora-run-";

// While a new file is staged outside the private root (an output in a folder the user chose),
// this records where, in the run folder: a program that dies before publishing or removing it
// has it removed by the next sweep. Recording never fails the write; it is only logged.
class PendingStagingFile {
public:
    explicit PendingStagingFile(const QString& stagingPath);
    ~PendingStagingFile();
    PendingStagingFile(const PendingStagingFile&) = delete;
    PendingStagingFile& operator=(const PendingStagingFile&) = delete;

private:
    QString record_;
};

// Writes a private copy for another program to read: a new file (O_EXCL, mode 0600 from
// creation), never flushed to the device, since it must not outlive the session. On failure
// nothing is left.
void writePrivateCopy(const QString& path, QByteArrayView bytes);

// Removes a file or a folder with everything in it, links removed and never followed. Goes on
// past failures and then throws FileSystemException for the first entry that stayed; nothing at
// the path is no failure.
void removeTree(const QString& path);

// Creates a private folder (mode 0700) named prefix + random characters inside `parent`.
QString makePrivateFolder(const QString& parent, const QString& prefix);

} // namespace app
