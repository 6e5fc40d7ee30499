#pragma once

// Rectangles read from PDF arrays and mapped through matrices.

#include <optional>
#include <span>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"
#include "pdf_cos/pdf_matrix.h"
#include "pdf_document/pdf_rect.h"

namespace pdf {

struct PdfPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PdfPoint&, const PdfPoint&) = default;
};

// The object resolved; none unless it is an array whose first four elements resolve to numbers,
// else the rectangle of those four, normalised. Further elements are ignored.
[[nodiscard]] std::optional<PdfRect> pdfRectFrom(CosDocument& cos, const CosObjectPtr& object);

// The least and greatest x and y of the points; none for no points. A NaN never replaces the
// running value.
[[nodiscard]] std::optional<PdfRect> boundsOfPoints(std::span<const PdfPoint> points);

// The bounds of the rectangle's four corners mapped through the matrix.
[[nodiscard]] PdfRect boundsUnderMatrix(const PdfMatrix& matrix, const PdfRect& rect);

// The matrix that places a form XObject, drawn under its own matrix, into `target` (the
// appearance placement of ISO 32000-1, 12.5.5): scale the mapped box onto the target and move it
// there. A box without width or height is not scaled in that direction.
[[nodiscard]] PdfMatrix fitFormToRect(const PdfRect& formBox, const PdfMatrix& formMatrix, const PdfRect& target);

} // namespace pdf
