/*
 * Turns what was placed over a page on screen into coordinates of the unrotated PDF page. The
 * point conversion does the work: a box goes through it by two opposite corners, a drawn signature
 * point by point after its canvas is stretched over the box. No state is kept, so the result
 * depends only on the arguments; the frame's placement space, screen size and displayed height are
 * divisors and must not be zero.
 */
#include "palvex_pdf/ui/reader/reader_placement_geometry.h"

#include "palvex_pdf/ui/reader/signature_drawing.h"

#include <algorithm>

namespace app {

// Scaled to the page on screen, then to the displayed page's PDF space (y up), then turned back
// through the page's rotation: at 90 the displayed left edge is the unrotated bottom edge.
QPointF placementPointToPdf(QPointF point, const ReaderPlacementFrame& frame)
{
    const double sx = frame.pageOnScreen.width() / frame.placementSpace.width();
    const double sy = frame.pageOnScreen.height() / frame.placementSpace.height();
    const double s = frame.pageOnScreen.height() / frame.displayedHeight;
    const double x = point.x() * sx / s;
    const double y = frame.displayedHeight - point.y() * sy / s;
    const double wu = frame.unrotated.width();
    const double hu = frame.unrotated.height();
    switch (frame.rotation) {
    // Example: displayed 800 by 600, unrotated 600 by 800, placement space and screen equal to the
    // display: point (100, 50) gives x 100, y 550, hence (50, 100).
    case 90:
        return {wu - y, x};
    case 180:
        return {wu - x, hu - y};
    case 270:
        return {y, hu - x};
    default:
        return {x, y};
    }
}

PdfMarkRect placementToPdfRect(const QRectF& box, const ReaderPlacementFrame& frame)
{
    const QPointF a = placementPointToPdf(box.topLeft(), frame);
    const QPointF b = placementPointToPdf(box.bottomRight(), frame);
    // Flipping y and turning the page change which corner holds the lower values, so min and max
    // pick each side.
    return PdfMarkRect{.left = std::min(a.x(), b.x()), .bottom = std::min(a.y(), b.y()), .right = std::max(a.x(), b.x()),
                       .top = std::max(a.y(), b.y())};
}

std::vector<std::vector<pdf::PdfPoint>> signatureStrokesToPdf(const SignatureDrawing& drawing, const QRectF& box,
                                                              const ReaderPlacementFrame& frame)
{
    const QSizeF canvas = drawing.canvasSize();
    std::vector<std::vector<pdf::PdfPoint>> strokes;
    strokes.reserve(drawing.strokes().size());
    for (const SignatureDrawing::Stroke& stroke : drawing.strokes()) {
        std::vector<pdf::PdfPoint>& mapped = strokes.emplace_back();
        mapped.reserve(stroke.size());
        for (const QPointF& point : stroke) {
            const double u = std::clamp(point.x() / canvas.width(), 0.0, 1.0);
            const double v = std::clamp(point.y() / canvas.height(), 0.0, 1.0);
            const QPointF pdfPoint =
                placementPointToPdf(QPointF(box.left() + u * box.width(), box.top() + v * box.height()), frame);
            mapped.push_back(pdf::PdfPoint{pdfPoint.x(), pdfPoint.y()});
        }
    }
    return strokes;
}

} // namespace app
