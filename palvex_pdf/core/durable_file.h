#pragma once

#include "palvex_pdf/core/unique_fd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QCoroTask>

#include <functional>

#include <sys/types.h>

namespace app {

// The application's one crash-safe file protocol. A replaced file is written beside its target
// (".next") and flushed; the previous content is kept as ".bak" (a hard link, so the target never
// goes missing); the new file is renamed into place and the folder is flushed. After a power loss
// the target holds exactly the old or exactly the new bytes, and a write that fails before its
// rename leaves no ".next" behind (a later reader must never prefer an abandoned write to ".bak").
//
// Every write of a file that must survive a crash goes through `replace` (from a worker thread)
// or `replaceAsync` (from the UI thread, with its blocking steps on workers). A new file goes
// through `Staged` (or `publishNew` for bytes in memory): written under a staging name beside it,
// flushed, and only then given its name, so nothing incomplete is ever seen under that name.
// `createExclusive` is for files whose presence is all they say.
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

    // Puts bytes known to be good back in place of a damaged `path`, without keeping the damaged
    // content as ".bak" and without touching ".next" (the good bytes may have come from either):
    // written under a staging name, flushed, renamed over the target, folder flushed.
    static void putBack(const QString& path, QByteArrayView bytes);

    // What publishing does when something already has the target's name.
    enum class Existing {
        refuse,  // FileSystemException with EEXIST; the existing file is untouched
        replace, // for names that always denote the same content (an id or a hash)
    };

    // A new file written in pieces under a staging name and given its name only when complete.
    // The staging file is created exclusively (never through a link); one that is not published
    // is removed when the object goes away.
    class Staged {
    public:
        // Creates `stagingPath` with `mode` (less the umask).
        explicit Staged(QString stagingPath, mode_t mode = 0600);
        // A staging file beside `target`, named by `stagingPathFor`.
        static Staged beside(const QString& target, mode_t mode = 0600);
        ~Staged();
        Staged(Staged&& other) noexcept;
        Staged& operator=(Staged&&) = delete;
        Staged(const Staged&) = delete;
        Staged& operator=(const Staged&) = delete;

        [[nodiscard]] int fd() const { return fd_.get(); }
        [[nodiscard]] const QString& path() const { return path_; }
        void write(QByteArrayView bytes);
        // Flushes the content and closes the file; a delayed write error surfaces here.
        void finish();
        // Finishes, renames the file to `target` and flushes the target's folder. Refused with
        // EEXIST (Existing::refuse), the staging file stays until this object goes away.
        void publish(const QString& target, Existing existing = Existing::refuse);

    private:
        QString path_;
        UniqueFd fd_;
        bool done_ = false;
    };

    // "<target>.partial-<microseconds since the epoch>-<secure random below 2^32>": two staging
    // files asked for in the same microsecond never share a name.
    [[nodiscard]] static QString stagingPathFor(const QString& target);

    // A new file from bytes in memory, through a staging file beside it (see Staged).
    static void publishNew(const QString& path, QByteArrayView bytes, Existing existing = Existing::refuse);

    // Creates a new file that must not exist yet (O_EXCL, O_NOFOLLOW, mode 0600), writes it and,
    // unless told not to, flushes it and its folder. On failure nothing is left; a crash may leave
    // it short, so it suits files whose presence is all they say, and (unflushed) private working
    // copies that must never reach the disk on purpose.
    enum class Flush { yes, no };
    static void createExclusive(const QString& path, QByteArrayView bytes, Flush flush = Flush::yes);

    // Moves a finished file to `target` only if `target` does not exist (renameat2 with
    // RENAME_NOREPLACE), then flushes the folder. Throws FileSystemException with EEXIST when the
    // target appeared meanwhile; the partial file is left for the caller.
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
