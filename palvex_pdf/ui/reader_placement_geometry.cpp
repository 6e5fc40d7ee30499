/*
 * Converts a box drawn over a displayed page into the page's own PDF coordinates, first undoing
 * the screen scale and the downward y axis, then the rotation.
 */
#include "palvex_pdf/ui/reader_placement_geometry.h"

namespace app {

PdfMarkRect placementToPdfRect(const QRectF& box, const ReaderPlacementFrame& frame)
{
    const double sx = frame.pageOnScreen.width() / frame.placementSpace.width();
    const double sy = frame.pageOnScreen.height() / frame.placementSpace.height();
    const double s = frame.pageOnScreen.height() / frame.displayedHeight;
    const double hd = frame.displayedHeight;
    const double left = box.left() * sx / s;
    const double right = box.right() * sx / s;
    const double top = hd - box.top() * sy / s;
    const double bottom = hd - box.bottom() * sy / s;
    const double wu = frame.unrotated.width();
    const double hu = frame.unrotated.height();
    // With rotation 90, a 600 by 800 page is displayed 600 high. At scale 1, a 100 by 50 box in
    // the top-left corner becomes left 0, bottom 0, right 50, top 100.
    switch (frame.rotation) {
    case 90:
        return PdfMarkRect{.left = wu - top, .bottom = left, .right = wu - bottom, .top = right};
    case 180:
        return PdfMarkRect{.left = wu - right, .bottom = hu - top, .right = wu - left, .top = hu - bottom};
    case 270:
        return PdfMarkRect{.left = bottom, .bottom = hu - right, .right = top, .top = hu - left};
    default:
        return PdfMarkRect{.left = left, .bottom = bottom, .right = right, .top = top};
    }
}

} // namespace app
