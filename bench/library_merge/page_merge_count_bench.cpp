// The page count the page merge dialog shows for a file, timed from the dialog's opening until the
// count is on screen (read in a worker through the page operations), on an offscreen window:
//   page_merge_count_bench <pdf> <runs>
// Prints the best time of `runs` openings, each a new dialog (so nothing is cached), in
// milliseconds, and the count shown.

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/pdf_validator.h"
#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/home/page_merge_dialog.h"
#include "support/run_task.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: %s <pdf> <runs>\n", argv[0]);
        return 2;
    }
    try {
        QTemporaryDir folder;
        app::DocumentRepository repository(folder.filePath(QStringLiteral("library")), app::validatePdfFile);
        app::testing::run(repository.load());
        const app::LibraryDocument document =
            app::testing::run(repository.importFile(arguments[1], QStringLiteral("grande.pdf")));
        QWidget window;
        window.resize(1200, 800);
        window.show();
        double best = -1;
        qint64 count = 0;
        for (int run = 0; run < arguments[2].toInt(); ++run) {
            app::PageMergeDialog::Options options;
            options.documents = {document};
            options.pathForDocument = [&repository](const app::LibraryDocument& d) { return repository.documentPath(d); };
            QElapsedTimer timer;
            timer.start();
            auto shown = app::choosePagesToMerge(&window, std::move(options));
            auto* dialog = qobject_cast<app::PageMergeDialog*>(app::DialogOverlay::openOver(&window).back()->dialog());
            const QDeadlineTimer deadline(60000);
            while (dialog->isLoadingPages() && !deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            }
            if (dialog->isLoadingPages() || dialog->loadError()) {
                std::fprintf(stderr, "the count was not shown\n");
                return 1;
            }
            const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            best = best < 0 ? elapsed : std::min(best, elapsed);
            count = dialog->cachedPageCount(document.id()).value_or(0);
            dialog->finish();
            (void)app::testing::run(std::move(shown));
        }
        std::printf("%.3f %lld\n", best, static_cast<long long>(count));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
