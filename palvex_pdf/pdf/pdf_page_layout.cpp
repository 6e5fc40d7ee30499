/*
 * Places pages in one vertical column and answers hit tests and zoom questions from the stored
 * rectangles. The constructor fixes the geometry once; pagesIn narrows a vertical band to a run of
 * page indices, and pageAt and mostVisiblePage then examine just that run. The bisection relies on
 * the rectangles staying in top-to-bottom order.
 */
#include "palvex_pdf/pdf/pdf_page_layout.h"

#include <algorithm>

namespace app {

PdfPageLayout::PdfPageLayout(const std::vector<QSizeF>& pageSizes)
{
    double widest = 0;
    for (const QSizeF& size : pageSizes) {
        widest = std::max(widest, size.width());
    }
    const double columnWidth = widest + 2 * kMargin;
    double y = kMargin;
    pages_.reserve(pageSizes.size());
    for (const QSizeF& size : pageSizes) {
        // Pages 100 and 60 wide give a column of 116, so their left edges land at 8 and 28.
        pages_.emplace_back((columnWidth - size.width()) / 2, y, size.width(), size.height());
        y += size.height() + kMargin;
    }
    size_ = QSizeF(columnWidth, pageSizes.empty() ? 0.0 : y);
}

std::optional<int> PdfPageLayout::pageAt(QPointF documentPoint) const
{
    const auto range = pagesIn(documentPoint.y(), documentPoint.y());
    if (!range) {
        return std::nullopt;
    }
    for (int i = range->first; i <= range->second; ++i) {
        if (pageRect(i).contains(documentPoint)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> PdfPageLayout::pagesIn(double top, double bottom) const
{
    // Pages are stacked in order, so both ends are found by bisection.
    const auto first = std::lower_bound(pages_.begin(), pages_.end(), top, [](const QRectF& page, double y) { return page.bottom() < y; });
    // With pages at 8 to 108 and 116 to 216, the band 110 to 112 puts both ends at the second
    // page: an empty run, hence none.
    const auto end = std::upper_bound(first, pages_.end(), bottom, [](double y, const QRectF& page) { return y < page.top(); });
    if (first == end) {
        return std::nullopt;
    }
    return std::pair{static_cast<int>(first - pages_.begin()), static_cast<int>(end - pages_.begin()) - 1};
}

std::optional<int> PdfPageLayout::mostVisiblePage(const QRectF& documentRect) const
{
    const auto range = pagesIn(documentRect.top(), documentRect.bottom());
    if (!range) {
        return std::nullopt;
    }
    std::optional<int> best;
    double bestArea = 0;
    for (int i = range->first; i <= range->second; ++i) {
        const QRectF shown = pageRect(i).intersected(documentRect);
        const double area = shown.width() * shown.height();
        if (!best || area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

double PdfPageLayout::fitScale(int pageIndex, QSizeF viewSize) const
{
    // Besides giving a neutral scale, this keeps the clamp below from an inverted range and the
    // divisions from zero.
    if (pages_.empty() || viewSize.isEmpty() || size_.isEmpty()) {
        return 1.0;
    }
    const QRectF& page = pageRect(std::clamp(pageIndex, 0, pageCount() - 1));
    const double pageFit = std::min(viewSize.width() / (page.width() + 2 * kMargin), viewSize.height() / (page.height() + 2 * kMargin));
    // Caps the zoom on a narrow page in a column widened by another one, where fitting the page
    // alone could make the column overflow the view both ways.
    const double cover = std::max(viewSize.width() / size_.width(), viewSize.height() / size_.height());
    return std::min(pageFit, cover);
}

} // namespace app
