// The page view's painting: page images from the render cache, rendered in the background, tile
// by tile for large pages; the selection and the overlays laid over the pages.
#include "palvex_pdf/pdf/pdf_page_view.h"

#include "palvex_pdf/pdf/pdf_view_source.h"

#include <QFuture>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// A whole page this small stands in while the tiles of a large page render.
constexpr double kPreviewPixels = 1'000'000.0;
// The alpha of 80 out of 255 lets the page text show through the highlight.
const QColor kSelectionColor(0x33, 0x88, 0xFF, 80);
const QColor kPageFrameColor(0, 0, 0, 40);

// Rounds up, so a partly covered device pixel still counts. The 1e-6 slack keeps floating-point
// noise such as 800.0000001 from growing to 801, and the floor of 1 gives even an empty size a
// pixel to render.
QSize devicePixels(QSizeF size)
{
    return {std::max(1, static_cast<int>(std::ceil(size.width() - 1e-6))), std::max(1, static_cast<int>(std::ceil(size.height() - 1e-6)))};
}

} // namespace

// ---- Painting and rendering ----

QRectF PdfPageView::pageRectInView(int pageIndex) const
{
    if (!source_ || pageIndex < 0 || pageIndex >= layout_.pageCount()) {
        return {};
    }
    // Snapped to device pixels, so page images are drawn without resampling.
    const double ratio = viewport()->devicePixelRatioF();
    // The layout works in document units at zoom 1; zoom and device pixel ratio are applied here.
    const QRectF page = layout_.pageRect(pageIndex);
    const QPointF topLeft = toViewport(page.topLeft());
    const QSize pixels = devicePixels(page.size() * zoom_ * ratio);
    // With a ratio of 1.5, a left edge at 10.3 is device pixel 15.45, which rounds to 15 and comes
    // back as 10.0. The size is already whole device pixels, so the right and bottom edges land on
    // the pixel grid too.
    return {QPointF(std::round(topLeft.x() * ratio) / ratio, std::round(topLeft.y() * ratio) / ratio),
            QSizeF(pixels.width() / ratio, pixels.height() / ratio)};
}

// Draws only what the cache holds at this moment and never waits for a render. Misses are gathered
// in `wanted` and scheduled after painting; each render that finishes asks for a repaint, which
// then finds its image.
void PdfPageView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), background_);
    if (!source_) {
        return;
    }
    // The visible slice in document units: at zoom 2, a view 800 high covers 400 units of the
    // document.
    const double top = toDocument({0, 0}).y();
    const auto range = layout_.pagesIn(top, top + viewSize().height() / zoom_);
    if (!range) {
        return;
    }
    std::vector<PdfRenderKey> wanted;
    for (int i = range->first; i <= range->second; ++i) {
        paintPage(painter, i, pageRectInView(i), wanted);
    }
    painter.end();
    // The neighbours of the pages on screen are rendered ahead, for scrolling.
    const double ratio = viewport()->devicePixelRatioF();
    std::vector<PdfRenderKey> ahead;
    // Either neighbour may fall outside the document, at its first or last page, hence the bounds
    // check below.
    for (const int i : {range->first - 1, range->second + 1}) {
        if (i >= 0 && i < layout_.pageCount()) {
            const QSize pixels = devicePixels(layout_.pageRect(i).size() * zoom_ * ratio);
            // A neighbour too large to be rendered whole is left out: which of its tiles are
            // needed is known only once it is on screen.
            if (static_cast<qint64>(pixels.width()) * pixels.height() <= kMaxWholePagePixels) {
                ahead.push_back({source_.get(), i, pixels, {}});
            }
        }
    }
    scheduleRenders(wanted, ahead);
    prefetchTextBoxes(range->first, range->second);
}

void PdfPageView::paintPage(QPainter& painter, int pageIndex, const QRectF& pageRect, std::vector<PdfRenderKey>& wanted)
{
    const double ratio = viewport()->devicePixelRatioF();
    // pageRect is whole device pixels divided by the ratio, so multiplying back may land a hair
    // above the whole number; the slack in devicePixels absorbs that. The size must match the one
    // paintEvent uses for neighbours, or a page rendered ahead would not be found under its key.
    const QSize pixels = devicePixels(pageRect.size() * ratio);
    painter.setPen(kPageFrameColor);
    // The top-left corner moves out by one and the pen draws the far edges just past the
    // rectangle, so the frame lies around the page and the image does not cover it.
    painter.drawRect(pageRect.adjusted(-1, -1, 0, 0));
    const PdfRenderKey whole{source_.get(), pageIndex, pixels, {}};
    // Widened to 64 bits before multiplying: 50,000 × 50,000 pixels is 2.5 billion, more than a
    // 32-bit int holds.
    const bool tiled = static_cast<qint64>(pixels.width()) * pixels.height() > kMaxWholePagePixels;
    const QImage* image = tiled ? nullptr : cache_->find(whole);
    if (image) {
        painter.drawImage(pageRect, *image);
    } else {
        // A stand-in until the right image arrives: the page at another size, else paper.
        painter.fillRect(pageRect, Qt::white);
        if (const QImage* standIn = cache_->anyWholePage(source_.get(), pageIndex)) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(pageRect, *standIn);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        }
        if (!tiled) {
            wanted.push_back(whole);
        }
    }
    if (tiled) {
        // The square root spreads the reduction over both sides: 4000 × 4000 pixels gives
        // sqrt(1/16) = 0.25, so a preview of 1000 × 1000.
        const double shrink = std::sqrt(kPreviewPixels / (static_cast<double>(pixels.width()) * pixels.height()));
        // Listed on every paint, even when already cached or pending: startRender skips it then,
        // and staying in the list keeps scheduleRenders from cancelling it. It comes before the
        // page's tiles, so it is started first.
        wanted.push_back({source_.get(), pageIndex, devicePixels(QSizeF(pixels) * shrink), {}});
        const QRectF shown = pageRect.intersected(QRectF(QPointF(0, 0), viewSize()));
        // The visible part of the page in device pixels, measured from the page's own corner,
        // which is the grid the tiles are counted on.
        const QRectF inPixels((shown.topLeft() - pageRect.topLeft()) * ratio, shown.size() * ratio);
        const int firstColumn = static_cast<int>(inPixels.left()) / kTileSize;
        // The limit matters when the page's right edge is shown and falls on a tile boundary: a
        // page exactly two tiles wide gives 2 from the division, but its last column is 1. Rows
        // are limited the same way.
        const int lastColumn = std::min(static_cast<int>(inPixels.right()) / kTileSize, (pixels.width() - 1) / kTileSize);
        const int firstRow = static_cast<int>(inPixels.top()) / kTileSize;
        const int lastRow = std::min(static_cast<int>(inPixels.bottom()) / kTileSize, (pixels.height() - 1) / kTileSize);
        for (int row = firstRow; row <= lastRow; ++row) {
            for (int column = firstColumn; column <= lastColumn; ++column) {
                // Tiles at the right and bottom edges are cut to the page. The cut rectangle is
                // part of the key, so it has to be worked out the same way on every paint.
                const QRect tile = QRect(column * kTileSize, row * kTileSize, kTileSize, kTileSize).intersected(QRect(QPoint(0, 0), pixels));
                const PdfRenderKey key{source_.get(), pageIndex, pixels, tile};
                if (const QImage* piece = cache_->find(key)) {
                    painter.drawImage(QRectF(pageRect.topLeft() + QPointF(tile.topLeft()) / ratio, QSizeF(tile.size()) / ratio), *piece);
                } else {
                    wanted.push_back(key);
                }
            }
        }
    }
    const PdfViewerPage& page = source_->page(pageIndex);
    if (pagePainter_) {
        // Whatever pen, clip or transform the page painter sets must not carry over to the
        // selection or to the next page.
        painter.save();
        pagePainter_(painter, page, pageRect);
        painter.restore();
    }
    for (const PdfSelectedText& part : shownSelection_) {
        if (part.pageIndex != pageIndex) {
            continue;
        }
        for (const PdfMarkRect& rect : part.rects) {
            // Selection rectangles are in PDF coordinates: they are first converted to the page's
            // size in the view, then moved to where the page lies.
            painter.fillRect(page.pdfRectToView(rect, pageRect.size()).translated(pageRect.topLeft()), kSelectionColor);
        }
    }
}

void PdfPageView::scheduleRenders(const std::vector<PdfRenderKey>& wanted, const std::vector<PdfRenderKey>& ahead)
{
    const auto listed = [](const std::vector<PdfRenderKey>& keys, const PdfRenderKey& key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // Pieces no longer on screen or next to it are not worth QtPdf's lock.
    std::erase_if(pendingRenders_, [&](const auto& item) {
        if (listed(wanted, item.first) || listed(ahead, item.first)) {
            return false;
        }
        *item.second.cancelled = true;
        return true;
    });
    for (const PdfRenderKey& key : wanted) {
        startRender(key, false);
    }
    // QtPdf lets one render in at a time, taken in no set order: a neighbour started now could
    // keep the page on screen waiting. They start once the pages on screen are drawn.
    if (!onScreenRendersPending()) {
        for (const PdfRenderKey& key : ahead) {
            startRender(key, true);
        }
    }
}

// Starts at most one render per key; a key that is pending or cached needs nothing more, so the
// same list can be passed on every paint.
void PdfPageView::startRender(const PdfRenderKey& key, bool ahead)
{
    if (const auto pending = pendingRenders_.find(key); pending != pendingRenders_.end()) {
        // A neighbour that scrolls onto the screen while pending turns into an on-screen render
        // without a second start. From then on it holds back further neighbours and counts towards
        // rendersSettled.
        pending->second.ahead = pending->second.ahead && ahead;
        return;
    }
    if (cache_->find(key) != nullptr) {
        return;
    }
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    pendingRenders_.emplace(key, PendingRender{cancelled, ahead});
    // The worker holds its own share of the source, so the source stays alive until the render
    // ends even if the view has let go of it.
    QFuture<QImage> future = QtConcurrent::run(&PdfViewSource::workPool(), [source = source_, key, cancelled] {
        return *cancelled ? QImage() : source->render(key.pageIndex, key.pageSize, key.tile);
    });
    whenFinished(future, this, [this, key, cancelled](QImage image) {
        if (!*cancelled) {
            renderFinished(key, std::move(image));
        }
    });
}

bool PdfPageView::onScreenRendersPending() const
{
    return std::any_of(pendingRenders_.begin(), pendingRenders_.end(), [](const auto& item) { return !item.second.ahead; });
}

void PdfPageView::renderFinished(const PdfRenderKey& key, QImage image)
{
    const auto pending = pendingRenders_.find(key);
    // Read before the entry is erased, since the mark goes with it.
    const bool onScreen = pending != pendingRenders_.end() && !pending->second.ahead;
    if (pending != pendingRenders_.end()) {
        pendingRenders_.erase(pending);
    }
    if (!image.isNull()) {
        cache_->insert(key, std::move(image));
    }
    // The repaint shows the image and also runs scheduleRenders again, which is how the neighbours
    // get started once nothing on screen is pending.
    viewport()->update();
    // Renders done ahead never emit the signal; only the last pending on-screen one does.
    if (onScreen && !onScreenRendersPending()) {
        emit rendersSettled();
    }
}

// Asks for each page's boxes once: the flag is set before the work starts, so repeated paints add
// no further requests. The result is dropped here; isOnText asks the source for the boxes itself.
void PdfPageView::prefetchTextBoxes(int first, int last)
{
    for (int i = first; i <= last; ++i) {
        if (textBoxesRequested_[static_cast<std::size_t>(i)]) {
            continue;
        }
        textBoxesRequested_[static_cast<std::size_t>(i)] = true;
        (void)QtConcurrent::run([source = source_, i] { (void)source->textBoxes(i); });
    }
}

// ---- Overlays ----

void PdfPageView::updateOverlays()
{
    if (!overlayBuilder_ || !source_) {
        dropOverlays();
        return;
    }
    const double top = toDocument({0, 0}).y();
    const auto range = layout_.pagesIn(top, top + viewSize().height() / zoom_);
    // Widgets of pages that left the screen are removed, so a page scrolled out and back in gets
    // new ones from the builder.
    std::erase_if(overlays_, [&](auto& item) {
        if (range && item.first >= range->first && item.first <= range->second) {
            return false;
        }
        for (const QPointer<QWidget>& widget : item.second) {
            if (widget) {
                // deleteLater waits for the event loop, so the widget is hidden first to vanish at
                // once.
                widget->hide();
                widget->deleteLater();
            }
        }
        return true;
    });
    if (!range) {
        return;
    }
    for (int i = range->first; i <= range->second; ++i) {
        const QRectF rect = pageRectInView(i);
        auto found = overlays_.find(i);
        if (found == overlays_.end()) {
            std::vector<QPointer<QWidget>> widgets;
            for (QWidget* widget : overlayBuilder_(viewport(), rect, source_->page(i))) {
                if (widget == nullptr) {
                    continue;
                }
                if (widget->parentWidget() != viewport()) {
                    widget->setParent(viewport());
                }
                // Shown unless the builder hid it on purpose.
                if (!(widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide))) {
                    // Qt leaves a child hidden when it is added to a parent that is already
                    // visible, so it has to be shown here.
                    widget->show();
                }
                widgets.emplace_back(widget);
            }
            // Stored even when the builder returned no widgets, so it is not asked again while the
            // page stays on screen.
            found = overlays_.emplace(i, std::move(widgets)).first;
        }
        // Worked out for kept pages as well as new ones, which is what makes overlays follow
        // scrolling and zooming. Widget geometry takes whole numbers, so 10.6 becomes 11; every
        // widget of a page gets the whole page rectangle.
        const QRect geometry(QPoint(static_cast<int>(std::lround(rect.left())), static_cast<int>(std::lround(rect.top()))),
                             QSize(static_cast<int>(std::lround(rect.width())), static_cast<int>(std::lround(rect.height()))));
        for (const QPointer<QWidget>& widget : found->second) {
            if (widget) {
                widget->setGeometry(geometry);
            }
        }
    }
}

void PdfPageView::dropOverlays()
{
    for (auto& [index, widgets] : overlays_) {
        for (const QPointer<QWidget>& widget : widgets) {
            if (widget) {
                widget->hide();
                widget->deleteLater();
            }
        }
    }
    overlays_.clear();
}

} // namespace app
