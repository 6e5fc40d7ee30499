/*
 * Stages view-only copies of PDF files in private folders and removes them again. Staging runs in
 * a background worker: it makes a folder, copies the source through checked descriptors and then
 * looks for the PDF header, deleting the folder if a step fails. The awaiting coroutine gives the
 * finished copy an id and returns it as a preview object. Disposal deletes that folder with a few
 * retries, while the sweep deletes folders by name prefix and must therefore run before new
 * previews are staged.
 */
#include "palvex_pdf/platform/staged_pdf_preview.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/pdf/safe_pdf_filename.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace app {
namespace {

using namespace std::chrono_literals;

// The whole five-byte marker must lie inside this window, so it can start at offset 1,019 at the
// latest.
constexpr qsizetype headerWindow = 1024;
constexpr std::size_t copyChunk = 64 * 1024;
constexpr int disposeAttempts = 3;
// Three attempts have two pauses between them, so a folder that resists costs 300 ms of waiting
// besides the deletions themselves.
constexpr auto disposeRetryDelay = 150ms;

const QString notPdfMessage = QStringLiteral("El archivo recibido no es un PDF válido");
const QString notProtectedMessage = QStringLiteral("No se pudo proteger la vista temporal");

std::atomic<quint64> previewCounter{0};


// Checks the open descriptor rather than the path, so the answer is about the very object that is
// used afterwards. A failed fstat is reported with the same message and EPERM.
void ensurePrivate(int fd, const QString& path, mode_t expectedType)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !isPrivate(st, expectedType)) {
        throw FileSystemException(notProtectedMessage, path, EPERM);
    }
}

// Copies everything and keeps the first bytes, the window in which a PDF header must start.
SecureBytes copyContent(int from, const QString& sourcePath, int to, const QString& targetPath)
{
    SecureBytes head;
    SecureBytes chunk(copyChunk);
    for (;;) {
        const qsizetype got = posix::readFully(from, reinterpret_cast<char*>(chunk.data()), static_cast<qsizetype>(chunk.size()), sourcePath);
        if (got == 0) {
            return head;
        }
        const auto size = static_cast<std::size_t>(got);
        // A first chunk of 65,536 bytes adds 1,024 to the head, and later chunks add 0. The head
        // never grows past the window, so the unsigned subtraction cannot wrap.
        const std::size_t wanted = std::min(size, static_cast<std::size_t>(headerWindow) - head.size());
        head.append(QByteArrayView(chunk.data(), static_cast<qsizetype>(wanted)));
        DurableFile::writeAll(to, QByteArrayView(chunk.data(), got), targetPath);
    }
}

// The copy is created with mode 0600 inside a folder that mkdtemp made 0700: neither is ever
// readable by others, not even for a moment, so no permission change follows.
void copyIntoFolder(const QString& sourcePath, const QString& folder, const QString& name)
{
    // O_NOFOLLOW and O_DIRECTORY make the open fail if the folder's name now belongs to a link or
    // a file.
    const UniqueFd directory(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0) {
        throwErrno(QStringLiteral("open"), folder);
    }
    ensurePrivate(directory.get(), folder, S_IFDIR);
    const UniqueFd source = posix::openRegularForReading(sourcePath);
    const QString target = folder + QLatin1Char('/') + name;
    // The name is resolved against the checked directory descriptor, not by walking the folder
    // path again. O_EXCL makes an existing entry of that name, a link included, an error instead
    // of a target to overwrite.
    const UniqueFd copy(::openat(directory.get(), QFile::encodeName(name).constData(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (copy.get() < 0) {
        throwErrno(QStringLiteral("create"), target);
    }
    ensurePrivate(copy.get(), target, S_IFREG);
    const SecureBytes head = copyContent(source.get(), sourcePath, copy.get(), target);
    // Tested after the full copy has been written; the exception makes `stageNow` delete the
    // folder with the refused copy.
    if (!head.view().contains(QByteArrayView("%PDF-"))) {
        throw FormatException(notPdfMessage);
    }
}

struct StagedCopy {
    QString name;
    QString path;
    QString folder;
};

StagedCopy stageNow(const QString& sourcePath, const QString& name)
{
    const QString folder = makePrivateFolder(privateTempRoot(), QString::fromUtf16(previewFolderPrefix));
    try {
        copyIntoFolder(sourcePath, folder, name);
    } catch (...) {
        // The descriptors opened by `copyIntoFolder` are already closed here, because unwinding
        // destroys its locals before this handler runs.
        QDir(folder).removeRecursively();
        throw;
    }
    return {name, folder + QLatin1Char('/') + name, folder};
}

// Microseconds alone are not unique: two previews staged within one microsecond differ by the
// process-wide counter.
QString nextPreviewId()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return QStringLiteral("preview-%1-%2").arg(micros).arg(previewCounter.fetch_add(1));
}

bool removeFolderIfPresent(const QString& folder)
{
    const QFileInfo info(folder);
    // Has to come before the test for existence: `exists` follows links, so a dangling link would
    // count as absent and stay behind.
    if (info.isSymLink()) {
        // Something replaced the folder: remove the link, never what it points to.
        return QFile::remove(folder);
    }
    // A folder that is already gone counts as removed, so disposing twice succeeds.
    return !info.exists() || QDir(folder).removeRecursively();
}

// Does not tell earlier runs from the present one: a preview folder in use would be deleted too.
bool sweepNow()
{
    const QString root = privateTempRoot();
    const QString prefix = QString::fromUtf16(previewFolderPrefix);
    // Listing with lstat semantics: a link named like a preview folder is not a folder and is
    // never followed, and removeRecursively deletes links inside a folder rather than their targets.
    const QFileInfoList entries = QDir(root).entryInfoList({prefix + QLatin1Char('*')},
                                                           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // The name filter above ignores case by default, while `startsWith` does not, so a folder
        // whose prefix differs in case is left alone.
        if (entry.isSymLink() || !entry.isDir() || !entry.fileName().startsWith(prefix)) {
            continue;
        }
        QDir(entry.filePath()).removeRecursively();
    }
    // Failed deletions are not reflected in this value.
    return true;
}

} // namespace

StagedPdfPreview::StagedPdfPreview(QString id, QString displayName, QString path, QString directory)
    : id_(std::move(id)), displayName_(std::move(displayName)), path_(std::move(path)), directory_(std::move(directory))
{
}

QCoro::Task<> StagedPdfPreview::dispose() const
{
    // Copied into the coroutine frame, so the loop does not read the preview object after a wait,
    // when its owner may have destroyed it.
    const QString folder = directory_;
    if (folder.isEmpty()) {
        co_return;
    }
    for (int attempt = 1; attempt <= disposeAttempts; ++attempt) {
        QCoro::Task<bool> removal = runInBackground(removeFolderIfPresent, folder);
        const bool removed = co_await std::move(removal);
        if (removed) {
            co_return;
        }
        if (attempt < disposeAttempts) {
            co_await QCoro::sleepFor(disposeRetryDelay);
        }
    }
}

QCoro::Task<StagedPdfPreview> stagePdfPreview(QString sourcePath, std::optional<QString> displayName)
{
    // Without a display name, the part after the last slash is used: "/data/in/report.pdf" gives
    // "report.pdf".
    const QString name = safePdfFilename(displayName.value_or(sourcePath.section(QLatin1Char('/'), -1)));
    QCoro::Task<StagedCopy> staging = runInBackground(stageNow, sourcePath, name);
    const StagedCopy staged = co_await std::move(staging);
    StagedPdfPreview preview(nextPreviewId(), staged.name, staged.path, staged.folder);
    co_return preview;
}

QCoro::Task<> cleanupStalePdfPreviews()
{
    QCoro::Task<bool> sweep = runInBackground(sweepNow);
    co_await std::move(sweep);
}

} // namespace app
