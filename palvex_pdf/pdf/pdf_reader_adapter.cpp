/*
 * Stands between a reader tab and its page view, turning the view's signals into stored state and
 * a queued `changed` signal. Building a viewer attaches it and lets go of the previous one,
 * together with its searcher. When the view reports ready, a new searcher is made, zoom and page
 * are set, and the last query runs again. The view is held weakly, since it belongs to the caller,
 * so methods test it before use and answer with nothing when it is gone or not ready.
 */
#include "palvex_pdf/pdf/pdf_reader_adapter.h"

#include "palvex_pdf/pdf/pdf_text_searcher.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// Keeps the order and drops rectangles without area, which would mark nothing on the page.
std::vector<PdfMarkRect> withArea(const std::vector<PdfMarkRect>& rects)
{
    std::vector<PdfMarkRect> kept;
    std::copy_if(rects.begin(), rects.end(), std::back_inserter(kept), [](const PdfMarkRect& r) { return r.hasArea(); });
    return kept;
}

} // namespace

PdfReaderAdapter::PdfReaderAdapter(Options options, QObject* parent) : QObject(parent), options_(options) {}

PdfReaderAdapter::~PdfReaderAdapter()
{
    dispose();
}

PdfPageView* PdfReaderAdapter::viewer(const QString& path, PdfPageTapHandler onPageTap, PdfPageOverlayBuilder pageOverlays,
                                      std::function<bool()> suspendKeys, QWidget* parent)
{
    auto* view = new PdfPageView(parent);
    // The desktop reader opens at 200 % whatever fit the viewer would offer; starting there spares
    // a render at another scale.
    view->setInitialZoom(kDesktopInitialZoom);
    view->setTextSelectionEnabled(true);
    view->setPageTapHandler(std::move(onPageTap));
    view->setPageOverlayBuilder(std::move(pageOverlays));
    view->setKeySuspension(std::move(suspendKeys));
    // After dispose the caller still gets a working view, but its signals no longer reach the
    // adapter.
    if (!disposed_) {
        // Attached before the file is opened, so no signal sent while opening is missed.
        attach(view);
    }
    view->openFile(path);
    return view;
}

void PdfReaderAdapter::attach(PdfPageView* view)
{
    // The old view is let go first, so two views never feed the same state.
    detach();
    view_ = view;
    connections_ = {
        connect(view, &PdfPageView::documentLoadFinished, this,
                [this](bool succeeded) {
                    if (!succeeded) {
                        // Only failure is recorded here; a successful load takes effect through
                        // `ready`.
                        loadFailed_ = true;
                        notifyLater();
                    }
                }),
        connect(view, &PdfPageView::ready, this, &PdfReaderAdapter::onViewerReady),
        connect(view, &PdfPageView::currentPageChanged, this,
                [this](int pageNumber) {
                    // A page number of 0 or less from the view means none.
                    pageNumber_ = pageNumber > 0 ? std::optional(pageNumber) : std::nullopt;
                    notifyLater();
                }),
        connect(view, &PdfPageView::transformChanged, this, &PdfReaderAdapter::onViewerTransformChanged),
        connect(view, &PdfPageView::selectionChanged, this, &PdfReaderAdapter::notifyLater),
    };
    // The view may outlive the adapter, so the painter holds it weakly. It looks up the searcher
    // at each paint, because the searcher is made only once the view is ready.
    view->setPagePainter([self = QPointer(this)](QPainter& painter, const PdfViewerPage& page, const QRectF& pageRect) {
        if (self && self->searcher_) {
            self->searcher_->paintPage(painter, page, pageRect);
        }
    });
}

void PdfReaderAdapter::detach()
{
    for (const QMetaObject::Connection& connection : connections_) {
        disconnect(connection);
    }
    connections_.clear();
    if (view_) {
        // The painter is taken off the view, so a view that lives on no longer draws this
        // adapter's matches.
        view_->setPagePainter({});
    }
    searcher_.reset();
}

void PdfReaderAdapter::dispose()
{
    if (disposed_) {
        return;
    }
    // Set first, because notifications already queued test it when they run and then stay silent.
    disposed_ = true;
    detach();
    disconnect(this, &PdfReaderAdapter::changed, nullptr, nullptr);
}

// The call is bound to this object, so Qt drops it if the adapter is destroyed before it runs.
// Calls are not merged: three changes in a row emit `changed` three times.
void PdfReaderAdapter::notifyLater()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!disposed_) {
                emit changed();
            }
        },
        Qt::QueuedConnection);
}

bool PdfReaderAdapter::controllerReady() const
{
    return view_ && view_->isReady();
}

std::optional<double> PdfReaderAdapter::zoomPercent() const
{
    if (disposed_ || loadFailed_ || !pageCount_ || !controllerReady()) {
        return std::nullopt;
    }
    const double scale = view_->zoom();
    if (!std::isfinite(scale) || scale <= 0) {
        return std::nullopt;
    }
    return scale * 100;
}

std::optional<int> PdfReaderAdapter::wholePercent() const
{
    const auto percent = zoomPercent();
    // Rounds to the nearest whole: a scale of 1.256 is 125.6 percent and gives 126.
    return percent ? std::optional(static_cast<int>(std::lround(*percent))) : std::nullopt;
}

void PdfReaderAdapter::onViewerTransformChanged()
{
    // Scrolling at one zoom changes nothing the reader shows; page changes notify on their own.
    const auto percent = wholePercent();
    // Going from 150.1 to 150.2 percent stays at 150 and notifies nobody.
    if (percent != lastZoomPercent_) {
        lastZoomPercent_ = percent;
        notifyLater();
    }
}

void PdfReaderAdapter::onViewerReady()
{
    // The old searcher is destroyed before its successor is built, so the two never work on the
    // view side by side.
    searcher_.reset();
    searcher_ = std::make_unique<PdfTextSearcher>(view_, options_.timers ? *options_.timers : TimerSource::system());
    connect(searcher_.get(), &PdfTextSearcher::changed, this, &PdfReaderAdapter::notifyLater);
    loadFailed_ = false;
    // Has to be set before the view is restored, as restorePreviousView limits the page number by
    // it.
    pageCount_ = view_->pageCount();
    pageNumber_ = view_->currentPageNumber();
    if (options_.restoreView) {
        (void)restorePreviousView(*options_.restoreView);
    } else {
        (void)ensureDesktopInitialZoom();
    }
    // Taken after the zoom was set above, so later transform signals at the same whole percent do
    // not notify again.
    lastZoomPercent_ = wholePercent();
    // The query is kept apart from the searcher, so a search survives a reload and one typed
    // before the view was ready starts now.
    if (!query_.isEmpty()) {
        searcher_->startTextSearch(query_);
    }
    notifyLater();
}

QCoro::Task<> PdfReaderAdapter::ensureDesktopInitialZoom()
{
    // Usually nothing is left to do, as viewer() already asked for this zoom; the tolerance
    // ignores floating-point noise.
    if (disposed_ || !controllerReady() || std::abs(view_->zoom() - kDesktopInitialZoom) < 0.001) {
        co_return;
    }
    view_->setZoom(kDesktopInitialZoom);
    // Setting the zoom emits signals, and a listener may have disposed of the adapter or the view
    // meanwhile, so both are checked again.
    if (!disposed_ && controllerReady()) {
        co_await view_->goToPage(view_->currentPageNumber().value_or(1), PdfPageAnchor::topLeft, std::chrono::milliseconds(0));
    }
}

QCoro::Task<> PdfReaderAdapter::restorePreviousView(PdfReaderViewState state)
{
    if (disposed_ || !controllerReady()) {
        co_return;
    }
    view_->setZoom(std::clamp(state.zoom, view_->minimumZoom(), PdfPageView::kMaximumZoom));
    if (disposed_ || !controllerReady()) {
        co_return;
    }
    // The reloaded document may be shorter: a saved page 12 in a document of 8 pages becomes page
    // 8.
    const int page = std::clamp(state.pageNumber, 1, pageCount_.value_or(1));
    co_await view_->goToPage(page, options_.fitPageOnRestore ? PdfPageAnchor::all : PdfPageAnchor::topLeft, std::chrono::milliseconds(0));
}

QCoro::Task<> PdfReaderAdapter::zoomIn()
{
    return zoomByPercentagePoints(10);
}

QCoro::Task<> PdfReaderAdapter::zoomOut()
{
    return zoomByPercentagePoints(-10);
}

// Counts from the whole percent the reader shows, not the exact scale: at 147.6 percent, shown as
// 148, one step in leads to 158.
QCoro::Task<> PdfReaderAdapter::zoomByPercentagePoints(int delta)
{
    const auto percent = wholePercent();
    if (!percent) {
        co_return;
    }
    const double target = std::clamp((*percent + delta) / 100.0, view_->minimumZoom(), PdfPageView::kMaximumZoom);
    // At a zoom limit the clamped target equals the current zoom, and the view is left alone.
    if (std::abs(target - view_->zoom()) >= 0.0001) {
        view_->setZoom(target);
    }
}

std::optional<PdfReaderViewState> PdfReaderAdapter::viewState() const
{
    if (!pageCount_ || loadFailed_ || !controllerReady() || !view_->currentPageNumber()) {
        return std::nullopt;
    }
    const double scale = view_->zoom();
    if (!std::isfinite(scale) || scale <= 0) {
        return std::nullopt;
    }
    return PdfReaderViewState{*view_->currentPageNumber(), scale};
}

QCoro::Task<> PdfReaderAdapter::goToPage(int pageNumber)
{
    if (!pageCount_ || loadFailed_ || pageNumber < 1 || pageNumber > *pageCount_ || !view_) {
        co_return;
    }
    co_await view_->goToPage(pageNumber, PdfPageAnchor::topLeft, kGoToPageDuration);
}

std::optional<QSizeF> PdfReaderAdapter::currentPageSize() const
{
    if (!pageCount_ || loadFailed_ || !pageNumber_ || !view_) {
        return std::nullopt;
    }
    const auto page = view_->page(*pageNumber_);
    return page ? std::optional(page->size()) : std::nullopt;
}

void PdfReaderAdapter::search(const QString& text)
{
    // Stored even without a searcher; onViewerReady starts the search later.
    query_ = text.trimmed();
    if (searcher_) {
        if (query_.isEmpty()) {
            searcher_->resetTextSearch();
        } else {
            searcher_->startTextSearch(query_);
        }
    }
    notifyLater();
}

bool PdfReaderAdapter::isSearching() const
{
    return searcher_ && searcher_->isSearching();
}

bool PdfReaderAdapter::isSearchStarting() const
{
    return searcher_ && searcher_->isStarting();
}

int PdfReaderAdapter::matchCount() const
{
    return searcher_ ? searcher_->matchCount() : 0;
}

std::optional<int> PdfReaderAdapter::currentMatchNumber() const
{
    if (!searcher_ || !searcher_->currentIndex()) {
        return std::nullopt;
    }
    return *searcher_->currentIndex() + 1;
}

QCoro::Task<> PdfReaderAdapter::nextMatch()
{
    if (!searcher_) {
        co_return;
    }
    const auto current = searcher_->currentIndex();
    // With no current match, the first is next. With 5 matches and index 4 current, next is 5,
    // which fails the test below, so the last match stays current.
    const int next = current ? *current + 1 : 0;
    if (next < searcher_->matchCount()) {
        co_await searcher_->goToMatch(next);
    }
}

QCoro::Task<> PdfReaderAdapter::previousMatch()
{
    if (!searcher_) {
        co_return;
    }
    const auto current = searcher_->currentIndex();
    // With no current match, this starts from the last one. Without any matches it gives -1, and
    // nothing happens.
    const int previous = current ? *current - 1 : searcher_->matchCount() - 1;
    if (previous >= 0) {
        co_await searcher_->goToMatch(previous);
    }
}

std::optional<PdfHighlightTarget> PdfReaderAdapter::currentHighlightTarget() const
{
    // The index is checked against the count before it is used to look up the match's page below.
    if (!searcher_ || !searcher_->currentIndex() || *searcher_->currentIndex() >= searcher_->matchCount()) {
        return std::nullopt;
    }
    const int index = *searcher_->currentIndex();
    const auto rects = searcher_->matchRects(index);
    if (!rects) {
        return std::nullopt;
    }
    std::vector<PdfMarkRect> kept = withArea(*rects);
    if (kept.empty()) {
        return std::nullopt;
    }
    return PdfHighlightTarget{searcher_->matches()[static_cast<std::size_t>(index)].pageIndex, std::move(kept)};
}

bool PdfReaderAdapter::hasSelectedText() const
{
    return pageCount_ && !loadFailed_ && view_ && view_->allowsCopying() && view_->hasTextSelection();
}

QCoro::Task<QString> PdfReaderAdapter::selectedText()
{
    // A document that withholds copying gives no text, whatever is shown selected.
    if (!hasSelectedText()) {
        co_return QString();
    }
    // After the wait only the returned parts are used, so it does not matter if the view or its
    // selection changed in the meantime.
    const std::vector<PdfSelectedText> parts = co_await view_->selection();
    QStringList texts;
    for (const PdfSelectedText& part : parts) {
        texts.append(part.text);
    }
    co_return texts.join(QLatin1Char('\n'));
}

QCoro::Task<std::vector<PdfHighlightTarget>> PdfReaderAdapter::selectedHighlightTargets()
{
    if (!hasSelectedText()) {
        co_return std::vector<PdfHighlightTarget>{};
    }
    const std::vector<PdfSelectedText> parts = co_await view_->selection();
    std::vector<PdfHighlightTarget> targets;
    for (const PdfSelectedText& part : parts) {
        std::vector<PdfMarkRect> kept = withArea(part.rects);
        // A page whose rectangles all lack area gives no target.
        if (!kept.empty()) {
            targets.push_back({part.pageIndex, std::move(kept)});
        }
    }
    co_return targets;
}

} // namespace app
