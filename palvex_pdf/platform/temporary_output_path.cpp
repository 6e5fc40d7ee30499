/*
 * Creates unused paths for temporary output files and sweeps those of earlier runs. A new path
 * combines the run folder, a prefix, the clock's microseconds and a suffix, and is compared with
 * the disk and with the paths already handed out. The sweep is separate work for a background
 * worker and deletes by name prefix.
 */
#include "palvex_pdf/platform/temporary_output_path.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/wall_clock.h"

#include <QLoggingCategory>

#include <QFile>
#include <QSet>

#include <sys/stat.h>

namespace app {

namespace {

Q_LOGGING_CATEGORY(lcTemporaryOutputs, "velmora.platform.temporary")

// Touched on the UI thread only.
QSet<QString>& handedOutTemporaryPaths()
{
    static QSet<QString> paths;
    return paths;
}

bool temporaryPathTaken(const QString& path)
{
    struct stat status {};
    // A path handed out may have no file yet, so the disk alone cannot tell that it is taken. With
    // lstat a dangling link also counts as taken.
    return handedOutTemporaryPaths().contains(path) || ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

void sweepEarlierRuns()
{
    try {
        // Besides the run folders and the loose drafts, the work folders of the scan viewer, the
        // picture conversion, the Word recognition and the cloud library's downloads, which hold
        // the document while they work.
        sweepAbandonedTempDirs(privateTempRoot(), {QString::fromUtf16(runFolderPrefix), QStringLiteral("corvilo-borrador-"), QStringLiteral("corvilo-page-"),
                                                   QStringLiteral("corvilo-split-"), QStringLiteral("corvilo-anotado-"), QStringLiteral("pdfvelmora-scan-"),
                                                   QStringLiteral("corvilo-imagen-a-pdf-"), QStringLiteral("velmora-word-ocr-"),
                                                   QStringLiteral("velmora-library-")});
    } catch (const FileSystemException& e) {
        // A file system failure ends the sweep with a warning, so it does not reach the awaiting
        // caller; other exception types are not caught here.
        qCWarning(lcTemporaryOutputs) << "no sweep of earlier runs' temporary outputs:" << e.what();
    }
}

} // namespace

QCoro::Task<> sweepAbandonedTemporaryOutputs()
{
    QCoro::Task<> sweep = runInBackground(sweepEarlierRuns);
    co_await std::move(sweep);
}

QCoro::Task<QString> newTemporaryOutputPath(QString prefix, QString suffix, const WallClock& clock)
{
    const QString directory = runTempFolder();
    const QString stem = directory + QLatin1Char('/') + prefix + QString::number(clock.microsecondsSinceEpoch());
    QString path = stem + suffix;
    static std::uint64_t clashCounter = 0;
    // With the stem "draft-5000" and the suffix ".pdf", the first candidate is "draft-5000.pdf";
    // if that is taken, "draft-5000-1.pdf" follows. The counter is shared by all stems and does
    // not restart.
    while (temporaryPathTaken(path)) {
        path = stem + QLatin1Char('-') + QString::number(++clashCounter) + suffix;
    }
    // Entries are not removed again, so a path is not given out twice in one run, even after its
    // file is deleted.
    handedOutTemporaryPaths().insert(path);
    co_return path;
}

} // namespace app
