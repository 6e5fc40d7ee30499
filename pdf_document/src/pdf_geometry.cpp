/*
 * Reads rectangles from PDF arrays and computes bounding boxes. The box of a rectangle mapped
 * through a matrix is the basis for the matrix that fits a form into a target rectangle.
 */
#include "pdf_document/pdf_geometry.h"

#include <array>

#include "cos_numbers.h"

namespace pdf {
std::optional<PdfRect> pdfRectFrom(CosDocument& cos, const CosObjectPtr& object)
{
    const auto array = cosCast<CosArray>(cos.resolve(object));
    // Elements past the fourth are ignored; a missing or non-numeric one gives no rectangle at
    // all.
    if (!array || array->size() < 4) {
        return std::nullopt;
    }
    std::array<double, 4> values {};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto number = detail::numberOf(cos.resolve(array->at(i)));
        if (!number) {
            return std::nullopt;
        }
        values[i] = *number;
    }
    return PdfRect::normalized(values[0], values[1], values[2], values[3]);
}

std::optional<PdfRect> boundsOfPoints(std::span<const PdfPoint> points)
{
    if (points.empty()) {
        return std::nullopt;
    }
    PdfRect bounds { points.front().x, points.front().y, points.front().x, points.front().y };
    for (const PdfPoint& p : points.subspan(1)) {
        if (p.x < bounds.left) {
            bounds.left = p.x;
        }
        if (p.x > bounds.right) {
            bounds.right = p.x;
        }
        if (p.y < bounds.bottom) {
            bounds.bottom = p.y;
        }
        if (p.y > bounds.top) {
            bounds.top = p.y;
        }
    }
    return bounds;
}

PdfRect boundsUnderMatrix(const PdfMatrix& m, const PdfRect& rect)
{
    const auto map = [&m](double x, double y) {
        return PdfPoint { m.a() * x + m.c() * y + m.e(), m.b() * x + m.d() * y + m.f() };
    };
    // All four corners are mapped because under rotation or skew any of them can become an
    // extreme.
    const std::array<PdfPoint, 4> corners = { map(rect.left, rect.bottom), map(rect.right, rect.bottom),
        map(rect.right, rect.top), map(rect.left, rect.top) };
    return *boundsOfPoints(corners);
}

PdfMatrix fitFormToRect(const PdfRect& formBox, const PdfMatrix& formMatrix, const PdfRect& target)
{
    const PdfRect b = boundsUnderMatrix(formMatrix, formBox);
    // A box no wider than 1e-9 keeps scale 1 instead of dividing by about zero. With b from 10 to
    // 60 and a target from 100 to 200, sx is 2 and the offset 100 - 10 * 2 = 80, so 10 lands on
    // 100 and 60 on 200.
    const double sx = b.width() > 1e-9 ? target.width() / b.width() : 1;
    const double sy = b.height() > 1e-9 ? target.height() / b.height() : 1;
    return { sx, 0, 0, sy, target.left - b.left * sx, target.bottom - b.bottom * sy };
}

} // namespace pdf
