#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace app {

// Crash-safe file writing. A replaced file is written beside its target (".next"), flushed, the
// previous content is kept as ".bak", the new file is renamed into place and the folder is
// flushed, so that after a power loss the target holds exactly the old or exactly the new bytes.
class DurableFile {
public:
    // The points at which a write can be interrupted; the fault hook runs before each one.
    enum class Step { createNext, writeNext, syncNext, keepBackup, renameIntoPlace, syncFolder };
    // Tests install a hook that throws (or exits the process) at a chosen step.
    using FaultHook = std::function<void(Step)>;

    // Replaces `path` with `bytes` (file mode 0600 for a new file, the old mode otherwise).
    // Throws FileSystemException; on failure the ".next" file is removed and the target untouched.
    static void replace(const QString& path, QByteArrayView bytes, const FaultHook& fault = {});

    // Creates a new file that must not exist yet (O_EXCL, mode 0600), writes and flushes it.
    static void createExclusive(const QString& path, QByteArrayView bytes);

    // Creates or truncates `path` (mode 0600 for a new file), writes and flushes it. For protocols
    // that manage their own renames around the flushed file.
    static void writeSynced(const QString& path, QByteArrayView bytes);

    // Moves a finished partial file to `target` only if `target` does not exist
    // (renameat2 with RENAME_NOREPLACE), then flushes the folder. Throws FileSystemException with
    // EEXIST when the target appeared meanwhile; the partial file is left for the caller.
    static void publishNoReplace(const QString& partial, const QString& target);

    // Writes all of `bytes` to an open descriptor, retrying after interruptions and short
    // writes; throws FileSystemException naming `path`.
    static void writeAll(int fd, QByteArrayView bytes, const QString& path);

    // Flushes a folder's entries (after a rename or an unlink in it).
    static void syncFolder(const QString& folder);
    // Flushes an existing file's content.
    static void syncFile(const QString& path);

    static QString nextPath(const QString& path) { return path + QStringLiteral(".next"); }
    static QString backupPath(const QString& path) { return path + QStringLiteral(".bak"); }
};

} // namespace app
