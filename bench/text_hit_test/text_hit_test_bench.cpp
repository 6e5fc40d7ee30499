// One text hit test per process, through the application's service:
//   text_hit_test_bench <file.pdf> <x> <y>
// Prints the element found (or "none"), the page's counts and the seconds the lookup took inside
// the process (reading, interpreting and searching), so the script can also set the work apart
// from the process around it.

#include "palvex_pdf/pdf/pdf_text_hit_test.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: %s <file.pdf> <x> <y>\n", argv[0]);
        return 2;
    }
    try {
        QElapsedTimer timer;
        timer.start();
        const app::PdfTextHitLookup lookup =
            app::testing::run(app::PdfTextHitTest().lookup(arguments[1], 0, arguments[2].toDouble(), arguments[3].toDouble(), false));
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        std::printf("hit=%lld texts=%lld images=%lld forms=%lld seconds=%.6f\n",
                    lookup.hit ? static_cast<long long>(lookup.hit->elementIndex) : -1LL, static_cast<long long>(lookup.textCount),
                    static_cast<long long>(lookup.imageCount), static_cast<long long>(lookup.formCount), seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
