// Imports one file into a fresh library and reports the time and the peak memory of the
// process. compare_import.sh runs it beside sha256sum and cp on the same file: the import
// streams the file to a flushed staging file, hashes it from disk and renames it into place.
#include "peak_memory.h"
#include "support/run_task.h"

#include "palvex_pdf/data/document_repository.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Accepts every file: the viewer engine's own parse time is not what this measures.
QCoro::Task<> acceptAll(QString) { co_return; }

QCoro::Task<> importOnce(app::DocumentRepository& repository, QString source)
{
    (void)co_await repository.importStream(app::readFileChunks(source), source);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: library_import_bench <pdf file> <empty library folder>\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    app::DocumentRepository repository(QString::fromLocal8Bit(argv[2]), acceptAll);
    app::testing::run(repository.load());
    const double before = app::bench::peakResidentMiB();
    QElapsedTimer timer;
    timer.start();
    app::testing::run(importOnce(repository, source));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("import_seconds=%.3f peak_rss_before_MiB=%.1f peak_rss_MiB=%.1f\n", seconds, before, app::bench::peakResidentMiB());
    return 0;
}
