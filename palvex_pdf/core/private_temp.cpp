/*
 * Makes folders closed to other users, removes whole trees, and clears up after programs that
 * died. A root is chosen first, in the cache folder or else in the system's temporary folder; a
 * PrivateTempDir then makes a randomly named folder in it and keeps a flock on that folder while
 * it lives. A sweep locks the root exclusively, and a matching folder whose own lock it can take
 * has no holder left and is removed. Files staged elsewhere are recorded as symbolic links in the
 * run folder, which the sweep reads before that folder goes.
 */
#include "palvex_pdf/core/private_temp.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcPrivateTemp, "velmora.core.private_temp")

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Turns a refusal into an empty answer, so that privateTempRoot can go on to its fallback instead
// of ending at the first exception.
std::optional<QString> ensurePrivateRoot(const QString& path)
{
    try {
        return ensurePrivateFolder(path);
    } catch (const FileSystemException&) {
        return std::nullopt;
    }
}

// "<cache>/palvex_pdf/tmp", the application's own cache folder made first (0700 when new).
std::optional<QString> applicationCacheRoot()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME counts as unset, since it would name a different folder for each
    // working directory.
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) {
            return std::nullopt;
        }
        cache = home + QStringLiteral("/.cache");
    }
    const QString application = cache + QStringLiteral("/palvex_pdf");
    if (!QDir().mkpath(cache)) {
        return std::nullopt;
    }
    // A folder that is already there passes here, and the lstat below decides whether it will do.
    // It must be a real folder of this user, but its mode is not looked at: the tmp folder inside
    // it is the one that has to pass isPrivate.
    if (::mkdir(native(application).constData(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(native(application).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return std::nullopt;
    }
    return ensurePrivateRoot(application + QStringLiteral("/tmp"));
}

// Creating a held folder and sweeping exclude each other through a lock on the root itself: a
// sweep never sees a folder between its creation and the moment its creator holds it.
UniqueFd lockRoot(const QString& root, int operation)
{
    UniqueFd fd(::open(native(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        throwErrno(QStringLiteral("open folder"), root);
    }
    // Without LOCK_NB in `operation` this waits for the other side. A signal can end the wait with
    // EINTR, which is no failure, so the call is repeated.
    while (::flock(fd.get(), operation) != 0) {
        if (errno != EINTR) {
            throwErrno(QStringLiteral("lock"), root);
        }
    }
    return fd;
}

// Takes the folder's own lock, which its holder keeps for as long as it uses the folder.
UniqueFd holdFolder(const QString& folder, bool wait)
{
    // The lock belongs to this open file, not to the process: a second open of the folder
    // conflicts even within one program, so a sweep passes over its own program's folders too. The
    // kernel drops the lock with the last descriptor, after a crash as well, and O_CLOEXEC keeps
    // programs started through exec from prolonging it.
    UniqueFd fd(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return {};
    }
    while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno != EINTR) {
            return {};
        }
    }
    return fd;
}

// Keeps the first error of a removal that carries on past failures. note() reads errno itself, so
// it must come directly after the failed call, before another call can change the value.
struct FirstFailure {
    int error = 0;
    QString path;

    void note(const QByteArray& at)
    {
        if (error == 0) {
            error = errno;
            path = QFile::decodeName(at);
        }
    }
};

// Depth first with an explicit stack: a deep tree costs no recursion. Each folder is listed once,
// its non-folders unlinked at once, and the folder itself removed after its sub-folders.
void removeTreeInto(const QByteArray& top, FirstFailure& failure)
{
    struct Pending {
        QByteArray path;
        bool listed = false;
    };
    // Each folder comes to the top twice: first to be listed, with its sub-folders pushed above
    // it, and again for rmdir once they are done. For a/b with one file in each: list a, unlink
    // its file, push b; list b, unlink its file; rmdir b; rmdir a.
    std::vector<Pending> stack{{top, false}};
    while (!stack.empty()) {
        if (stack.back().listed) {
            if (::rmdir(stack.back().path.constData()) != 0) {
                failure.note(stack.back().path);
            }
            stack.pop_back();
            continue;
        }
        stack.back().listed = true;
        // A copy, because the push_back below may move the stack's storage and leave a reference
        // into it dangling.
        const QByteArray folder = stack.back().path;
        // Closed at the end of each round, so one folder is open at a time however deep the tree
        // is.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), ::closedir);
        if (!dir) {
            failure.note(folder);
            continue;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") {
                continue;
            }
            const QByteArray child = folder + '/' + entry->d_name;
            struct stat st {};
            // With AT_SYMLINK_NOFOLLOW a link to a folder is not taken for a folder: the link
            // itself is unlinked and its target left alone.
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                stack.push_back({child, false});
            } else if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) != 0 && errno != ENOENT) {
                failure.note(child);
            }
        }
    }
}

// "<name>.partial-<digits>-<digits>": the staging names of DurableFile, which with the private
// files and folders a run recorded are all a sweep removes outside the private roots.
bool isStagingName(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // For "report.pdf.partial-4711-3" the mark is found at 10, and the text after its 9
    // characters, "4711-3", splits into two runs of digits. ".partial-4711-3" is refused because
    // nothing precedes the mark, "a.partial-4711" because it has one number.
    const qsizetype at = name.lastIndexOf(QStringLiteral(".partial-"));
    if (at <= 0) {
        return false;
    }
    const QStringList parts = name.mid(at + 9).split(QLatin1Char('-'));
    const auto digits = [](const QString& text) { return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }); };
    return parts.size() == 2 && digits(parts[0]) && digits(parts[1]);
}

// Shared by PendingStagingFile, which writes the records, and removeRecordedStagingFiles, which
// looks for them. After a change, records left by earlier runs are no longer recognised.
const QString stagingRecordPrefix = QStringLiteral("staging-");

// The staging files a dead program recorded in its run folder, and the private files and work
// folders (closed to others, this user's) it recorded beside an output the same way, the folders
// with everything in them.
void removeRecordedStagingFiles(const QString& folder)
{
    for (const posix::FolderEntry& entry : posix::listFolder(folder)) {
        if (entry.type != posix::FileType::symlink || !entry.name.startsWith(stagingRecordPrefix)) {
            continue;
        }
        char buffer[4096];
        const ssize_t length = ::readlink(native(folder + QLatin1Char('/') + entry.name).constData(), buffer, sizeof buffer);
        // readlink cuts a long target short without an error, so a full buffer may hold a
        // truncated path that names something else. Such a record is skipped.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
            continue;
        }
        const QString target = QFile::decodeName(QByteArray(buffer, length));
        struct stat st {};
        // A target that is gone was already renamed into place or removed, which leaves nothing to
        // do.
        if (target.isEmpty() || ::lstat(native(target).constData(), &st) != 0) {
            continue;
        }
        // A file with a staging name may have any mode, since an output can be readable by others.
        // Under another name it must be closed to everyone else before it is removed.
        if ((isStagingName(target) && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) || isPrivate(st, S_IFREG)) {
            if (::unlink(native(target).constData()) != 0) {
                qCWarning(lcPrivateTemp) << "a staging file of an earlier run stays:" << target;
            }
        } else if (isPrivate(st, S_IFDIR)) {
            try {
                removeTree(target);
            } catch (const FileSystemException& e) {
                qCWarning(lcPrivateTemp) << "a work folder of an earlier run stays:" << e.what();
            }
        }
    }
}

void sweepEntry(const QString& root, const QString& name)
{
    const QString path = root + QLatin1Char('/') + name;
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) {
        return;
    }
    UniqueFd held;
    if (S_ISDIR(st.st_mode)) {
        // `held` lives until the function returns, so the folder stays locked while it is emptied.
        held = holdFolder(path, false);
        if (!held.valid()) {
            // Its owner still uses it (or it cannot even be opened: leave it).
            return;
        }
        // The records lie inside the folder, so they have to be followed before removeTree deletes
        // them. If listing them fails, the folder still goes.
        try {
            removeRecordedStagingFiles(path);
        } catch (const FileSystemException& e) {
            qCWarning(lcPrivateTemp) << "the staging files of an earlier run could not be listed:" << e.what();
        }
    }
    try {
        removeTree(path);
    } catch (const FileSystemException& e) {
        qCWarning(lcPrivateTemp) << "left by an earlier run and not removed:" << e.what();
    }
}

} // namespace

bool isPrivate(const struct stat& status, mode_t expectedType)
{
    // The mask 077 picks the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and
    // is refused.
    return (status.st_mode & S_IFMT) == expectedType && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

QString ensurePrivateFolder(const QString& path)
{
    posix::makeFolders(QFileInfo(path).absolutePath());
    const QByteArray at = native(path);
    if (::mkdir(at.constData(), 0700) != 0 && errno != EEXIST) {
        throwErrno(QStringLiteral("create private folder"), path);
    }
    struct stat st {};
    // mkdir may have met something already there, so what is at the path now is judged. lstat
    // shows a link as a link, which fails the type check even when it points to a private folder.
    if (::lstat(at.constData(), &st) != 0 || !isPrivate(st, S_IFDIR)) {
        throw FileSystemException(QStringLiteral("the working folder is not private"), path, EACCES);
    }
    return path;
}

// Works the root out afresh on each call, so a changed environment moves it. The cache folder is
// tried first, and a refusal there leads to the fallback rather than to an exception.
QString privateTempRoot()
{
    if (auto root = applicationCacheRoot()) {
        return *root;
    }
    const QString fallback = QDir::tempPath() + QStringLiteral("/palvex_pdf-") + QString::number(::getuid());
    if (auto root = ensurePrivateRoot(fallback)) {
        return *root;
    }
    throw FileSystemException(QStringLiteral("the private temporary folder is not safe to use"), fallback, EACCES);
}

QString privateRuntimeRoot()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) {
        return privateTempRoot();
    }
    // Once the runtime folder is set there is no fallback: a refusal here throws instead of moving
    // the content to the private temporary root.
    return ensurePrivateFolder(runtime + QStringLiteral("/palvex_pdf"));
}

QString makePrivateFolder(const QString& parent, const QString& prefix)
{
    // mkdtemp replaces the six X in this buffer with the characters it chose, so afterwards
    // `pattern` is the path of the new folder. `parent` must already exist.
    QByteArray pattern = native(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    // mkdtemp creates the folder with mode 0700 atomically.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throwErrno(QStringLiteral("create private folder"), parent);
    }
    return QFile::decodeName(pattern);
}

PrivateTempDir::PrivateTempDir(const QString& prefix) : PrivateTempDir(privateTempRoot(), prefix) {}

PrivateTempDir::PrivateTempDir(const QString& root, const QString& prefix)
{
    // The shared lock lets several programs create folders at once but keeps a sweep out until
    // hold_ is taken. Without it, a sweep could lock and remove the new folder between the next
    // two steps.
    const UniqueFd creating = lockRoot(root, LOCK_SH);
    path_ = makePrivateFolder(root, prefix);
    hold_ = holdFolder(path_, true);
    if (!hold_.valid()) {
        // Saved first, because rmdir may overwrite errno.
        const int error = errno;
        ::rmdir(native(path_).constData());
        throwErrno(QStringLiteral("hold private folder"), path_, error);
    }
}

PrivateTempDir::~PrivateTempDir()
{
    // An exception leaving a destructor would end the program, so a failure is logged here. Call
    // remove() directly to learn of it.
    try {
        remove();
    } catch (const FileSystemException& e) {
        qCWarning(lcPrivateTemp) << "a private folder stays:" << e.what();
    }
}

void PrivateTempDir::remove()
{
    if (path_.isEmpty()) {
        return;
    }
    // Emptied before the removal starts, so a second call, or the destructor after a failed
    // remove(), does nothing.
    const QString path = std::exchange(path_, QString());
    // Held while it goes, so that no sweep takes it for abandoned halfway.
    const UniqueFd held = std::move(hold_);
    removeTree(path);
}

void sweepAbandonedTempDirs(const QString& root, const QStringList& prefixes)
{
    QStringList patterns;
    for (const QString& prefix : prefixes) {
        patterns << prefix + QLatin1Char('*');
    }
    // Waits until the creators holding the shared lock are done, then keeps new ones waiting until
    // the sweep ends.
    const UniqueFd sweeping = lockRoot(root, LOCK_EX);
    // Hidden and System bring in dot files, sockets, FIFOs and broken links, which entryList would
    // otherwise leave out.
    const QStringList names = QDir(root).entryList(patterns, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        sweepEntry(root, name);
    }
}

QString runTempFolder()
{
    static std::mutex guard;
    // By root: a program whose private root moves (a test's cache folder) gets a folder there.
    static std::map<QString, std::unique_ptr<PrivateTempDir>> folders;
    const QString root = privateTempRoot();
    const std::lock_guard<std::mutex> lock(guard);
    // A new root gets an empty slot. If creating the folder throws, the slot stays empty and the
    // next call tries again.
    std::unique_ptr<PrivateTempDir>& folder = folders[root];
    if (!folder) {
        folder = std::make_unique<PrivateTempDir>(root, QString::fromUtf16(runFolderPrefix));
    }
    return folder->path();
}

PendingStagingFile::PendingStagingFile(const QString& stagingPath)
{
    static std::atomic<std::uint64_t> counter{0};
    try {
        const QString record = runTempFolder() + QLatin1Char('/') + stagingRecordPrefix + QString::number(++counter);
        // The link must hold an absolute path: the sweep passes the text it reads to lstat, where
        // a relative one would be resolved against the sweeping program's working directory.
        const QString target = QDir::isAbsolutePath(stagingPath) ? stagingPath : QDir::current().absoluteFilePath(stagingPath);
        if (::symlink(native(target).constData(), native(record).constData()) != 0) {
            throwErrno(QStringLiteral("record"), record);
        }
        // Set once the link exists, so after a failure the destructor finds an empty name and
        // removes nothing.
        record_ = record;
    } catch (const FileSystemException& e) {
        qCWarning(lcPrivateTemp) << "a staging file is not recorded for the sweep:" << e.what();
    }
}

// Drops the record alone; the staging file it points to is not touched.
PendingStagingFile::~PendingStagingFile()
{
    if (!record_.isEmpty()) {
        ::unlink(native(record_).constData());
    }
}

void writePrivateCopy(const QString& path, QByteArrayView bytes) { DurableFile::createExclusive(path, bytes, DurableFile::Flush::no); }

void removeTree(const QString& path)
{
    const QByteArray at = native(path);
    struct stat st {};
    if (::lstat(at.constData(), &st) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throwErrno(QStringLiteral("remove"), path);
    }
    FirstFailure failure;
    // A link at `path` itself, even one to a folder, is unlinked here and not descended into.
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(at.constData()) != 0 && errno != ENOENT) {
            failure.note(at);
        }
    } else {
        removeTreeInto(at, failure);
    }
    if (failure.error != 0) {
        throwErrno(QStringLiteral("remove"), failure.path, failure.error);
    }
}

} // namespace app
