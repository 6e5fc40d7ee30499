#include "palvex_pdf/sync/library_sync_journal.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/core/unique_fd.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// Cuts an unterminated last line (what a crash during an append leaves) back to the last line end.
void cutTornTail(const QString& path)
{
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
    if (info.st_size == 0) {
        return;
    }
    char last = 0;
    posix::readFullyAt(fd.get(), &last, 1, info.st_size - 1, path);
    if (isLineEnd(last)) {
        return;
    }
    if (info.st_size > LibrarySyncJournal::maximumFileBytes) {
        throwErrno(QStringLiteral("read"), path, EFBIG);
    }
    QByteArray text(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    const qsizetype read = posix::readFullyAt(fd.get(), text.data(), text.size(), 0, path);
    qsizetype keep = read;
    while (keep > 0 && !isLineEnd(text.at(keep - 1))) {
        --keep;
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
    if (fd.close() != 0) {
        throwErrno(QStringLiteral("close"), path);
    }
    return created;
}

QCoro::Task<> onWorker(LibrarySyncJournal::Step, std::function<void()> work)
{
    QCoro::Task<> task = runInBackground(std::move(work));
    co_await std::move(task);
}

[[noreturn]] void invalidLine() { throw FormatException(QStringLiteral("Cambio pendiente no válido")); }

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
    return toJsonText(json) + '\n';
}

QCoro::Task<> LibrarySyncJournal::append(QString path, QByteArray line, StepRunner runStep)
{
    const StepRunner run = runStep ? std::move(runStep) : StepRunner(onWorker);
    auto created = std::make_shared<bool>(false);
    QCoro::Task<> cut = run(Step::cutTornTail, [path] { cutTornTail(path); });
    co_await std::move(cut);
    QCoro::Task<> appended = run(Step::appendLine, [path, line, created] { *created = appendLine(path, line); });
    co_await std::move(appended);
    if (*created) {
        QCoro::Task<> synced = run(Step::syncFolder, [path] { DurableFile::syncFolder(QFileInfo(path).absolutePath()); });
        co_await std::move(synced);
    }
}

QList<LibraryChange> LibrarySyncJournal::parse(QByteArrayView text)
{
    QList<LibraryChange> changes;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineEnd(text[i])) {
            continue;
        }
        const QByteArrayView line = text.sliced(start, i - start);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
        if (!line.isEmpty()) {
            changes.append(changeOfLine(line));
        }
    }
    return changes;
}

} // namespace app
