// Runs one export of a file through PdfExporter, its save dialog answered with a fixed path, and
// reports the time and the peak memory of the process: "new" for the new copy, "replace" for
// save-as over a file that is already there.
#include "peak_memory.h"
#include "support/run_task.h"

#include "palvex_pdf/pdf/pdf_exporter.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>

namespace {

QCoro::Task<std::optional<QString>> choose(QString path) { co_return path; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4 || (std::strcmp(argv[1], "new") != 0 && std::strcmp(argv[1], "replace") != 0)) {
        std::fprintf(stderr, "usage: export_copy_bench new|replace <source pdf> <target pdf>\n");
        return 2;
    }
    const bool replace = std::strcmp(argv[1], "replace") == 0;
    const QString source = QString::fromLocal8Bit(argv[2]);
    const QString target = QString::fromLocal8Bit(argv[3]);
    app::PdfExporter::Steps steps;
    steps.pickSaveLocation = [target](QString) { return choose(target); };
    const app::PdfExporter exporter(std::move(steps));

    QElapsedTimer timer;
    timer.start();
    const app::PdfExportResult result = replace ? app::testing::run(exporter.exportPdf(std::nullopt, source, QStringLiteral("x")))
                                                : app::testing::run(exporter.exportNewCopyPdf(source, QStringLiteral("x")));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (result.status != app::PdfExportStatus::saved) {
        std::fprintf(stderr, "export did not save\n");
        return 1;
    }
    std::printf("copy_seconds=%.3f peak_rss_MiB=%.1f\n", seconds, app::bench::peakResidentMiB());
    return 0;
}
