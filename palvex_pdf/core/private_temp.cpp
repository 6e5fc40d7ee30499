#include "palvex_pdf/core/private_temp.h"

#include "palvex_pdf/core/errors.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

// Accepts an existing folder only when it is ours and closed to others.
bool usableRoot(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::optional<QString> ensureRoot(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    if (!usableRoot(native)) {
        return std::nullopt;
    }
    return path;
}

} // namespace

QString privateTempRoot()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && usableRoot(runtime)) {
        if (auto root = ensureRoot(QFile::decodeName(runtime) + QStringLiteral("/palvex_pdf"))) {
            return *root;
        }
    }
    const QString fallback = QDir::tempPath() + QStringLiteral("/palvex_pdf-") + QString::number(::getuid());
    if (auto root = ensureRoot(fallback)) {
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

PrivateTempDir::PrivateTempDir(const QString& prefix) : path_(makePrivateFolder(privateTempRoot(), prefix)) {}

PrivateTempDir::~PrivateTempDir()
{
    if (!released_) {
        QDir(path_).removeRecursively();
    }
}

} // namespace app
