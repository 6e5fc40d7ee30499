#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace app {

class SignatureDrawing;

// The box rules of the on-page placement editors, in page units: the page's own width and height,
// origin at its top-left corner, y down. A box is (left, top, right, bottom) as a QRectF.
namespace placement_geometry {

// Sizes of the editors' floating parts, in logical pixels.
inline constexpr double handleSize = 30;
inline constexpr double barWidth = 112;
inline constexpr double barRise = 43;
inline constexpr double bannerWidth = 260;
inline constexpr double bannerHeight = 48;
inline constexpr double smallestResizeWidth = 24;

// The signature's aspect ratio: the canvas's width over its height, 3 for an empty canvas.
[[nodiscard]] double signatureRatio(QSizeF canvas);
// A new signature's box at the foot of the page: the drawing's share of the page width (at most
// 230), 30 from the side it is aligned to and 65 above the bottom.
[[nodiscard]] QRectF signatureDefaultRect(const SignatureDrawing& drawing, QSizeF page);
// The box on the page with the ratio: its corner clamped onto the page, then shrunk (never moved)
// to fit the room right of and below the corner; at least 0.1 wide.
[[nodiscard]] QRectF fitSignatureRect(const QRectF& box, double ratio, QSizeF page);
// The box shifted by `delta` page units, stopping at the page's edges with its size kept.
[[nodiscard]] QRectF moveSignatureRect(const QRectF& box, QPointF delta, QSizeF page);

// A new picture's box: 42 % of the page width (at most 190) by 28 % of its height (at most 130),
// centred on the page.
[[nodiscard]] QRectF imageDefaultRect(QSizeF page);
// Each side clamped to 1 .. the page's, then the box moved onto the page.
[[nodiscard]] QRectF boundImageRect(const QRectF& box, QSizeF page);
// The box given the ratio from its top-left corner (shrunk to the room there), then bounded.
[[nodiscard]] QRectF fitImageAspectRatio(const QRectF& box, double ratio, QSizeF page);

// The resize rule both editors share, for one drag step of `drag` page units (the pointer's
// movement divided by the scale factors): the larger width change wins, the horizontal one on a
// tie, the vertical one counting times the ratio; the new width lies between the smaller of 24
// and the room, and the room right of and below the corner; the corner stays.
[[nodiscard]] QRectF resizeKeepingRatio(const QRectF& box, QPointF drag, double ratio, QSizeF page);

// Where the floating parts stand in an editor area of `area` logical pixels, given the box on
// screen: the handle centred on the box's bottom-right corner, the bar above the box and the
// error banner below it, each kept inside the area (0 when the area is too small for it).
[[nodiscard]] QPointF handlePosition(const QRectF& screenBox, QSizeF area);
[[nodiscard]] QPointF barPosition(const QRectF& screenBox, QSizeF area);
[[nodiscard]] QPointF bannerPosition(const QRectF& screenBox, QSizeF area);

// Exact equality of all four coordinates (QRectF's own compares fuzzily).
[[nodiscard]] bool sameBox(const QRectF& a, const QRectF& b);

} // namespace placement_geometry
} // namespace app
