/*
 * Places a crop box and its quarter turn in the page as it is shown. The constructor normalizes
 * both, and the size and matrix are derived from them on request. Points and rectangles convert
 * through that one matrix, so they always agree.
 */
#include "conversion/page_space.h"

#include <pdf_document/pdf_page.h>

namespace host {

PageSpace PageSpace::of(const pdf::PdfPage& page) { return PageSpace(page.cropBox(), page.rotation()); }

PageSpace::PageSpace(const pdf::PdfRect& cropBox, int rotation)
    : cropBox_(pdf::PdfRect::normalized(cropBox.left, cropBox.bottom, cropBox.right, cropBox.top)),
      rotation_(rotation == 90 || rotation == 180 || rotation == 270 ? rotation : 0)
{
}

double PageSpace::width() const { return rotation_ % 180 == 0 ? cropBox_.width() : cropBox_.height(); }

double PageSpace::height() const { return rotation_ % 180 == 0 ? cropBox_.height() : cropBox_.width(); }

pdf::PdfMatrix PageSpace::userSpaceMatrix() const
{
    const pdf::PdfRect& c = cropBox_;
    // A clockwise turn: the crop box's left edge becomes the top for 90 degrees, and so on.
    switch (rotation_) {
    case 90:
        // With the box from (10, 20) to (110, 220), x becomes y - 20 and y becomes 110 - x, so the
        // corner (10, 20) lands at (0, 100), the upper left.
        return {0, -1, 1, 0, -c.bottom, c.right};
    case 180:
        return {-1, 0, 0, -1, c.right, c.top};
    case 270:
        return {0, 1, -1, 0, c.top, -c.left};
    default:
        return {1, 0, 0, 1, -c.left, -c.bottom};
    }
}

pdf::PdfPoint PageSpace::fromUserSpace(pdf::PdfPoint p) const
{
    const pdf::PdfMatrix m = userSpaceMatrix();
    return {m.a() * p.x + m.c() * p.y + m.e(), m.b() * p.x + m.d() * p.y + m.f()};
}

pdf::PdfRect PageSpace::fromUserSpace(const pdf::PdfRect& rect) const
{
    const pdf::PdfPoint a = fromUserSpace(pdf::PdfPoint{rect.left, rect.bottom});
    const pdf::PdfPoint b = fromUserSpace(pdf::PdfPoint{rect.right, rect.top});
    // A turn changes which corner is the lower left, so the edges are sorted again.
    return pdf::PdfRect::normalized(a.x, a.y, b.x, b.y);
}

} // namespace host
