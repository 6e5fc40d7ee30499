// The reader window on a library in a temporary folder, one measurement per process:
//   reader_window_bench newtab <runs> <first.pdf> <long.pdf>
//       a window showing <first.pdf> opens <long.pdf> in a new tab; the time from the request
//       until the new tab's first page is painted from its finished render, best of <runs>
//       (the tab is closed between runs)
//   reader_window_bench tabs <rounds> <pdf> x 8
//       eight tabs, each shown once; then <rounds> rounds selecting every tab in turn, each switch
//       timed until the selected tab's pages on screen are painted; resident memory with one tab
//       and with eight, and the render caches the hidden tabs hold
// Results are "key value" lines on stdout.
#include "peak_memory.h"
#include "reader_bench_workspace.h"
#include "support/run_task.h"

#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/pdf_validator.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/pdf/pdf_page_render_cache.h"
#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/shell/app_context.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/shell/navigator.h"

#include <channels/binary_messenger.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <malloc.h>

#include <algorithm>
#include <any>
#include <cstdio>
#include <vector>

namespace {

using namespace app;
using bench::Workspace;

// Resident memory now, in MiB, after handing freed heap back to the system.
double residentMiB()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * 4096.0 / (1024.0 * 1024.0);
}


// Processes events until the tab's viewer exists, has opened its document and painted every
// page on screen from its finished render; false when the document did not open.
bool settle(ReaderPage& window, const QString& documentId)
{
    while (true) {
        ReaderDocumentPage* tab = window.pageFor(documentId);
        PdfPageView* view = tab != nullptr ? tab->viewer() : nullptr;
        if (view != nullptr && view->loadFailed()) {
            return false;
        }
        if (view != nullptr && view->isReady() && !view->isBusy()) {
            view->viewport()->repaint();
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void disposeClosed()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

int newTab(int runs, const QString& firstPath, const QString& longPath)
{
    Workspace workspace;
    const LibraryDocument first = workspace.import(firstPath);
    const LibraryDocument longDocument = workspace.import(longPath);
    ReaderPage* window = workspace.open(first);
    if (!settle(*window, first.id())) {
        std::fprintf(stderr, "the first document did not open\n");
        return 1;
    }
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        testing::run(window->openDocuments({longDocument}));
        if (!settle(*window, longDocument.id())) {
            std::fprintf(stderr, "the long document did not open\n");
            return 1;
        }
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        best = i == 0 ? ms : std::min(best, ms);
        testing::run(window->closeTab(longDocument.id()));
        disposeClosed();
    }
    std::printf("new-tab-ms %.3f\n", best);
    return 0;
}

int tabs(int rounds, const QStringList& paths)
{
    Workspace workspace;
    QList<LibraryDocument> documents;
    for (const QString& path : paths) {
        documents.append(workspace.import(path));
    }
    ReaderPage* window = workspace.open(documents.first());
    if (!settle(*window, documents.first().id())) {
        return 1;
    }
    const PdfPageRenderCache& cache = PdfPageRenderCache::shared();
    const double oneTab = residentMiB();
    const double oneTabCache = static_cast<double>(cache.bytes()) / (1024.0 * 1024.0);
    testing::run(window->openDocuments(documents.mid(1)));
    for (const LibraryDocument& document : documents) {
        window->selectTab(document.id());
        if (!settle(*window, document.id())) {
            return 1;
        }
    }
    const double allTabs = residentMiB();
    const double allTabsCache = static_cast<double>(cache.bytes()) / (1024.0 * 1024.0);

    std::vector<double> switchMs;
    for (int round = 0; round < rounds; ++round) {
        for (const LibraryDocument& document : documents) {
            QElapsedTimer clock;
            clock.start();
            window->selectTab(document.id());
            settle(*window, document.id());
            switchMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(switchMs.begin(), switchMs.end());
    const auto hidden = static_cast<double>(documents.size() - 1);
    // Every viewer of the process renders into one cache within one budget: the hidden tabs' share
    // is what the cache grew by from one tab to eight.
    std::printf("switches %zu\nswitch-median-ms %.3f\nswitch-max-ms %.3f\nrss-one-tab-mib %.1f\nrss-all-tabs-mib %.1f\n"
                "hidden-tab-mib %.2f\nhidden-cache-mib-per-tab %.2f\ncache-budget-mib %.0f\npeak-rss-mib %.1f\n",
                switchMs.size(), switchMs[switchMs.size() / 2], switchMs.back(), oneTab, allTabs, (allTabs - oneTab) / hidden,
                (allTabsCache - oneTabCache) / hidden, static_cast<double>(cache.budget()) / (1024.0 * 1024.0),
                bench::peakResidentMiB());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    AppTheme::install(application);
    const QStringList arguments = QCoreApplication::arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("newtab") && arguments.size() == 5) {
        return newTab(arguments[2].toInt(), arguments[3], arguments[4]);
    }
    if (mode == QLatin1String("tabs") && arguments.size() == 11) {
        return tabs(arguments[2].toInt(), arguments.mid(3));
    }
    std::fprintf(stderr, "usage: reader_window_bench newtab <runs> <first.pdf> <long.pdf> | tabs <rounds> <pdf> x 8\n");
    return 2;
}
