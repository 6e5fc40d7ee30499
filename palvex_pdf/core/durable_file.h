#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace app {

// The application's one crash-safe file protocol. A replaced file is written beside its target
// (".next") and flushed; the previous content is kept as ".bak" (a hard link, so the target never
// goes missing); the new file is renamed into place and the folder is flushed. After a power loss
// the target holds exactly the old or exactly the new bytes, and a write that fails before its
// rename leaves no ".next" behind (a later reader must never prefer an abandoned write to ".bak").
//
// Every write of a file that must survive a crash goes through `replace` (from a worker thread)
// or `replaceAsync` (from the UI thread, with its blocking steps on workers); new outputs that
// must not overwrite anything go through `createExclusive` or `publishNoReplace`.
class DurableFile {
public:
    // The blocking steps of a replacement, in order.
    enum class Step {
        writeNext,       // create or truncate ".next" (the target's mode, 0600 for a new file), write, flush, close
        keepBackup,      // ".bak" becomes a hard link to the current target (when there is one)
        renameIntoPlace, // ".next" becomes the target: the commit
        syncFolder,      // the folder's entries are flushed
    };
    // Runs before each step on the thread doing it: tests throw (or end the process) there.
    using FaultHook = std::function<void(Step)>;

    // What a caller of replaceAsync can hook in. All optional.
    struct Hooks {
        // Runs on the caller's thread before ".next" is written, after it is flushed, and right
        // before the rename; throwing aborts the write with the target untouched.
        std::function<void()> beforeCommit;
        // Runs on the caller's thread once, as soon as the new content is in place (before the
        // folder flush, whose failure is thrown after this call).
        std::function<void()> onCommitted;
        // Runs one blocking step and completes when it has. The default runs it on a worker
        // (runInBackground); tests run steps inline, fail them, or end the process at one.
        std::function<QCoro::Task<>(Step, std::function<void()>)> runStep;
    };

    // Replaces `path` with `bytes`, blocking. Throws FileSystemException (or what `fault`
    // throws). A failure before the rename leaves the target as it was; a failure of the final
    // folder flush is thrown with the new content already in place.
    static void replace(const QString& path, QByteArrayView bytes, const FaultHook& fault = {});

    // The same protocol for the UI thread: each step runs through `hooks.runStep`, the checks
    // and the commit callback run on the caller's thread between them.
    static QCoro::Task<> replaceAsync(QString path, QByteArray bytes, Hooks hooks = {});

    // Creates a new file that must not exist yet (O_EXCL, mode 0600), writes and flushes it and
    // its folder. On failure nothing is left.
    static void createExclusive(const QString& path, QByteArrayView bytes);

    // Creates or truncates `path` (mode 0600 for a new file), writes and flushes it: a building
    // block for protocols that rename the flushed file themselves. Prefer `replace` and
    // `replaceAsync`, which also keep ".bak" and clean up after a failure.
    static void writeSynced(const QString& path, QByteArrayView bytes);

    // Moves a finished partial file to `target` only if `target` does not exist
    // (renameat2 with RENAME_NOREPLACE), then flushes the folder. Throws FileSystemException with
    // EEXIST when the target appeared meanwhile; the partial file is left for the caller.
    static void publishNoReplace(const QString& partial, const QString& target);

    // Writes all of `bytes` to an open descriptor, retrying after interruptions and short
    // writes; throws FileSystemException naming `path`.
    static void writeAll(int fd, QByteArrayView bytes, const QString& path);
    // Flushes an open descriptor's content (retrying after interruptions).
    static void syncDescriptor(int fd, const QString& path);

    // Flushes a folder's entries (after a rename or an unlink in it).
    static void syncFolder(const QString& folder);
    // Flushes an existing file's content.
    static void syncFile(const QString& path);

    static QString nextPath(const QString& path) { return path + QStringLiteral(".next"); }
    static QString backupPath(const QString& path) { return path + QStringLiteral(".bak"); }
};

} // namespace app
