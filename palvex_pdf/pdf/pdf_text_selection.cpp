#include "palvex_pdf/pdf/pdf_text_selection.h"

#include "palvex_pdf/pdf/pdf_view_source.h"

#include <QPdfDocument>
#include <QPdfSelection>
#include <QPolygonF>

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

// The middle of the left edge of the page's first character, or of the right edge of its last
// one, in QtPdf's text frame: QtPdf selects by points only, and a point on the last character's
// right edge takes that character in.
std::optional<QPointF> textEnd(QPdfDocument& document, int pageIndex, bool last)
{
    const int count = document.getAllText(pageIndex).endIndex();
    if (count <= 0) {
        return std::nullopt;
    }
    const QRectF box = document.getSelectionAtIndex(pageIndex, last ? count - 1 : 0, 1).boundingRectangle();
    return QPointF(last ? box.right() : box.left(), box.center().y());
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
        PdfSelectedText part = partOf(source.page(pageIndex), selection);
        if (!part.text.isEmpty() || !part.rects.empty()) {
            parts.push_back(std::move(part));
        }
    };
    const PdfViewerPage& first = source.page(from.pageIndex);
    if (from.pageIndex == to.pageIndex) {
        add(from.pageIndex, document.getSelection(from.pageIndex, first.toTextFrame(from.point), first.toTextFrame(to.point)));
        return parts;
    }
    if (const auto end = textEnd(document, from.pageIndex, true)) {
        add(from.pageIndex, document.getSelection(from.pageIndex, first.toTextFrame(from.point), *end));
    }
    for (int pageIndex = from.pageIndex + 1; pageIndex < to.pageIndex; ++pageIndex) {
        add(pageIndex, document.getAllText(pageIndex));
    }
    const PdfViewerPage& last = source.page(to.pageIndex);
    if (const auto start = textEnd(document, to.pageIndex, false)) {
        add(to.pageIndex, document.getSelection(to.pageIndex, *start, last.toTextFrame(to.point)));
    }
    return parts;
}

PdfSelectedText selectCharacters(const PdfViewSource& source, int pageIndex, int first, int count)
{
    if (pageIndex < 0 || pageIndex >= source.pageCount()) {
        return {pageIndex, {}, {}};
    }
    return partOf(source.page(pageIndex), source.qtDocument().getSelectionAtIndex(pageIndex, first, count));
}

} // namespace app
