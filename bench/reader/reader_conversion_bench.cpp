// A reader tab's PDF to a ZIP of PNG page images, with its viewer open and in use:
//   reader_conversion_bench <pdf>
// The viewer is scrolled one page every 100 ms, so that its renders compete with the conversion's
// for QtPdf's one lock, and a 5 ms timer records the longest gap of the event loop: first while the
// viewer pages once through the whole document with no conversion (its own gaps; its render cache
// fills meanwhile, so that the peak measured next is the conversion's), then while the tab's own
// conversion runs, from the request until its preview dialog shows.
// Results are "key value" lines on stdout:
//   conversion-s         the request until the preview shows
//   idle-stall-ms        the longest event-loop gap (less the timer's 5 ms) while only paging
//   conversion-stall-ms  the same while converting
//   stalls-over-50ms     gaps of more than 50 ms while converting
//   added-peak-mib       the process's peak resident memory during the conversion less its
//                        resident memory just before (the conversion's own peak)
//   peak-rss-mib         the whole process's peak (window, viewer and conversion)
#include "peak_memory.h"
#include "reader_bench_workspace.h"

#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace app;

// The event loop's gaps, measured by a fine timer that should fire every 5 ms.
class StallProbe {
public:
    static constexpr qint64 intervalMs = 5;

    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(int(intervalMs));
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 gap = sinceLast_.restart() - intervalMs;
            longest_ = std::max(longest_, gap);
            overFifty_ += gap > 50 ? 1 : 0;
        });
    }
    void start()
    {
        longest_ = 0;
        overFifty_ = 0;
        sinceLast_.start();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    [[nodiscard]] qint64 longestMs() const { return longest_; }
    [[nodiscard]] int overFifty() const { return overFifty_; }

private:
    QTimer timer_;
    QElapsedTimer sinceLast_;
    qint64 longest_ = 0;
    int overFifty_ = 0;
};

// Resident memory now and the peak since the last reset, in MiB, from /proc/self/status.
double statusMiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ':', 0) == 0) {
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
        }
    }
    return 0;
}

// Makes the peak resident memory start again from the current one (Linux 4.0 on).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void spinFor(qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

int run(const QString& path)
{
    bench::Workspace workspace;
    const LibraryDocument document = workspace.import(path);
    ReaderPage* window = workspace.open(document);
    ReaderDocumentPage* tab = nullptr;
    PdfPageView* view = nullptr;
    while (view == nullptr || !view->isReady() || view->isBusy()) {
        if (view != nullptr && view->loadFailed()) {
            std::fprintf(stderr, "the document did not open\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        tab = window->pageFor(document.id());
        view = tab != nullptr ? tab->viewer() : nullptr;
    }

    // A reader paging through the document: one page every 100 ms, back to the top at the end.
    QTimer scrolling;
    QObject::connect(&scrolling, &QTimer::timeout, [view] {
        QScrollBar* bar = view->verticalScrollBar();
        const int onePage = std::max(1, (bar->maximum() + bar->pageStep()) / std::max(1, view->pageCount()));
        bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + onePage);
    });
    scrolling.start(100);
    StallProbe probe;
    probe.start();
    spinFor(100 * (view->pageCount() + 1));
    probe.stop();
    const qint64 idleStall = probe.longestMs();

    resetPeak();
    const double before = statusMiB("VmRSS");
    QElapsedTimer clock;
    clock.start();
    probe.start();
    tab->exportImages(QStringLiteral("png"));
    auto previewShown = [&] {
        const auto open = DialogOverlay::openOver(&workspace.window());
        return !open.empty() && open.back()->dialog()->objectName() == QLatin1String("reader-image-preview");
    };
    while (!previewShown()) {
        if (!tab->flags().exporting) {
            std::fprintf(stderr, "the conversion failed\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const qint64 conversionMs = clock.elapsed();
    probe.stop();
    const qint64 conversionStall = probe.longestMs();
    const int conversionOverFifty = probe.overFifty();
    const double addedPeak = statusMiB("VmHWM") - before;
    for (DialogOverlay* overlay : DialogOverlay::openOver(&workspace.window())) {
        overlay->finish();
    }
    while (tab->flags().exporting) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf("conversion-s %.3f\nidle-stall-ms %lld\nconversion-stall-ms %lld\nstalls-over-50ms %d\nadded-peak-mib %.1f\npeak-rss-mib %.1f\n",
                double(conversionMs) / 1000.0, static_cast<long long>(idleStall), static_cast<long long>(conversionStall),
                conversionOverFifty, addedPeak, bench::peakResidentMiB());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: reader_conversion_bench <pdf>\n");
        return 2;
    }
    QApplication application(argc, argv);
    AppTheme::install(application);
    return run(QString::fromLocal8Bit(argv[1]));
}
