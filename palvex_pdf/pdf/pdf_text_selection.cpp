#include "palvex_pdf/pdf/pdf_text_selection.h"

#include "palvex_pdf/pdf/pdf_view_source.h"

#include <QPdfDocument>
#include <QPdfSelection>
#include <QPolygonF>

#include <algorithm>
#include <optional>
#include <utility>

namespace app {

namespace {

PdfSelectedText partOf(const PdfViewerPage& page, const QPdfSelection& selection)
{
    PdfSelectedText part{page.pageIndex(), selection.text(), {}};
    for (const QPolygonF& polygon : selection.bounds()) {
        const PdfMarkRect rect = page.fromTextFrame(polygon.boundingRect());
        if (rect.hasArea()) {
            part.rects.push_back(rect);
        }
    }
    return part;
}

// Where a selection at the point starts or ends. QtPdf takes the character within 8 points of the
// point's glyph box and makes nonsense of a point near none; a glyph box can be much smaller than
// its line (a dot leader). So the point moves onto the middle line of the nearest text run our
// engine found on the page, within the run's ends.
QPointF onNearestText(const PdfViewSource& source, const PdfTextPoint& at)
{
    const std::vector<PdfMarkRect> boxes = source.textBoxes(at.pageIndex);
    const QPointF p = at.point;
    const PdfMarkRect* nearest = nullptr;
    double nearestDistance = 0;
    for (const PdfMarkRect& box : boxes) {
        const double dx = std::max({box.left - p.x(), 0.0, p.x() - box.right});
        const double dy = std::max({box.bottom - p.y(), 0.0, p.y() - box.top});
        const double distance = dx * dx + dy * dy;
        if (nearest == nullptr || distance < nearestDistance) {
            nearest = &box;
            nearestDistance = distance;
        }
    }
    if (nearest == nullptr) {
        return p;
    }
    const double inset = std::min(0.5, (nearest->right - nearest->left) / 2);
    return {std::clamp(p.x(), nearest->left + inset, nearest->right - inset), (nearest->bottom + nearest->top) / 2};
}

// The middle of the left edge of the page's first drawn character, or of the right edge of its
// last one, in QtPdf's text frame (a point on the last character's right edge takes it in).
// Line ends QtPdf makes up have no box, so a few characters are looked at.
std::optional<QPointF> textEnd(QPdfDocument& document, int pageIndex, bool last)
{
    constexpr int kLookedAt = 8;
    const int count = document.getAllText(pageIndex).endIndex();
    if (count <= 0) {
        return std::nullopt;
    }
    const int first = last ? std::max(0, count - kLookedAt) : 0;
    const QList<QPolygonF> boxes = document.getSelectionAtIndex(pageIndex, first, std::min(count, kLookedAt)).bounds();
    if (boxes.isEmpty()) {
        return std::nullopt;
    }
    const QRectF box = (last ? boxes.last() : boxes.first()).boundingRect();
    return QPointF(last ? box.right() : box.left(), box.center().y());
}

// QtPdf swaps a start it could not place (-1) into the range it returns; such a selection is none.
bool isPlaced(const QPdfSelection& selection)
{
    return selection.startIndex() >= 0 && selection.endIndex() > selection.startIndex();
}

} // namespace

std::vector<PdfSelectedText> selectTextBetween(const PdfViewSource& source, PdfTextPoint from, PdfTextPoint to)
{
    std::vector<PdfSelectedText> parts;
    if (from.pageIndex < 0 || to.pageIndex < 0 || from.pageIndex >= source.pageCount() || to.pageIndex >= source.pageCount()) {
        return parts;
    }
    if (from.pageIndex > to.pageIndex) {
        std::swap(from, to);
    }
    QPdfDocument& document = source.qtDocument();
    const auto add = [&](int pageIndex, const QPdfSelection& selection) {
        if (!isPlaced(selection)) {
            return;
        }
        PdfSelectedText part = partOf(source.textPage(pageIndex), selection);
        if (!part.text.isEmpty() || !part.rects.empty()) {
            parts.push_back(std::move(part));
        }
    };
    const PdfViewerPage first = source.textPage(from.pageIndex);
    if (from.pageIndex == to.pageIndex) {
        add(from.pageIndex, document.getSelection(from.pageIndex, first.toTextFrame(onNearestText(source, from)), first.toTextFrame(onNearestText(source, to))));
        return parts;
    }
    if (const auto end = textEnd(document, from.pageIndex, true)) {
        add(from.pageIndex, document.getSelection(from.pageIndex, first.toTextFrame(onNearestText(source, from)), *end));
    }
    for (int pageIndex = from.pageIndex + 1; pageIndex < to.pageIndex; ++pageIndex) {
        add(pageIndex, document.getAllText(pageIndex));
    }
    const PdfViewerPage last = source.textPage(to.pageIndex);
    if (const auto start = textEnd(document, to.pageIndex, false)) {
        add(to.pageIndex, document.getSelection(to.pageIndex, *start, last.toTextFrame(onNearestText(source, to))));
    }
    return parts;
}

PdfSelectedText selectCharacters(const PdfViewSource& source, int pageIndex, int first, int count)
{
    if (pageIndex < 0 || pageIndex >= source.pageCount()) {
        return {pageIndex, {}, {}};
    }
    return partOf(source.textPage(pageIndex), source.qtDocument().getSelectionAtIndex(pageIndex, first, count));
}

} // namespace app
