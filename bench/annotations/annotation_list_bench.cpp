// The reader's listing of a document's annotations, in a process of its own:
//   annotation_list_bench <file.pdf>
// Lists through the application's annotation manager (reading and parsing in its background
// worker) while the event loop runs a 1 ms timer, and prints the seconds the listing took, the
// number of annotations and the longest time the event loop went without a tick meanwhile: how
// long a screen waiting for the list would have stood still.

#include "palvex_pdf/pdf/annotation_manager.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: %s <file.pdf>\n", argv[0]);
        return 2;
    }
    try {
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        qint64 ticks = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
            ++ticks;
        });
        clock.start();
        tick.start();
        const QList<app::PdfAnnotationInfo> list = app::testing::run(app::PdfAnnotationManager().list(arguments[1]));
        const qint64 elapsed = clock.nsecsElapsed();
        // The time since the last tick counts as well.
        longest = std::max(longest, elapsed - last);
        std::printf("seconds=%.6f count=%lld stall_ms=%.3f ticks=%lld\n", static_cast<double>(elapsed) / 1e9,
                    static_cast<long long>(list.size()), static_cast<double>(longest) / 1e6, static_cast<long long>(ticks));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
