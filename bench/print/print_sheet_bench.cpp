// Lays every page of a file out on A4 the way printing does and writes the sheet; reports the
// time of the whole run and the process's peak memory. Usage: print_sheet_bench <in> <out> [landscape]
#include "peak_memory.h"

#include "palvex_pdf/pdf/a4_print_sheet.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: print_sheet_bench <in.pdf> <out.pdf> [landscape]\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    QFile in(QString::fromLocal8Bit(argv[1]));
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot open the files\n");
        return 1;
    }
    const app::SecureBytes source(in.readAll());
    try {
        const app::SecureBytes sheet = app::A4PrintSheet::assemble(source, argc == 4 && std::strcmp(argv[3], "landscape") == 0);
        if (out.write(sheet.view().data(), static_cast<qint64>(sheet.size())) != static_cast<qint64>(sheet.size())) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sheet failed: %s\n", e.what());
        return 1;
    }
    out.close();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("sheet_seconds=%.3f peak_rss_MiB=%.1f\n", seconds, app::bench::peakResidentMiB());
    return 0;
}
