// Imports one file into a fresh library and reports the time and the peak memory of the
// process. compare_import.sh runs it beside sha256sum and cp on the same file: the import copies
// the file to a flushed staging file, hashing it on the way, and renames it into place. With
// "stream" as third argument the file goes through the chunk stream instead (as downloads do),
// one worker hand-off per chunk read and per chunk written.
#include "peak_memory.h"
#include "support/run_task.h"

#include "palvex_pdf/data/document_repository.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>

namespace {

// Accepts every file: the viewer engine's own parse time is not what this measures.
QCoro::Task<> acceptAll(QString) { co_return; }

QCoro::Task<> importOnce(app::DocumentRepository& repository, QString source, bool stream)
{
    if (stream) {
        (void)co_await repository.importStream(app::readFileChunks(source), source);
    } else {
        (void)co_await repository.importFile(source, source);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const bool stream = argc == 4 && std::strcmp(argv[3], "stream") == 0;
    if (argc != 3 && !stream) {
        std::fprintf(stderr, "usage: library_import_bench <pdf file> <empty library folder> [stream]\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    app::DocumentRepository repository(QString::fromLocal8Bit(argv[2]), acceptAll);
    app::testing::run(repository.load());
    const double before = app::bench::peakResidentMiB();
    QElapsedTimer timer;
    timer.start();
    app::testing::run(importOnce(repository, source, stream));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("import_seconds=%.3f peak_rss_before_MiB=%.1f peak_rss_MiB=%.1f\n", seconds, before, app::bench::peakResidentMiB());
    return 0;
}
