/*
 * Stores library changes as lines of JSON in a file and reads them back. append does its file work
 * in steps handed to a runner: it cuts an unterminated last line unless the tail is known to be
 * sound, appends and flushes the new line, and syncs the folder if the file was just created.
 * parse works on bytes already read, and one malformed line fails the whole parse. Both the cut
 * and the parse rest on one rule: a line counts only once its line end is there.
 */
#include "palvex_pdf/sync/library_sync_journal.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/step_on_worker.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/core/unique_fd.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

// Shared by the cut and by parse, which must agree on where a line ends, or the cut could remove a
// line that parse accepts.
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// The offset just past the last line end of the first `size` bytes, 0 when there is none. Reads
// backwards in blocks, so a sound journal costs one small read and no byte is read twice.
qint64 endOfLastLine(int fd, qint64 size, const QString& path)
{
    constexpr qint64 blockBytes = 4096;
    char block[blockBytes];
    for (qint64 end = size; end > 0;) {
        // With no line end found, 10000 bytes are read as 5904 to 10000, 1808 to 5904 and 0 to
        // 1808.
        const qint64 from = std::max<qint64>(0, end - blockBytes);
        const qsizetype read = posix::readFullyAt(fd, block, end - from, from, path);
        if (read != end - from) {
            // Shorter than a moment ago: not ours to cut.
            throwErrno(QStringLiteral("read"), path, EIO);
        }
        for (qint64 i = read; i > 0; --i) {
            if (isLineEnd(block[i - 1])) {
                // i is already one past the line end, so the sum is the length to keep: a line end
                // at offset 99 gives 100.
                return from + i;
            }
        }
        end = from;
    }
    return 0;
}

// Cuts an unterminated last line (what a crash during an append leaves) back to the last line end.
void cutTornTail(const QString& path)
{
    // Opened for both reading and writing, as the same descriptor is searched and then cut.
    // O_NOFOLLOW makes a symbolic link at this path an error instead of cutting its target.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return;
        }
        throwErrno(QStringLiteral("open"), path);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throwErrno(QStringLiteral("stat"), path);
    }
    if (info.st_size > LibrarySyncJournal::maximumFileBytes) {
        throwErrno(QStringLiteral("read"), path, EFBIG);
    }
    const qint64 keep = endOfLastLine(fd.get(), info.st_size, path);
    // Also true for an empty file, where both are 0; a sound journal is neither written nor
    // flushed.
    if (keep == info.st_size) {
        return;
    }
    if (::ftruncate(fd.get(), keep) != 0) {
        throwErrno(QStringLiteral("truncate"), path);
    }
    DurableFile::syncDescriptor(fd.get(), path);
}

// Appends and flushes the line; tells whether the journal had to be created.
bool appendLine(const QString& path, const QByteArray& line)
{
    const QByteArray native = QFile::encodeName(path);
    bool created = false;
    // Tried without O_CREAT first, so that a new journal can be told from an existing one. O_EXCL
    // below keeps that answer exact: if the file appears between the two opens, the second one
    // fails and the append throws.
    UniqueFd fd(::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid() && errno == ENOENT) {
        posix::makeFolders(QFileInfo(path).absolutePath());
        fd = UniqueFd(::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        created = fd.valid();
    }
    if (!fd.valid()) {
        throwErrno(QStringLiteral("open"), path);
    }
    DurableFile::writeAll(fd.get(), line, path);
    DurableFile::syncDescriptor(fd.get(), path);
    // Closed explicitly because a destructor could not return the error.
    if (fd.close() != 0) {
        throwErrno(QStringLiteral("close"), path);
    }
    return created;
}

[[noreturn]] void invalidLine() { throw FormatException(QStringLiteral("Cambio pendiente no válido")); }

// The nonce is not looked at, and no origin is stored, so every change read back counts as the
// user's.
LibraryChange changeOfLine(QByteArrayView line)
{
    const OrderedJson json = parseStrictJson(line);
    const OrderedJson* kind = jsonMember(json, "kind");
    const OrderedJson* id = jsonMember(json, "id");
    if (kind == nullptr || !kind->is_string() || id == nullptr || !id->is_string()) {
        invalidLine();
    }
    const std::optional<LibraryChangeKind> known = libraryChangeKindFromName(jsonString(*kind));
    if (!known) {
        invalidLine();
    }
    return LibraryChange(*known, jsonString(*id), LibraryChangeOrigin::user);
}

} // namespace

QByteArray LibrarySyncJournal::line(const LibraryChange& change, std::int64_t nonce)
{
    OrderedJson json = OrderedJson::object();
    json["kind"] = libraryChangeKindName(change.kind()).toStdString();
    json["id"] = change.id().toStdString();
    json["nonce"] = nonce;
    // This must be the only raw line end in the text, since parse splits on it; JSON escapes those
    // inside strings.
    return toJsonText(json) + '\n';
}

QCoro::Task<> LibrarySyncJournal::append(QByteArray line, StepRunner runStep)
{
    const StepRunner run = runStep ? std::move(runStep) : StepRunner(runStepOnWorker<Step>);
    const QString path = path_;
    // Shared with the step, so its result has somewhere to go even if this coroutine is destroyed
    // first.
    auto created = std::make_shared<bool>(false);
    try {
        if (!tailSound_) {
            QCoro::Task<> cut = run(Step::cutTornTail, [path] { cutTornTail(path); });
            co_await std::move(cut);
            // Later appends skip the cut until one fails.
            tailSound_ = true;
        }
        QCoro::Task<> appended = run(Step::appendLine, [path, line, created] { *created = appendLine(path, line); });
        co_await std::move(appended);
    } catch (...) {
        // A failed append may have left part of its line behind.
        tailSound_ = false;
        throw;
    }
    // A new file's folder entry needs its own flush, or a crash could lose the file despite its
    // flushed contents. A failure here leaves tailSound_ true, as the line itself is whole.
    if (*created) {
        QCoro::Task<> synced = run(Step::syncFolder, [path] { DurableFile::syncFolder(QFileInfo(path).absolutePath()); });
        co_await std::move(synced);
    }
}

std::optional<QByteArray> LibrarySyncJournal::read(const QString& path) { return posix::readWholeIfPresent(path, maximumFileBytes); }

QList<LibraryChange> LibrarySyncJournal::parse(QByteArrayView text)
{
    QList<LibraryChange> changes;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineEnd(text[i])) {
            continue;
        }
        const QByteArrayView line = text.sliced(start, i - start);
        // CR LF is one line end: in "a\r\nb\n" the first line is "a" and start moves to 3.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
        if (!line.isEmpty()) {
            changes.append(changeOfLine(line));
        }
    }
    // Bytes after the last line end are left out without an error: they are the torn tail that the
    // next cut removes.
    return changes;
}

} // namespace app
