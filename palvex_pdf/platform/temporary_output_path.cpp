#include "palvex_pdf/platform/temporary_output_path.h"

#include "palvex_pdf/core/wall_clock.h"
#include "palvex_pdf/platform/app_temporary_directory.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

namespace app {

namespace {

// Touched on the UI thread only.
QSet<QString>& handedOutTemporaryPaths()
{
    static QSet<QString> paths;
    return paths;
}

bool temporaryPathTaken(const QString& path)
{
    struct stat status {};
    return handedOutTemporaryPaths().contains(path) || ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

} // namespace

QCoro::Task<QString> newTemporaryOutputPath(QString prefix, QString suffix, const WallClock& clock)
{
    const QString directory = co_await getAppTemporaryDirectory();
    const QString stem = directory + QLatin1Char('/') + prefix + QString::number(clock.microsecondsSinceEpoch());
    QString path = stem + suffix;
    static std::uint64_t clashCounter = 0;
    while (temporaryPathTaken(path)) {
        path = stem + QLatin1Char('-') + QString::number(++clashCounter) + suffix;
    }
    handedOutTemporaryPaths().insert(path);
    co_return path;
}

} // namespace app
