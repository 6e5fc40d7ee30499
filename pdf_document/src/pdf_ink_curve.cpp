/*
 * Computes the two Bézier control points of each segment so that the curve runs smoothly through
 * all given points.
 */
#include "pdf_document/pdf_ink_curve.h"

#include <algorithm>

namespace pdf {

std::vector<std::pair<PdfPoint, PdfPoint>> pdfInkCurveControls(std::span<const PdfPoint> points)
{
    std::vector<std::pair<PdfPoint, PdfPoint>> controls;
    if (points.size() < 2) {
        return controls;
    }
    const std::size_t last = points.size() - 1;
    controls.reserve(last);
    for (std::size_t i = 0; i < last; ++i) {
        // At either end the missing neighbour is replaced by the end point itself.
        const PdfPoint& before = points[i == 0 ? 0 : i - 1];
        const PdfPoint& from = points[i];
        const PdfPoint& to = points[i + 1];
        const PdfPoint& after = points[std::min(i + 2, last)];
        // For x values 0, 6, 12 the second segment starts with 6 + (12 - 0) / 6 = 8.
        controls.push_back({ { from.x + (to.x - before.x) / 6, from.y + (to.y - before.y) / 6 },
            { to.x - (after.x - from.x) / 6, to.y - (after.y - from.y) / 6 } });
    }
    return controls;
}

} // namespace pdf
