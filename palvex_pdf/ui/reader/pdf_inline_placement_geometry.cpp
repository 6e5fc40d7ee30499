/*
 * Works out, in plain arithmetic on rectangles, where a signature or picture box may stand on the
 * page and where the editor's handle, bar and banner go around it. No function keeps state: each
 * returns a new value and leaves storing it to the caller. The signature, picture and resize rules
 * work in page units, the three position functions in logical pixels of the editor area. A default
 * box goes through a fitting or bounding rule before use, since the defaults do not look at small
 * pages.
 */
#include "palvex_pdf/ui/reader/pdf_inline_placement_geometry.h"

#include "palvex_pdf/ui/reader/signature_drawing.h"

#include <algorithm>
#include <cmath>

namespace app::placement_geometry {

namespace {

// std::clamp with a range that may be empty: the lower end wins, as the rules read "at least".
double clampUp(double value, double low, double high)
{
    return std::max(low, std::min(value, high));
}

QRectF box(double left, double top, double width, double height)
{
    return {left, top, width, height};
}

} // namespace

double signatureRatio(QSizeF canvas)
{
    return canvas.width() > 0 && canvas.height() > 0 ? canvas.width() / canvas.height() : 3.0;
}

QRectF signatureDefaultRect(const SignatureDrawing& drawing, QSizeF page)
{
    // For a drawing of ratio 3 that asks for half of a 600 by 800 page, 300 is capped to 230, the
    // height is 76.7 and the top 658.3. A very low page gives a negative top here.
    const double ratio = signatureRatio(drawing.canvasSize());
    const double width = std::min(page.width() * drawing.widthFraction(), 230.0);
    const double height = width / ratio;
    const double left = drawing.rightAligned() ? page.width() - width - 30 : 30;
    return box(left, page.height() - height - 65, width, height);
}

QRectF fitSignatureRect(const QRectF& rect, double ratio, QSizeF page)
{
    const double w = std::max(page.width(), 1.0);
    const double h = std::max(page.height(), 1.0);
    const double left = clampUp(rect.left(), 0, w);
    const double top = clampUp(rect.top(), 0, h);
    // The height left, times the ratio, is the width that would use it up. On a 600 by 800 page
    // with the corner at (500, 780) and ratio 3, 100 is free to the right but 20 * 3 = 60 counts,
    // so the box becomes 60 by 20.
    const double widest = std::min(w - left, (h - top) * ratio);
    const double width = std::max(std::min(rect.width(), widest), 0.1);
    return box(left, top, width, width / ratio);
}

QRectF moveSignatureRect(const QRectF& rect, QPointF delta, QSizeF page)
{
    const double left = clampUp(rect.left() + delta.x(), 0, std::max(page.width() - rect.width(), 0.0));
    const double top = clampUp(rect.top() + delta.y(), 0, std::max(page.height() - rect.height(), 0.0));
    return box(left, top, rect.width(), rect.height());
}

QRectF imageDefaultRect(QSizeF page)
{
    const double width = std::min(0.42 * page.width(), 190.0);
    const double height = std::min(0.28 * page.height(), 130.0);
    return box((page.width() - width) / 2, (page.height() - height) / 2, width, height);
}

QRectF boundImageRect(const QRectF& rect, QSizeF page)
{
    const double w = std::max(page.width(), 1.0);
    const double h = std::max(page.height(), 1.0);
    const double width = clampUp(rect.width(), 1, w);
    const double height = clampUp(rect.height(), 1, h);
    // Neither range can be empty, since width and height were just limited to w and h.
    return box(clampUp(rect.left(), 0, w - width), clampUp(rect.top(), 0, h - height), width, height);
}

QRectF fitImageAspectRatio(const QRectF& rect, double ratio, QSizeF page)
{
    const double widest = std::min(page.width() - rect.left(), (page.height() - rect.top()) * ratio);
    const double width = clampUp(std::min(rect.width(), widest), 0.1, page.width());
    // Bounding raises each side to at least 1, so a tiny box loses the exact ratio: width 1 at
    // ratio 2 gives height 0.5, which becomes 1.
    return boundImageRect(box(rect.left(), rect.top(), width, width / ratio), page);
}

QRectF resizeKeepingRatio(const QRectF& rect, QPointF drag, double ratio, QSizeF page)
{
    const double horizontal = drag.x();
    const double vertical = drag.y() * ratio;
    // With ratio 3, a drag of (10, 5) compares 10 with 15: the width grows by 15 and the height by
    // 5.
    const double change = std::abs(vertical) > std::abs(horizontal) ? vertical : horizontal;
    const double largest = std::min(page.width() - rect.left(), (page.height() - rect.top()) * ratio);
    // Where less than 24 is free, the room itself is the minimum, so the lower limit cannot push
    // the box off the page.
    const double smallest = std::min(smallestResizeWidth, largest);
    const double width = clampUp(rect.width() + change, smallest, largest);
    return box(rect.left(), rect.top(), width, width / ratio);
}

QPointF handlePosition(const QRectF& screenBox, QSizeF area)
{
    return {clampUp(screenBox.right() - handleSize / 2, 0, std::max(area.width() - handleSize, 0.0)),
            clampUp(screenBox.bottom() - handleSize / 2, 0, std::max(area.height() - handleSize, 0.0))};
}

QPointF barPosition(const QRectF& screenBox, QSizeF area)
{
    return {clampUp(screenBox.left(), 0, std::max(area.width() - barWidth, 0.0)), std::max(screenBox.top() - barRise, 0.0)};
}

QPointF bannerPosition(const QRectF& screenBox, QSizeF area)
{
    // Near the foot of the area the banner slides up over the box: a bottom at 780 in an area 800
    // high asks for 788 and gets 752.
    return {clampUp(screenBox.left(), 0, std::max(area.width() - bannerWidth, 0.0)),
            clampUp(screenBox.bottom() + 8, 0, std::max(area.height() - bannerHeight, 0.0))};
}

bool sameBox(const QRectF& a, const QRectF& b)
{
    return a.left() == b.left() && a.top() == b.top() && a.right() == b.right() && a.bottom() == b.bottom();
}

} // namespace app::placement_geometry
