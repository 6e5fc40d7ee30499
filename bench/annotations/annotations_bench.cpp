// One sticky note added through the application's annotation writer, in a process of its own:
//   annotations_bench note <in> <out> <zero-based page>
// Prints the seconds the call took (reading, marking, publishing). An output left by an earlier
// run is removed first (the writer never replaces one).

#include "palvex_pdf/pdf/annotation_writer.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5 || arguments[1] != QLatin1String("note")) {
        std::fprintf(stderr, "usage: %s note <in> <out> <page>\n", argv[0]);
        return 2;
    }
    try {
        QFile::remove(arguments[3]);
        const app::PdfAnnotationWriter writer;
        QElapsedTimer timer;
        timer.start();
        (void)app::testing::run(writer.addNote(arguments[2], arguments[3], arguments[4].toLongLong(), QStringLiteral("Revisar esta página"), 72, 720));
        std::printf("%.6f\n", static_cast<double>(timer.nsecsElapsed()) / 1e9);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
