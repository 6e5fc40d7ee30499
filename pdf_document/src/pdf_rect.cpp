/*
 * Provides basic rectangle arithmetic, plus a hash and a text form.
 */
#include "pdf_document/pdf_rect.h"

#include "pdf_cos/cos_object.h"

namespace pdf {

// Takes two opposite corners in any order: (10, 20) and (5, 8) give left 5, bottom 8, right 10,
// top 20.
PdfRect PdfRect::normalized(double x1, double y1, double x2, double y2)
{
    return { x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1 };
}

// Rectangles that do not meet give a result with negative width or height, so callers must check
// its extent: 0..10 and 20..30 give left 20 and right 10.
PdfRect PdfRect::intersect(const PdfRect& other) const
{
    return { left > other.left ? left : other.left, bottom > other.bottom ? bottom : other.bottom,
        right < other.right ? right : other.right, top < other.top ? top : other.top };
}

std::size_t PdfRect::hash() const
{
    std::size_t seed = 0;
    for (const double value : { left, bottom, right, top }) {
        // -0.0 and 0.0 are equal, so they must hash alike.
        const std::size_t h = std::hash<double> {}(value == 0.0 ? 0.0 : value);
        // Mixing in the shifted seed makes the order of the edges count.
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}

std::string PdfRect::toString() const
{
    return "PdfRect(" + shortestRealText(left) + ", " + shortestRealText(bottom) + ", " + shortestRealText(right) + ", "
        + shortestRealText(top) + ")";
}

} // namespace pdf
