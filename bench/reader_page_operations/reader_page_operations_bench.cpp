// A reader tab on a library in a temporary folder, one measurement per process:
//   reader_page_operations_bench reorder <runs> <pdf>
//       the time from asking for the reorder dialog until its page list is painted, and the time
//       to scroll that list from top to bottom a viewport at a time, each painted; best of <runs>
//   reader_page_operations_bench rotate <runs> <pdf> <page>
//       with <page> shown, the time from "rotate this page" until the reloaded viewer shows that
//       page again, painted from its finished render; the edit is discarded between runs; best
//       of <runs>
// Results are "key value" lines on stdout.
#include "reader_bench_workspace.h"
#include "support/run_task.h"

#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/reader/reader_page_dialogs.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>

namespace {

using namespace app;

// The tab of `path`, imported into the workspace's library, once its viewer is ready.
ReaderDocumentPage* openTab(bench::Workspace& workspace, const QString& path)
{
    const LibraryDocument document = workspace.import(path);
    ReaderPage* window = workspace.open(document);
    ReaderDocumentPage* tab = nullptr;
    while (tab == nullptr || !tab->isDocumentReady()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        tab = window->pageFor(document.id());
    }
    return tab;
}

double elapsedMs(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

int reorder(int runs, const QString& path)
{
    bench::Workspace workspace;
    ReaderDocumentPage* tab = openTab(workspace, path);
    double bestOpen = 0;
    double bestScroll = 0;
    int rows = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        QCoro::Task<> asking = tab->reorderPages();
        ReaderReorderDialog* dialog = nullptr;
        while (dialog == nullptr) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const auto open = DialogOverlay::openOver(&workspace.window());
            dialog = open.empty() ? nullptr : qobject_cast<ReaderReorderDialog*>(open.back()->dialog());
        }
        dialog->scrollArea()->viewport()->repaint();
        const double openMs = elapsedMs(clock);
        rows = static_cast<int>(dialog->list()->order().size());

        clock.restart();
        QScrollBar* bar = dialog->scrollArea()->verticalScrollBar();
        for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
            bar->setValue(value);
            dialog->scrollArea()->viewport()->repaint();
        }
        bar->setValue(bar->maximum());
        dialog->scrollArea()->viewport()->repaint();
        const double scrollMs = elapsedMs(clock);
        bestOpen = i == 0 ? openMs : std::min(bestOpen, openMs);
        bestScroll = i == 0 ? scrollMs : std::min(bestScroll, scrollMs);
        DialogOverlay::openOver(&workspace.window()).back()->finish();
        testing::run(std::move(asking));
    }
    std::printf("reorder-rows %d\nreorder-open-ms %.3f\nreorder-scroll-ms %.3f\n", rows, bestOpen, bestScroll);
    return 0;
}

// The viewer shows `page` from finished renders.
bool showsPage(const ReaderDocumentPage& tab, int page)
{
    const PdfPageView* view = tab.viewer();
    return view != nullptr && view->isReady() && !view->isBusy() && tab.adapter()->pageNumber() == page;
}

int rotate(int runs, const QString& path, int page)
{
    bench::Workspace workspace;
    ReaderDocumentPage* tab = openTab(workspace, path);
    testing::run(tab->adapter()->goToPage(page));
    while (!showsPage(*tab, page)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        testing::run(tab->rotateCurrentPage());
        if (!tab->stagedFile()) {
            std::fprintf(stderr, "the page was not turned\n");
            return 1;
        }
        while (!showsPage(*tab, page)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        tab->viewer()->viewport()->repaint();
        const double ms = elapsedMs(clock);
        best = i == 0 ? ms : std::min(best, ms);
        testing::run(tab->discardPendingEdits());
        while (!showsPage(*tab, page)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    std::printf("rotate-page-ms %.3f\n", best);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    AppTheme::install(application);
    const QStringList arguments = QCoreApplication::arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("reorder") && arguments.size() == 4) {
        return reorder(arguments[2].toInt(), arguments[3]);
    }
    if (mode == QLatin1String("rotate") && arguments.size() == 5) {
        return rotate(arguments[2].toInt(), arguments[3], arguments[4].toInt());
    }
    std::fprintf(stderr, "usage: reader_page_operations_bench reorder <runs> <pdf> | rotate <runs> <pdf> <page>\n");
    return 2;
}
