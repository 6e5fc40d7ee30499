#pragma once

#include <span>
#include <utility>
#include <vector>

#include "pdf_document/pdf_geometry.h"

namespace pdf {

// The Bézier control points that draw a polyline as a smooth curve: a Catmull–Rom spline through
// the points, one pair (c1, c2) per segment; the end segments use their own end point in place of
// the missing neighbour. Fewer than two points give none.
[[nodiscard]] std::vector<std::pair<PdfPoint, PdfPoint>> pdfInkCurveControls(std::span<const PdfPoint> points);

} // namespace pdf
