// The page viewer on one document, one measurement per process:
//   viewer_bench paint <pdf>            prints "first-paint" once the first page is painted from its
//                                       finished render (the reader's 200 %), then times on stderr
//   viewer_bench scroll <pdf> <frames>  scrolls one page per frame at 60 frames a second and
//                                       reports the UI thread's time per frame and the cache
//   viewer_bench render <pdf> <page>    opens the document and renders the 1-based page at 2x
//                                       (144 dpi) once, as pdftoppm -r 144 does, then ends
//   viewer_bench render-best <pdf> <page> <runs>  the best of several renders in one process
#include "palvex_pdf/pdf/pdf_page_render_cache.h"
#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/pdf/pdf_view_source.h"
#include "peak_memory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kFrameMs = 16;

// Shows a reader-sized window around the adapter's viewer for the file.
struct Window {
    QWidget window;
    app::PdfReaderAdapter adapter;
    app::PdfPageView* view = nullptr;

    explicit Window(const QString& path)
    {
        window.resize(1280, 820);
        view = adapter.viewer(
            path, [](const app::PdfPageTap&) { return false; }, nullptr, [] { return false; }, &window);
        (new QVBoxLayout(&window))->addWidget(view);
        window.show();
    }

    // Processes events until the document is ready and every page on screen painted from its render.
    bool settle()
    {
        while (!view->isReady() || view->isBusy()) {
            if (view->loadFailed()) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (view->isReady()) {
                view->viewport()->repaint();
            }
        }
        return true;
    }
};

int firstPaint(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    Window w(path);
    if (!w.settle()) {
        std::fprintf(stderr, "the document did not open\n");
        return 1;
    }
    w.view->viewport()->repaint();
    std::printf("first-paint\n");
    std::fflush(stdout);
    std::fprintf(stderr, "first-paint-ms %lld\n", static_cast<long long>(clock.elapsed()));
    return 0;
}

int scroll(const QString& path, int frames)
{
    Window w(path);
    if (!w.settle()) {
        std::fprintf(stderr, "the document did not open\n");
        return 1;
    }
    QScrollBar* bar = w.view->verticalScrollBar();
    const int step = static_cast<int>(w.view->pageRectInView(0).height() + app::PdfPageLayout::kMargin * w.view->zoom());
    std::vector<double> frameMs;
    int standIns = 0;
    QElapsedTimer frame;
    for (int i = 0; i < frames && bar->value() < bar->maximum(); ++i) {
        frame.start();
        bar->setValue(bar->value() + step);
        // A frame whose page is still rendering shows a stand-in; count them.
        standIns += w.view->isBusy() ? 1 : 0;
        w.view->viewport()->repaint();
        frameMs.push_back(static_cast<double>(frame.nsecsElapsed()) / 1e6);
        while (frame.elapsed() < kFrameMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kFrameMs - static_cast<int>(frame.elapsed()));
        }
    }
    w.settle();
    std::sort(frameMs.begin(), frameMs.end());
    const auto at = [&](double q) { return frameMs[static_cast<std::size_t>(q * static_cast<double>(frameMs.size() - 1))]; };
    const app::PdfPageRenderCache& cache = w.view->renderCache();
    std::printf("frames %zu\nframe-median-ms %.3f\nframe-p95-ms %.3f\nframe-max-ms %.3f\nbusy-frames %d\n"
                "cache-bytes %lld\ncache-budget %lld\ncache-pieces %zu\npeak-rss-mib %.1f\n",
                frameMs.size(), at(0.5), at(0.95), frameMs.back(), standIns, static_cast<long long>(cache.bytes()),
                static_cast<long long>(cache.budget()), cache.size(), app::bench::peakResidentMiB());
    return 0;
}

QImage renderAt144(const app::PdfViewSource& source, int pageIndex)
{
    const QSizeF points = source.page(pageIndex).size();
    return source.render(pageIndex, QSize(qRound(points.width() * 2), qRound(points.height() * 2)));
}

int render(const QString& path, int pageNumber, int runs)
{
    const auto source = app::PdfViewSource::openFile(path);
    if (!source || pageNumber < 1 || pageNumber > source->pageCount()) {
        std::fprintf(stderr, "no such document or page\n");
        return 1;
    }
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QImage image = renderAt144(*source, pageNumber - 1);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        best = i == 0 ? ms : std::min(best, ms);
        if (image.isNull()) {
            return 1;
        }
    }
    std::printf("render-ms %.3f\n", best);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("paint") && arguments.size() == 3) {
        return firstPaint(arguments[2]);
    }
    if (mode == QLatin1String("scroll") && arguments.size() == 4) {
        return scroll(arguments[2], arguments[3].toInt());
    }
    if (mode == QLatin1String("render") && arguments.size() == 4) {
        return render(arguments[2], arguments[3].toInt(), 1);
    }
    if (mode == QLatin1String("render-best") && arguments.size() == 5) {
        return render(arguments[2], arguments[3].toInt(), arguments[4].toInt());
    }
    std::fprintf(stderr, "usage: viewer_bench paint <pdf> | scroll <pdf> <frames> | render <pdf> <page> | render-best <pdf> <page> <runs>\n");
    return 2;
}
