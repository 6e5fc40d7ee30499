#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace pdf {

// A rectangle in default user space. Stored as given: only `normalized` orders the corners.
struct PdfRect {
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;

    // The rectangle spanned by two corners in any order.
    static PdfRect normalized(double x1, double y1, double x2, double y2);

    // The overlap with `other`; not normalised, so it may be empty or inverted.
    [[nodiscard]] PdfRect intersect(const PdfRect& other) const;
    [[nodiscard]] double width() const { return right - left; }
    [[nodiscard]] double height() const { return top - bottom; }

    // All four coordinates equal as doubles (a NaN coordinate never compares equal).
    friend bool operator==(const PdfRect& a, const PdfRect& b)
    {
        return a.left == b.left && a.bottom == b.bottom && a.right == b.right && a.top == b.top;
    }
    [[nodiscard]] std::size_t hash() const;
    // "PdfRect(left, bottom, right, top)" with each value in its shortest round-trip text (612.0).
    [[nodiscard]] std::string toString() const;
};

} // namespace pdf

template <> struct std::hash<pdf::PdfRect> {
    std::size_t operator()(const pdf::PdfRect& rect) const noexcept { return rect.hash(); }
};
