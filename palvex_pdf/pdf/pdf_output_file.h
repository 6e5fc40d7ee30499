#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/private_temp.h"

namespace app {

// The one way the PDF services put a new file where their caller asked for it. Nothing the user
// already has is ever replaced by accident, and no half-written file is ever seen under the
// output's name:
//
//  1. the output's parent folder is created with every missing ancestor;
//  2. the content goes into "<output>.partial-<microseconds since the epoch>-<random>" in the same
//     folder (DurableFile::Staged), the random part a secure value below 2^32, created
//     exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600 unless the output is one of the user's
//     own files), so two calls in the same microsecond never share a partial file; while it is
//     written it is recorded for the sweep, so a partial file left by a crash goes at the next
//     start;
//  3. the partial file is flushed to the device and closed, and the destination is tested again;
//  4. the partial file is renamed into place with renameat2(RENAME_NOREPLACE), so a destination
//     that appears between the test and the rename is still never replaced;
//  5. on every failure the partial file is removed and the failure passes on unchanged; an
//     existing destination gives FileSystemException with the caller's own message, the output
//     path and EEXIST.
//
// Each service family words its "already exists" message itself and passes it in.
class PdfOutputFile {
public:
    // Writes the content into the open partial file (its path for messages). Throws to abandon.
    using Writer = std::function<void(int fd, const QString& partialPath)>;

    // How the destination is tested again just before the rename.
    enum class Recheck {
        // Anything at all, even a dangling symbolic link, counts as present.
        strict,
        // Only a regular file reachable through links counts as present.
        regularFile,
    };

    // Who may read the output.
    enum class Access {
        // Mode 0600: results of the services that callers move on themselves.
        owner,
        // Mode 0666 less the umask, as for any file the user saves: copies and conversions saved
        // where the user chose.
        userFile,
    };

    // The partial file of an output, for work that goes on across suspensions: created (steps 1
    // and 2) before the work starts, published (steps 3 and 4) when it is done, removed when it
    // goes unpublished (step 5).
    class Partial {
    public:
        explicit Partial(const QString& outputPath, Access access = Access::owner);
        Partial(const Partial&) = delete;
        Partial& operator=(const Partial&) = delete;

        [[nodiscard]] int fd() const { return staged_.fd(); }
        [[nodiscard]] const QString& path() const { return staged_.path(); }
        // Returns the output path.
        QString publish(const QString& existsMessage, Recheck recheck = Recheck::strict);

    private:
        QString outputPath_;
        DurableFile::Staged staged_;
        PendingStagingFile pending_;
    };

    // Anything at the path, links not followed.
    [[nodiscard]] static bool existsStrict(const QString& path);
    // A regular file reachable at the path, links followed.
    [[nodiscard]] static bool isRegularFile(const QString& path);

    // Publishes a new file through a partial file (steps above) and returns the output path.
    static QString publishNew(const QString& outputPath, QByteArrayView bytes, const QString& existsMessage,
                              Recheck recheck = Recheck::strict, Access access = Access::owner);
    static QString publishNew(const QString& outputPath, const Writer& write, const QString& existsMessage,
                              Recheck recheck = Recheck::strict, Access access = Access::owner);

    // Puts new content at a path that may already hold a file the user chose to replace: written
    // and flushed beside it as a partial file, then renamed over it, so a failure at any point
    // leaves the old file whole. A replaced file keeps its permissions; a new one gets the
    // ordinary permissions of the user's files.
    static void replace(const QString& outputPath, const Writer& write);

    // Copies everything from the current offset of `from` to `to`, inside the kernel where the
    // file systems allow it and through a bounded buffer otherwise; never holds the whole file.
    static void copyDescriptor(int from, int to, const QString& fromPath, const QString& toPath);
};

} // namespace app
