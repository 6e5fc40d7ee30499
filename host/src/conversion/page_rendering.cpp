#include "conversion/page_rendering.h"

#include <palvex_pdf/core/memory_pdf_document.h>

#include <QPdfDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace host {
namespace {

// Pixel coordinates beyond this do not fit QRect's arithmetic.
constexpr double maxCoordinate = std::numeric_limits<int>::max() / 4;

// A length in pixels: the ceiling, at least 1; 0 when it does not fit an image side.
int pixelLength(double points, double scale)
{
    const double pixels = std::ceil(points * scale);
    if (!(pixels <= std::numeric_limits<int>::max())) {
        return 0;
    }
    return std::max(1, static_cast<int>(pixels));
}

} // namespace

QSize PageRendering::pixelSize(const pdf::PdfRect& region, double scale)
{
    if (!std::isfinite(region.width()) || !std::isfinite(region.height()) || !hasArea(region) || !std::isfinite(scale) || !(scale > 0)) {
        return {};
    }
    const int width = pixelLength(region.width(), scale);
    const int height = pixelLength(region.height(), scale);
    return width > 0 && height > 0 ? QSize(width, height) : QSize();
}

QImage PageRendering::renderPage(QSize pixels) const
{
    if (pixels.isEmpty()) {
        return {};
    }
    return app::renderOnWhite(document, pageIndex, pixels);
}

QImage PageRendering::renderRegion(const pdf::PdfRect& region, double scale) const
{
    const QSize pixels = pixelSize(region, scale);
    if (pixels.isEmpty()) {
        return {};
    }
    // The page at this scale, and the region in its pixels counted from the top, its lower edge
    // on the image's lower edge (the pixel size rounds up, so any spare row is at the top). QtPdf
    // places at whole pixels: the page's size and the region's corner are rounded to the nearest.
    const double values[] = {std::round(space.width() * scale), std::round(space.height() * scale), std::round(region.left * scale),
                             std::round((space.height() - region.bottom) * scale) - pixels.height()};
    for (const double value : values) {
        if (!(std::abs(value) < maxCoordinate)) {
            return {};
        }
    }
    const QSize page(std::max(1, static_cast<int>(values[0])), std::max(1, static_cast<int>(values[1])));
    const QPoint corner(static_cast<int>(values[2]), static_cast<int>(values[3]));
    return app::renderOnWhite(document, pageIndex, page, QRect(corner, pixels));
}

} // namespace host
