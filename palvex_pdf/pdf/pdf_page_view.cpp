/*
 * Opens a document on a background task and then shows it through one zoom factor and one scroll
 * offset, which map document units to viewport pixels. Wheel, key, scroll bar and animation
 * movements end in setScroll() or applyZoom(), which clamp the new position, bring the scroll bars
 * in line and then let transformUpdated() refresh the current page, overlays and painting. Opening
 * again closes the old document first, and a generation number discards loads that were overtaken.
 */
#include "palvex_pdf/pdf/pdf_page_view.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/pdf/pdf_view_source.h"

#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

const QColor kDefaultBackground(0xE7, 0xEC, 0xF5);

} // namespace

PdfPageView::PdfPageView(QWidget* parent)
    : QAbstractScrollArea(parent), cache_(&PdfPageRenderCache::shared()), background_(kDefaultBackground)
{
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves with no button held would not arrive, and the cursor could not
    // change over text.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    horizontalScrollBar()->setSingleStep(static_cast<int>(kWheelStep));
    verticalScrollBar()->setSingleStep(static_cast<int>(kWheelStep));
}

PdfPageView::~PdfPageView()
{
    closeDocument();
}

int PdfPageView::pageCount() const
{
    return source_ ? source_->pageCount() : 0;
}

std::optional<PdfViewerPage> PdfPageView::page(int pageNumber) const
{
    if (!source_ || pageNumber < 1 || pageNumber > source_->pageCount()) {
        return std::nullopt;
    }
    return source_->page(pageNumber - 1);
}

bool PdfPageView::allowsCopying() const
{
    return source_ && source_->allowsCopying();
}

void PdfPageView::setTextSelectionEnabled(bool enabled)
{
    selectionEnabled_ = enabled;
    if (!enabled) {
        clearSelection();
    }
}

void PdfPageView::setBackgroundColor(const QColor& color)
{
    background_ = color;
    viewport()->update();
}

void PdfPageView::setPageOverlayBuilder(PdfPageOverlayBuilder builder)
{
    // Overlays on show came from the old builder, so they go before it is replaced.
    dropOverlays();
    overlayBuilder_ = std::move(builder);
    updateOverlays();
}

void PdfPageView::setPagePainter(PdfPagePainter painter)
{
    pagePainter_ = std::move(painter);
    viewport()->update();
}

// ---- Opening ----

void PdfPageView::openFile(const QString& path)
{
    open([path] { return PdfViewSource::openFile(path); }, path);
}

void PdfPageView::openBytes(SecureBytes bytes, const QString& sourceName)
{
    // std::function needs a copyable callable; the bytes travel in a shared holder, moved out once.
    auto held = std::make_shared<SecureBytes>(std::move(bytes));
    open([held] { return PdfViewSource::openBytes(std::move(*held)); }, sourceName);
}

void PdfPageView::open(std::function<std::shared_ptr<PdfViewSource>()> opener, QString sourceName)
{
    // The old document goes at once, so the view is empty and pageCount() is 0 while the new one
    // loads.
    closeDocument();
    sourceName_ = std::move(sourceName);
    loadFailed_ = false;
    (void)load(std::move(opener), ++openGeneration_);
}

QCoro::Task<> PdfPageView::load(std::function<std::shared_ptr<PdfViewSource>()> opener, int generation)
{
    // The view may be deleted while the opener runs, so the coroutine watches it through a guarded
    // pointer.
    const QPointer<PdfPageView> self(this);
    std::shared_ptr<PdfViewSource> source;
    try {
        source = co_await runInBackground(std::move(opener));
    } catch (const std::exception&) {
        // An opener that throws is treated like one that returns no source.
        source.reset();
    }
    // `self` is tested first because the generation is a member of the view. If a second open
    // starts during the first, the generations are 1 and 2; the first then ends here without any
    // signal.
    if (!self || generation != openGeneration_) {
        co_return;
    }
    if (!source) {
        loadFailed_ = true;
        viewport()->update();
        emit documentLoadFinished(false);
        co_return;
    }
    becomeReady(std::move(source));
}

void PdfPageView::becomeReady(std::shared_ptr<PdfViewSource> source)
{
    source_ = std::move(source);
    std::vector<QSizeF> sizes;
    sizes.reserve(source_->pages().size());
    for (const PdfViewerPage& p : source_->pages()) {
        sizes.push_back(p.size());
    }
    layout_ = PdfPageLayout(sizes);
    textBoxesRequested_.assign(sizes.size(), false);
    const QSizeF view = viewSize();
    // A column 600 units wide in a view of 900 pixels opens at 1.5.
    const double fitWidth = view.width() / layout_.documentSize().width();
    // The layout must be set by now, since minimumZoom() reads it; the scroll position below in
    // turn needs the zoom.
    zoom_ = std::clamp(initialZoom_.value_or(fitWidth), minimumZoom(), kMaximumZoom);
    scroll_ = clampScroll(scrollForAnchor(0, PdfPageAnchor::topLeft));
    // Set without a signal: updateCurrentPage() emits only if a page other than the first turns
    // out to be the most visible.
    currentPage_ = 1;
    syncScrollBars();
    updateCurrentPage();
    updateOverlays();
    viewport()->update();
    emit documentLoadFinished(true);
    emit ready();
}

void PdfPageView::closeDocument()
{
    for (auto& [key, pending] : pendingRenders_) {
        *pending.cancelled = true;
    }
    pendingRenders_.clear();
    if (scrollAnimation_) {
        scrollAnimation_->stop();
    }
    dropOverlays();
    // Cached images are keyed by the source's address. They go before the source is released, or a
    // later document allocated at the same address could match them.
    if (source_) {
        cache_->removeSource(source_.get());
    }
    source_.reset();
    layout_ = PdfPageLayout();
    textBoxesRequested_.clear();
    currentPage_.reset();
    selectionAnchor_.reset();
    selectionFocus_.reset();
    shownSelection_.clear();
    // A selection still being worked out for the closed document carries an older number, so its
    // result is not shown.
    ++selectionGeneration_;
    viewport()->update();
}

// ---- Transform ----

QSizeF PdfPageView::viewSize() const
{
    return viewport()->size();
}

QPointF PdfPageView::toDocument(QPointF viewportPoint) const
{
    // The scroll offset is in viewport pixels, not document units. At zoom 2 and scroll (100, 50),
    // viewport point (20, 30) is document point (60, 40), and toViewport() leads back.
    return (viewportPoint + scroll_) / zoom_;
}

QPointF PdfPageView::toViewport(QPointF documentPoint) const
{
    return documentPoint * zoom_ - scroll_;
}

QPointF PdfPageView::clampScroll(QPointF scroll) const
{
    const QSizeF content = layout_.documentSize() * zoom_;
    const QSizeF view = viewSize();
    // A column smaller than the view is centred in it; a larger one never shows past its edges.
    const auto axis = [](double value, double contentLength, double viewLength) {
        // A negative offset does the centring: 600 pixels of content in a view of 1000 give -200,
        // which puts the content's edge at 200. Content of 1500 scrolls from 0 to 500.
        if (contentLength <= viewLength) {
            return -(viewLength - contentLength) / 2;
        }
        return std::clamp(value, 0.0, contentLength - viewLength);
    };
    return {axis(scroll.x(), content.width(), view.width()), axis(scroll.y(), content.height(), view.height())};
}

double PdfPageView::minimumZoom() const
{
    if (layout_.pageCount() == 0) {
        return 0.01;
    }
    // The cap keeps the lower limit from passing the upper one, which std::clamp requires of its
    // callers.
    return std::min(layout_.fitScale(currentPage_.value_or(1) - 1, viewSize()), kMaximumZoom);
}

void PdfPageView::setZoom(double zoom)
{
    setZoomAbout(zoom, QPointF(viewSize().width() / 2, viewSize().height() / 2));
}

void PdfPageView::setZoomAbout(double zoom, QPointF viewportPoint)
{
    // std::clamp would let a NaN through, and it would then spread into the scroll position.
    if (!source_ || !std::isfinite(zoom)) {
        return;
    }
    applyZoom(zoom, viewportPoint);
}

void PdfPageView::applyZoom(double zoom, QPointF viewportAnchor)
{
    const double clamped = std::clamp(zoom, minimumZoom(), kMaximumZoom);
    // Taken with the old zoom, before it changes. The document point under the anchor then stays
    // put: at zoom 1 and scroll 0, viewport position 100 is document position 100; zoom 2 puts it
    // at 200, so the scroll becomes 100.
    const QPointF anchor = toDocument(viewportAnchor);
    const bool changed = clamped != zoom_;
    zoom_ = clamped;
    const QPointF scroll = clampScroll(anchor * zoom_ - viewportAnchor);
    // The scroll can change even when the zoom does not, so both must be equal for the call to end
    // without a signal.
    if (!changed && scroll == scroll_) {
        return;
    }
    scroll_ = scroll;
    syncScrollBars();
    transformUpdated();
}

void PdfPageView::setScroll(QPointF scroll)
{
    const QPointF clamped = clampScroll(scroll);
    if (clamped == scroll_) {
        return;
    }
    scroll_ = clamped;
    syncScrollBars();
    transformUpdated();
}

// Callers set the zoom and scroll and sync the bars first; listeners to the signal then see a
// consistent state.
void PdfPageView::transformUpdated()
{
    updateCurrentPage();
    updateOverlays();
    viewport()->update();
    emit transformChanged();
}

void PdfPageView::syncScrollBars()
{
    // Changing a bar calls scrollContentsBy(). Unguarded, that would feed the bar's rounded
    // integer back into the fractional scroll position.
    syncingScrollBars_ = true;
    const QSizeF content = layout_.documentSize() * zoom_;
    const QSizeF view = viewSize();
    const auto sync = [](QScrollBar* bar, double contentLength, double viewLength, double value) {
        // Rounded up so the last fraction of a pixel stays reachable: content of 1000.4 in a view
        // of 600 gives a maximum of 401. A negative centring offset shows as 0.
        const int maximum = std::max(0, static_cast<int>(std::ceil(contentLength - viewLength)));
        bar->setRange(0, maximum);
        bar->setPageStep(std::max(1, static_cast<int>(viewLength)));
        bar->setValue(std::clamp(static_cast<int>(std::lround(value)), 0, maximum));
    };
    sync(horizontalScrollBar(), content.width(), view.width(), scroll_.x());
    sync(verticalScrollBar(), content.height(), view.height(), scroll_.y());
    syncingScrollBars_ = false;
}

void PdfPageView::scrollContentsBy(int, int)
{
    if (syncingScrollBars_ || !source_) {
        return;
    }
    // The bars' absolute values are read, so the deltas are not needed. An axis without a range
    // keeps its own offset, which may be a negative one that its bar cannot hold.
    setScroll(QPointF(horizontalScrollBar()->maximum() > 0 ? horizontalScrollBar()->value() : scroll_.x(),
                      verticalScrollBar()->maximum() > 0 ? verticalScrollBar()->value() : scroll_.y()));
}

void PdfPageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (!source_) {
        return;
    }
    // The top-left corner keeps its place; the zoom stays within the limits of the new size.
    if (zoom_ < minimumZoom()) {
        zoom_ = minimumZoom();
    }
    scroll_ = clampScroll(scroll_);
    syncScrollBars();
    // Called even if zoom and scroll are unchanged, since the new view size alone can change which
    // page is most visible.
    transformUpdated();
}

void PdfPageView::updateCurrentPage()
{
    std::optional<int> current;
    if (source_) {
        const QPointF topLeft = toDocument({0, 0});
        if (const auto index = layout_.mostVisiblePage(QRectF(topLeft, viewSize() / zoom_))) {
            current = *index + 1;
        }
    }
    if (current != currentPage_) {
        currentPage_ = current;
        emit currentPageChanged(current.value_or(0));
    }
}

// The result is not clamped; setScroll() and animateScrollTo() do that.
QPointF PdfPageView::scrollForAnchor(int pageIndex, PdfPageAnchor anchor) const
{
    const QRectF page = layout_.pageRect(pageIndex);
    if (anchor == PdfPageAnchor::all) {
        return page.center() * zoom_ - QPointF(viewSize().width() / 2, viewSize().height() / 2);
    }
    return QPointF(page.left() - PdfPageLayout::kMargin, page.top() - PdfPageLayout::kMargin) * zoom_;
}

QCoro::Task<> PdfPageView::goToPage(int pageNumber, PdfPageAnchor anchor, std::chrono::milliseconds duration)
{
    if (!source_ || pageNumber < 1 || pageNumber > source_->pageCount()) {
        co_return;
    }
    co_await animateScrollTo(scrollForAnchor(pageNumber - 1, anchor), duration);
}

QCoro::Task<> PdfPageView::ensureVisible(int pageIndex, const PdfMarkRect& rect, std::chrono::milliseconds duration)
{
    if (!source_ || pageIndex < 0 || pageIndex >= source_->pageCount()) {
        co_return;
    }
    // Goes from PDF points to the page as displayed, then to its place in the column; the next
    // line takes it on to the viewport.
    const QRectF shown = source_->page(pageIndex).toDisplayedRect(rect).translated(layout_.pageRect(pageIndex).topLeft());
    const QRectF inView(toViewport(shown.topLeft()), shown.size() * zoom_);
    if (QRectF(QPointF(0, 0), viewSize()).contains(inView)) {
        co_return;
    }
    co_await animateScrollTo(shown.center() * zoom_ - QPointF(viewSize().width() / 2, viewSize().height() / 2), duration);
}

void PdfPageView::reveal(const QRectF& viewportRect, double margin)
{
    const QSizeF view = viewSize();
    const auto axis = [margin](double start, double end, double length) {
        // With a view length of 500 and a margin of 10, a span from 480 to 520 moves by 30 and one
        // from 5 to 45 by -5. A span too long for the view aligns its start.
        if (end - start + 2 * margin > length || start < margin) {
            return start - margin;
        }
        return end > length - margin ? end - (length - margin) : 0.0;
    };
    const QPointF by(axis(viewportRect.left(), viewportRect.right(), view.width()),
                     axis(viewportRect.top(), viewportRect.bottom(), view.height()));
    // A rectangle already in view leaves a running animation alone.
    if (!by.isNull()) {
        if (scrollAnimation_) {
            scrollAnimation_->stop();
        }
        setScroll(scroll_ + by);
    }
}

QCoro::Task<> PdfPageView::animateScrollTo(QPointF target, std::chrono::milliseconds duration)
{
    // Only one animation drives the scroll. Stopping the earlier one also leads to its deletion,
    // which resumes whoever awaits it.
    if (scrollAnimation_) {
        scrollAnimation_->stop();
    }
    if (!animationsEnabled_ || duration.count() <= 0) {
        setScroll(target);
        co_return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(scroll_);
    // With an end past the edge, the view would reach the edge early and stand still for the rest
    // of the duration.
    animation->setEndValue(clampScroll(target));
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setScroll(value.toPointF()); });
    scrollAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // Stopped (finished, interrupted, or the view gone): the animation deletes itself. Its end is
    // heard directly: a queued call whose receiver is the dying animation is dropped with it, and
    // this scroll and whoever awaits it would never end.
    auto stopped = std::make_shared<Completer<bool>>();
    // Captures the shared completer and not the view: the animation is the view's child and may be
    // destroyed along with it.
    connect(animation, &QObject::destroyed, [stopped] { stopped->complete(true); });
    co_await *stopped;
}

} // namespace app
