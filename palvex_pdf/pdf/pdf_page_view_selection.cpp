// The page view's taps and text: what lies under a point, and the text selection.
#include "palvex_pdf/pdf/pdf_page_view.h"

#include "palvex_pdf/pdf/pdf_view_source.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace app {

namespace {

// Boxes are in PDF coordinates, where y grows upwards and top is larger than bottom. The tolerance
// widens the box on all four sides, edges included: with a left edge at 100 and a tolerance of 2,
// x = 98 still counts.
bool boxHoldsPoint(const PdfMarkRect& box, QPointF point, double tolerance)
{
    return point.x() >= box.left - tolerance && point.x() <= box.right + tolerance && point.y() >= box.bottom - tolerance
        && point.y() <= box.top + tolerance;
}

} // namespace

// Gives the page and the PDF point under a viewport point. Without `nearest`, a point off every
// page gives none; with it, the point is moved onto the closest page.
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
        // The slice reaches from a full document height above the point down to the point, so its
        // last page is the lowest one that begins above it. With no page in the slice, the first
        // page is the candidate.
        int candidate = range ? range->second : 0;
        // With one page ending at 500 and the next starting at 520, y = 515 is 5 from the next and
        // 15 from the last, so the next wins; y = 508 stays with the upper page, as does an equal
        // distance.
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
    // A point outside the page is pulled to its edge: with the left edge at 40, x = 25 becomes 40.
    // A drag past the margin therefore still ends on the page.
    const QPointF inside(std::clamp(viewportPoint.x(), rect.left(), rect.right()), std::clamp(viewportPoint.y(), rect.top(), rect.bottom()));
    return PdfTextPoint{*index, source_->page(*index).viewToPdf(inside - rect.topLeft(), rect.size())};
}

// Needs source_ to be set; callers check it first. With `readIfUnknown` the source may have to
// read the boxes during this call; without it, a page whose boxes are not known yet counts as
// having no text.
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
    // The check above found a page under this same point, so the result holds a value and can be
    // used without another test.
    const auto point = textPointAt(viewportPoint, false);
    const PdfViewerPage& p = source_->page(point->pageIndex);
    return PdfPageTap{point->pageIndex, point->point.x(), point->point.y(), p.unrotatedWidth(), p.unrotatedHeight(), isOnText(*point, 0, true)};
}

void PdfPageView::selectText(PdfTextPoint from, PdfTextPoint to)
{
    if (!source_ || !selectionEnabled_) {
        return;
    }
    // Only the ends change here; the highlighted parts follow when the background work finishes.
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
    // A selection still being worked out carries the old number, so its late result is ignored and
    // cannot bring the cleared highlight back.
    ++selectionGeneration_;
    if (had) {
        viewport()->update();
        emit selectionChanged();
    }
}

// Runs one computation at a time. If a drag moves the end through B, C and D while B is worked
// out, C and D only mark the result stale, and a single further run covers D.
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
        // A result for ends that have since moved is still shown, as long as the selection was not
        // cleared; the highlight then keeps up with a drag instead of waiting for it to stop.
        if (generation == selectionGeneration_ && hasTextSelection()) {
            shownSelection_ = std::move(parts);
            viewport()->update();
            emit selectionChanged();
        }
        // The mark is cleared before the new run starts, so changes made during that run can set
        // it again.
        if (std::exchange(selectionStale_, false)) {
            refreshSelection();
        }
    });
}

// Computes the text afresh from the current ends instead of returning the shown parts, which may
// lag behind them.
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

// Copies the parts shown as highlighted, joined by line breaks, so nothing is copied before the
// first result has arrived.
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

} // namespace app
