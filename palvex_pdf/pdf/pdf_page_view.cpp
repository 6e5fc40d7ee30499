#include "palvex_pdf/pdf/pdf_page_view.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/pdf/pdf_view_source.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QFuture>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QThreadPool>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr double kKeyStep = 40.0;
constexpr double kWheelStep = 20.0;
// How far (points) around a text run a press still starts a selection instead of panning.
constexpr double kTextPressTolerance = 2.0;
// A whole page this small stands in while the tiles of a large page render.
constexpr double kPreviewPixels = 1'000'000.0;
const QColor kSelectionColor(0x33, 0x88, 0xFF, 80);
const QColor kPageFrameColor(0, 0, 0, 40);
const QColor kDefaultBackground(0xE7, 0xEC, 0xF5);

QSize devicePixels(QSizeF size)
{
    return {std::max(1, static_cast<int>(std::ceil(size.width() - 1e-6))), std::max(1, static_cast<int>(std::ceil(size.height() - 1e-6)))};
}

bool boxHoldsPoint(const PdfMarkRect& box, QPointF point, double tolerance)
{
    return point.x() >= box.left - tolerance && point.x() <= box.right + tolerance && point.y() >= box.bottom - tolerance
        && point.y() <= box.top + tolerance;
}

} // namespace

PdfPageView::PdfPageView(QWidget* parent)
    : QAbstractScrollArea(parent), cache_(&PdfPageRenderCache::shared()), background_(kDefaultBackground)
{
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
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
    closeDocument();
    sourceName_ = std::move(sourceName);
    loadFailed_ = false;
    (void)load(std::move(opener), ++openGeneration_);
}

QCoro::Task<> PdfPageView::load(std::function<std::shared_ptr<PdfViewSource>()> opener, int generation)
{
    const QPointer<PdfPageView> self(this);
    std::shared_ptr<PdfViewSource> source;
    try {
        source = co_await runInBackground(std::move(opener));
    } catch (const std::exception&) {
        source.reset();
    }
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
    const double fitWidth = view.width() / layout_.documentSize().width();
    zoom_ = std::clamp(initialZoom_.value_or(fitWidth), minimumZoom(), kMaximumZoom);
    scroll_ = clampScroll(scrollForAnchor(0, PdfPageAnchor::topLeft));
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
    return std::min(layout_.fitScale(currentPage_.value_or(1) - 1, viewSize()), kMaximumZoom);
}

void PdfPageView::setZoom(double zoom)
{
    setZoomAbout(zoom, QPointF(viewSize().width() / 2, viewSize().height() / 2));
}

void PdfPageView::setZoomAbout(double zoom, QPointF viewportPoint)
{
    if (!source_ || !std::isfinite(zoom)) {
        return;
    }
    applyZoom(zoom, viewportPoint);
}

void PdfPageView::applyZoom(double zoom, QPointF viewportAnchor)
{
    const double clamped = std::clamp(zoom, minimumZoom(), kMaximumZoom);
    const QPointF anchor = toDocument(viewportAnchor);
    const bool changed = clamped != zoom_;
    zoom_ = clamped;
    const QPointF scroll = clampScroll(anchor * zoom_ - viewportAnchor);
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

void PdfPageView::transformUpdated()
{
    updateCurrentPage();
    updateOverlays();
    viewport()->update();
    emit transformChanged();
}

void PdfPageView::syncScrollBars()
{
    syncingScrollBars_ = true;
    const QSizeF content = layout_.documentSize() * zoom_;
    const QSizeF view = viewSize();
    const auto sync = [](QScrollBar* bar, double contentLength, double viewLength, double value) {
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
    const QRectF shown = source_->page(pageIndex).toDisplayedRect(rect).translated(layout_.pageRect(pageIndex).topLeft());
    const QRectF inView(toViewport(shown.topLeft()), shown.size() * zoom_);
    if (QRectF(QPointF(0, 0), viewSize()).contains(inView)) {
        co_return;
    }
    co_await animateScrollTo(shown.center() * zoom_ - QPointF(viewSize().width() / 2, viewSize().height() / 2), duration);
}

QCoro::Task<> PdfPageView::animateScrollTo(QPointF target, std::chrono::milliseconds duration)
{
    if (scrollAnimation_) {
        scrollAnimation_->stop();
    }
    if (!animationsEnabled_ || duration.count() <= 0) {
        setScroll(target);
        co_return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(scroll_);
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
    connect(animation, &QObject::destroyed, [stopped] { stopped->complete(true); });
    co_await *stopped;
}

QRectF PdfPageView::pageRectInView(int pageIndex) const
{
    if (!source_ || pageIndex < 0 || pageIndex >= layout_.pageCount()) {
        return {};
    }
    // Snapped to device pixels, so page images are drawn without resampling.
    const double ratio = viewport()->devicePixelRatioF();
    const QRectF page = layout_.pageRect(pageIndex);
    const QPointF topLeft = toViewport(page.topLeft());
    const QSize pixels = devicePixels(page.size() * zoom_ * ratio);
    return {QPointF(std::round(topLeft.x() * ratio) / ratio, std::round(topLeft.y() * ratio) / ratio),
            QSizeF(pixels.width() / ratio, pixels.height() / ratio)};
}

// ---- Taps, text and selection ----

std::optional<PdfTextPoint> PdfPageView::textPointAt(QPointF viewportPoint, bool nearest) const
{
    if (!source_) {
        return std::nullopt;
    }
    const QPointF document = toDocument(viewportPoint);
    std::optional<int> index = layout_.pageAt(document);
    if (!index && nearest) {
        // Between pages or beside them: the page closest above or below.
        const auto range = layout_.pagesIn(document.y() - layout_.documentSize().height(), document.y());
        int candidate = range ? range->second : 0;
        if (candidate + 1 < layout_.pageCount()
            && layout_.pageRect(candidate + 1).top() - document.y() < document.y() - layout_.pageRect(candidate).bottom()) {
            ++candidate;
        }
        index = candidate;
    }
    if (!index) {
        return std::nullopt;
    }
    const QRectF rect = pageRectInView(*index);
    const QPointF inside(std::clamp(viewportPoint.x(), rect.left(), rect.right()), std::clamp(viewportPoint.y(), rect.top(), rect.bottom()));
    return PdfTextPoint{*index, source_->page(*index).viewToPdf(inside - rect.topLeft(), rect.size())};
}

bool PdfPageView::isOnText(const PdfTextPoint& point, double tolerance, bool readIfUnknown) const
{
    const std::vector<PdfMarkRect> boxes = readIfUnknown ? source_->textBoxes(point.pageIndex)
                                                         : source_->knownTextBoxes(point.pageIndex).value_or(std::vector<PdfMarkRect>{});
    return std::any_of(boxes.begin(), boxes.end(), [&](const PdfMarkRect& box) { return boxHoldsPoint(box, point.point, tolerance); });
}

std::optional<PdfPageTap> PdfPageView::tapAt(QPointF viewportPoint) const
{
    if (!source_ || !layout_.pageAt(toDocument(viewportPoint))) {
        return std::nullopt;
    }
    const auto point = textPointAt(viewportPoint, false);
    const PdfViewerPage& p = source_->page(point->pageIndex);
    return PdfPageTap{point->pageIndex, point->point.x(), point->point.y(), p.unrotatedWidth(), p.unrotatedHeight(), isOnText(*point, 0, true)};
}

void PdfPageView::selectText(PdfTextPoint from, PdfTextPoint to)
{
    if (!source_ || !selectionEnabled_) {
        return;
    }
    selectionAnchor_ = from;
    selectionFocus_ = to;
    refreshSelection();
}

void PdfPageView::clearSelection()
{
    const bool had = selectionAnchor_.has_value() || !shownSelection_.empty();
    selectionAnchor_.reset();
    selectionFocus_.reset();
    shownSelection_.clear();
    ++selectionGeneration_;
    if (had) {
        viewport()->update();
        emit selectionChanged();
    }
}

void PdfPageView::refreshSelection()
{
    if (!source_ || !hasTextSelection()) {
        return;
    }
    if (selectionRunning_) {
        selectionStale_ = true;
        return;
    }
    selectionRunning_ = true;
    QFuture<std::vector<PdfSelectedText>> future = QtConcurrent::run(
        &PdfViewSource::workPool(), [source = source_, from = *selectionAnchor_, to = *selectionFocus_] { return selectTextBetween(*source, from, to); });
    whenFinished(future, this, [this, generation = selectionGeneration_](std::vector<PdfSelectedText> parts) {
        selectionRunning_ = false;
        if (generation == selectionGeneration_ && hasTextSelection()) {
            shownSelection_ = std::move(parts);
            viewport()->update();
            emit selectionChanged();
        }
        if (std::exchange(selectionStale_, false)) {
            refreshSelection();
        }
    });
}

QCoro::Task<std::vector<PdfSelectedText>> PdfPageView::selection() const
{
    if (!source_ || !hasTextSelection()) {
        co_return std::vector<PdfSelectedText>{};
    }
    // Worked out from copies: nothing of the view is touched after the wait.
    QFuture<std::vector<PdfSelectedText>> future = QtConcurrent::run(
        &PdfViewSource::workPool(), [source = source_, from = *selectionAnchor_, to = *selectionFocus_] { return selectTextBetween(*source, from, to); });
    co_return co_await future;
}

void PdfPageView::copySelection()
{
    if (!allowsCopying() || !hasTextSelection() || shownSelection_.empty()) {
        return;
    }
    QStringList texts;
    for (const PdfSelectedText& part : shownSelection_) {
        texts.append(part.text);
    }
    QGuiApplication::clipboard()->setText(texts.join(QLatin1Char('\n')));
}

void PdfPageView::mousePressEvent(QMouseEvent* event)
{
    if (!source_) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    if (scrollAnimation_) {
        scrollAnimation_->stop();
    }
    const QPointF position = event->position();
    if (event->button() == Qt::MiddleButton) {
        drag_ = Drag::panning;
        lastDragPosition_ = position;
        viewport()->setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        drag_ = Drag::none;
        return;
    }
    drag_ = Drag::pending;
    pressPosition_ = position;
    lastDragPosition_ = position;
    pressTime_ = static_cast<qint64>(event->timestamp());
    pressWasDoubleClick_ = false;
    const auto point = textPointAt(position, false);
    pressOnText_ = selectionEnabled_ && point && isOnText(*point, kTextPressTolerance, true);
}

void PdfPageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
    pressWasDoubleClick_ = true;
}

void PdfPageView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF position = event->position();
    if (drag_ == Drag::none) {
        if (source_) {
            const auto point = textPointAt(position, false);
            viewport()->setCursor(selectionEnabled_ && point && isOnText(*point, 0, false) ? Qt::IBeamCursor : Qt::ArrowCursor);
        }
        return;
    }
    if (drag_ == Drag::pending) {
        if ((position - pressPosition_).manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        if (pressOnText_) {
            drag_ = Drag::selecting;
            selectionAnchor_ = textPointAt(pressPosition_, true);
            ++selectionGeneration_;
        } else {
            drag_ = Drag::panning;
            viewport()->setCursor(Qt::ClosedHandCursor);
        }
    }
    if (drag_ == Drag::panning) {
        setScroll(scroll_ - (position - lastDragPosition_));
        lastDragPosition_ = position;
        return;
    }
    const auto focus = textPointAt(position, true);
    if (focus != selectionFocus_) {
        selectionFocus_ = focus;
        refreshSelection();
    }
}

void PdfPageView::mouseReleaseEvent(QMouseEvent* event)
{
    const Drag ended = std::exchange(drag_, Drag::none);
    viewport()->setCursor(Qt::ArrowCursor);
    if (ended != Drag::pending || event->button() != Qt::LeftButton || pressWasDoubleClick_) {
        return;
    }
    // A simple tap: not the second click of a double click, not a long press.
    const qint64 held = static_cast<qint64>(event->timestamp()) - pressTime_;
    if (held >= QGuiApplication::styleHints()->mousePressAndHoldInterval()) {
        return;
    }
    const auto tap = tapAt(event->position());
    const bool consumed = tap && tapHandler_ && tapHandler_(*tap);
    if (!consumed) {
        clearSelection();
    }
}

void PdfPageView::wheelEvent(QWheelEvent* event)
{
    if (!source_) {
        return;
    }
    if (scrollAnimation_) {
        scrollAnimation_->stop();
    }
    if (event->modifiers() & Qt::ControlModifier) {
        setZoomAbout(zoom_ * std::pow(1.0015, event->angleDelta().y()), event->position());
        return;
    }
    QPointF delta = event->pixelDelta();
    if (delta.isNull()) {
        delta = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() * kWheelStep;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        delta = QPointF(delta.y(), delta.x());
    }
    setScroll(scroll_ - delta);
}

void PdfPageView::keyPressEvent(QKeyEvent* event)
{
    if ((keysSuspended_ && keysSuspended_()) || !source_) {
        event->ignore();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    const double page = viewSize().height() * 0.9;
    QPointF delta;
    switch (event->key()) {
    case Qt::Key_Up:
        delta = {0, -kKeyStep};
        break;
    case Qt::Key_Down:
        delta = {0, kKeyStep};
        break;
    case Qt::Key_Left:
        delta = {-kKeyStep, 0};
        break;
    case Qt::Key_Right:
        delta = {kKeyStep, 0};
        break;
    case Qt::Key_PageUp:
        delta = {0, -page};
        break;
    case Qt::Key_PageDown:
        delta = {0, page};
        break;
    case Qt::Key_Space:
        delta = {0, (event->modifiers() & Qt::ShiftModifier) ? -page : page};
        break;
    case Qt::Key_Home:
        setScroll({scroll_.x(), 0});
        return;
    case Qt::Key_End:
        setScroll({scroll_.x(), layout_.documentSize().height() * zoom_});
        return;
    default:
        event->ignore();
        return;
    }
    setScroll(scroll_ + delta);
}

// ---- Painting and rendering ----

void PdfPageView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), background_);
    if (!source_) {
        return;
    }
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
    for (const int i : {range->first - 1, range->second + 1}) {
        if (i >= 0 && i < layout_.pageCount()) {
            const QSize pixels = devicePixels(layout_.pageRect(i).size() * zoom_ * ratio);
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
    const QSize pixels = devicePixels(pageRect.size() * ratio);
    painter.setPen(kPageFrameColor);
    painter.drawRect(pageRect.adjusted(-1, -1, 0, 0));
    const PdfRenderKey whole{source_.get(), pageIndex, pixels, {}};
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
        const double shrink = std::sqrt(kPreviewPixels / (static_cast<double>(pixels.width()) * pixels.height()));
        wanted.push_back({source_.get(), pageIndex, devicePixels(QSizeF(pixels) * shrink), {}});
        const QRectF shown = pageRect.intersected(QRectF(QPointF(0, 0), viewSize()));
        const QRectF inPixels((shown.topLeft() - pageRect.topLeft()) * ratio, shown.size() * ratio);
        const int firstColumn = static_cast<int>(inPixels.left()) / kTileSize;
        const int lastColumn = std::min(static_cast<int>(inPixels.right()) / kTileSize, (pixels.width() - 1) / kTileSize);
        const int firstRow = static_cast<int>(inPixels.top()) / kTileSize;
        const int lastRow = std::min(static_cast<int>(inPixels.bottom()) / kTileSize, (pixels.height() - 1) / kTileSize);
        for (int row = firstRow; row <= lastRow; ++row) {
            for (int column = firstColumn; column <= lastColumn; ++column) {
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
        painter.save();
        pagePainter_(painter, page, pageRect);
        painter.restore();
    }
    for (const PdfSelectedText& part : shownSelection_) {
        if (part.pageIndex != pageIndex) {
            continue;
        }
        for (const PdfMarkRect& rect : part.rects) {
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

void PdfPageView::startRender(const PdfRenderKey& key, bool ahead)
{
    if (const auto pending = pendingRenders_.find(key); pending != pendingRenders_.end()) {
        pending->second.ahead = pending->second.ahead && ahead;
        return;
    }
    if (cache_->find(key) != nullptr) {
        return;
    }
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    pendingRenders_.emplace(key, PendingRender{cancelled, ahead});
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
    const bool onScreen = pending != pendingRenders_.end() && !pending->second.ahead;
    if (pending != pendingRenders_.end()) {
        pendingRenders_.erase(pending);
    }
    if (!image.isNull()) {
        cache_->insert(key, std::move(image));
    }
    viewport()->update();
    if (onScreen && !onScreenRendersPending()) {
        emit rendersSettled();
    }
}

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
    std::erase_if(overlays_, [&](auto& item) {
        if (range && item.first >= range->first && item.first <= range->second) {
            return false;
        }
        for (const QPointer<QWidget>& widget : item.second) {
            if (widget) {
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
                    widget->show();
                }
                widgets.emplace_back(widget);
            }
            found = overlays_.emplace(i, std::move(widgets)).first;
        }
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
