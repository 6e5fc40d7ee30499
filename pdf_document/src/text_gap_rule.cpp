/*
 * Compares two neighbouring glyphs to choose a line break, a space or nothing, testing for the
 * break first so that white space glyphs can still get one.
 */
#include "text_gap_rule.h"

#include <algorithm>
#include <cmath>

namespace pdf::detail {
namespace {

double dot(const PdfPoint& a, const PdfPoint& b) { return a.x * b.x + a.y * b.y; }

PdfPoint minus(const PdfPoint& a, const PdfPoint& b) { return { a.x - b.x, a.y - b.y }; }

} // namespace

GapInsert TextGapRule::between(const GlyphPlacement& previous, const GlyphPlacement& glyph)
{
    const double size = std::max(previous.size, glyph.size);
    // Written as a negation so that a NaN size also ends here.
    if (!(size > 0) || !std::isfinite(size)) {
        return GapInsert::none;
    }
    // cos 10° ≈ 0.985.
    if (dot(previous.along, glyph.along) < 0.985) {
        return GapInsert::lineBreak;
    }
    const double rise = dot(minus(glyph.origin, previous.origin), previous.up);
    const double fromStart = dot(minus(glyph.origin, previous.origin), previous.along);
    if (std::abs(rise) > 0.5 * size || fromStart < -0.5 * size) {
        return GapInsert::lineBreak;
    }
    if (previous.whiteSpace || glyph.whiteSpace) {
        return GapInsert::none;
    }
    const double gap = dot(minus(glyph.origin, previous.end), previous.along);
    // At size 10 a space width of 3 gives 1.5, while 6 gives 3, which is cut to 2.
    const double threshold = previous.spaceWidth > 0 ? std::clamp(previous.spaceWidth / 2, 0.1 * size, 0.2 * size) : 0.15 * size;
    return gap > threshold ? GapInsert::space : GapInsert::none;
}

} // namespace pdf::detail
