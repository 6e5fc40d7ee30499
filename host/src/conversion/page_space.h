#pragma once

#include <pdf_cos/pdf_matrix.h>
#include <pdf_document/pdf_geometry.h>
#include <pdf_document/pdf_rect.h>

#include <algorithm>

namespace pdf {
class PdfPage;
} // namespace pdf

namespace host {

// The one coordinate space of every host conversion of a PDF page: the page as it is shown, that
// is its crop box turned by /Rotate, in points, origin at the lower-left corner of what is shown,
// y upwards. QtPdf renders exactly this, so text boxes, picture places and recognised text all
// agree with a rendering without further turns or offsets.
//
// Rectangles are pdf::PdfRect with `left` <= `right` and `bottom` <= `top` (so `top` is the upper
// edge, the largest y); points are pdf::PdfPoint.
class PageSpace {
public:
    // The space of a page: its crop box (clipped to the media box) and its rotation.
    [[nodiscard]] static PageSpace of(const pdf::PdfPage& page);
    // The space of a crop box in default user space turned by `rotation` (0, 90, 180 or 270
    // degrees clockwise, as /Rotate turns a page; anything else counts as 0).
    PageSpace(const pdf::PdfRect& cropBox, int rotation);

    [[nodiscard]] const pdf::PdfRect& cropBox() const { return cropBox_; }
    [[nodiscard]] int rotation() const { return rotation_; }
    // The size shown: the crop box's, width and height exchanged for a quarter turn.
    [[nodiscard]] double width() const;
    [[nodiscard]] double height() const;
    // The whole page shown: (0, 0) to (width, height).
    [[nodiscard]] pdf::PdfRect bounds() const { return {0, 0, width(), height()}; }

    // The matrix taking default user space (what content streams draw in) into this space: a page
    // scan that starts from it as its CTM finds everything where it is shown.
    [[nodiscard]] pdf::PdfMatrix userSpaceMatrix() const;
    // A point of default user space in this space.
    [[nodiscard]] pdf::PdfPoint fromUserSpace(pdf::PdfPoint point) const;
    // A rectangle of default user space in this space; the turn keeps it axis-aligned.
    [[nodiscard]] pdf::PdfRect fromUserSpace(const pdf::PdfRect& rect) const;

private:
    pdf::PdfRect cropBox_;
    int rotation_;
};

// Rectangle helpers with the meaning the conversion code gives them. An "empty" rectangle has no
// area: zero or negative width or height, or a coordinate that is not a number.

[[nodiscard]] inline double midX(const pdf::PdfRect& r) { return (r.left + r.right) / 2; }
[[nodiscard]] inline double midY(const pdf::PdfRect& r) { return (r.bottom + r.top) / 2; }
// Both width and height greater than 0 (false for NaN).
[[nodiscard]] inline bool hasArea(const pdf::PdfRect& r) { return r.width() > 0 && r.height() > 0; }
// The smallest rectangle holding both.
[[nodiscard]] inline pdf::PdfRect unite(const pdf::PdfRect& a, const pdf::PdfRect& b)
{
    return {std::min(a.left, b.left), std::min(a.bottom, b.bottom), std::max(a.right, b.right), std::max(a.top, b.top)};
}
// Inside, or on the left or bottom edge: the right and top edges belong to the neighbour, so a
// point on a shared edge lies in exactly one of two touching boxes.
[[nodiscard]] inline bool containsPoint(const pdf::PdfRect& r, pdf::PdfPoint p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.bottom && p.y < r.top;
}
// Grown by `amount` on every side (shrunk for a negative amount).
[[nodiscard]] inline pdf::PdfRect grownBy(const pdf::PdfRect& r, double amount)
{
    return {r.left - amount, r.bottom - amount, r.right + amount, r.top + amount};
}

} // namespace host
