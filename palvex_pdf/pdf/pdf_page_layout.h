#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <utility>
#include <vector>

namespace app {

// The viewer's page column in document units (one unit is one PDF point at zoom 1.0): pages one
// under the other, each centred horizontally, with a margin around the column and between pages.
class PdfPageLayout {
public:
    static constexpr double kMargin = 8.0;

    PdfPageLayout() = default;
    // Displayed page sizes in points, in page order.
    explicit PdfPageLayout(const std::vector<QSizeF>& pageSizes);

    [[nodiscard]] int pageCount() const { return static_cast<int>(pages_.size()); }
    [[nodiscard]] QSizeF documentSize() const { return size_; }
    // Zero-based.
    [[nodiscard]] const QRectF& pageRect(int pageIndex) const { return pages_.at(static_cast<std::size_t>(pageIndex)); }

    // The page whose rectangle holds the point.
    [[nodiscard]] std::optional<int> pageAt(QPointF documentPoint) const;
    // The first and last page meeting the band [top, bottom]; none when no page does.
    [[nodiscard]] std::optional<std::pair<int, int>> pagesIn(double top, double bottom) const;
    // The page showing most of its area inside the rectangle; the first of equals.
    [[nodiscard]] std::optional<int> mostVisiblePage(const QRectF& documentRect) const;

    // The smaller of the scale at which the page plus the margin on each side fits the view and
    // the scale at which the column covers the view (fills it in one direction, exceeds it in the other).
    [[nodiscard]] double fitScale(int pageIndex, QSizeF viewSize) const;

private:
    std::vector<QRectF> pages_;
    QSizeF size_;
};

} // namespace app
