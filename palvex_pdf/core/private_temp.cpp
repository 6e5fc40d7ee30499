#include "palvex_pdf/core/private_temp.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

// Accepts an existing folder only when it is ours and closed to others.
bool usablePrivateRoot(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && isPrivate(st, S_IFDIR);
}

std::optional<QString> ensurePrivateRoot(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    if (!usablePrivateRoot(native)) {
        return std::nullopt;
    }
    return path;
}

// "<cache>/palvex_pdf/tmp", the application's own cache folder made first (0700 when new).
std::optional<QString> applicationCacheRoot()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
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
    if (::mkdir(QFile::encodeName(application).constData(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(QFile::encodeName(application).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return std::nullopt;
    }
    return ensurePrivateRoot(application + QStringLiteral("/tmp"));
}

} // namespace

bool isPrivate(const struct stat& status, mode_t expectedType)
{
    return (status.st_mode & S_IFMT) == expectedType && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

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

QString makePrivateFolder(const QString& parent, const QString& prefix)
{
    QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    // mkdtemp creates the folder with mode 0700 atomically.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throwErrno(QStringLiteral("create private folder"), parent);
    }
    return QFile::decodeName(pattern);
}

QString ensurePrivateFolder(const QString& path)
{
    posix::makeFolders(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throwErrno(QStringLiteral("create private folder"), path);
    }
    if (!usablePrivateRoot(native)) {
        throw FileSystemException(QStringLiteral("the working folder is not private"), path, EACCES);
    }
    return path;
}

PrivateTempDir::PrivateTempDir(const QString& prefix) : path_(makePrivateFolder(privateTempRoot(), prefix)) {}

PrivateTempDir::~PrivateTempDir()
{
    if (!released_) {
        QDir(path_).removeRecursively();
    }
}

} // namespace app
