#pragma once

// Where the text of a page needs a space or a line break that its content does not show: content
// places words and lines by moving the pen, so the reader infers the white space from the gap
// between one glyph's advance and the next glyph's origin.

#include "pdf_document/pdf_geometry.h"

namespace pdf::detail {

// One glyph as the rule sees it, in default user space.
struct GlyphPlacement {
    PdfPoint origin;
    // The origin moved by the glyph's advance.
    PdfPoint end;
    // Unit vectors along the baseline (writing direction) and towards the glyph's top.
    PdfPoint along;
    PdfPoint up;
    // The font size as drawn (Tf size times the text space's vertical scale on the page).
    double size = 0;
    // The font's space character as drawn, 0 when the font has none.
    double spaceWidth = 0;
    // The glyph's text is white space.
    bool whiteSpace = false;
};

enum class GapInsert { none, space, lineBreak };

class TextGapRule {
public:
    // What goes before `glyph`, given the glyph before it on the page (the first glyph gets
    // nothing). The rule, measured in the previous glyph's frame with s the larger size:
    // - a line break when the baselines part by more than 0.5 s, the writing directions differ by
    //   more than about 10 degrees, or the glyph starts more than 0.5 s before the previous
    //   glyph's origin;
    // - otherwise a space when the glyph starts after the previous advance by more than the
    //   threshold (half the font's space, kept within 0.1 s to 0.2 s; 0.15 s without one) and
    //   neither glyph is white space.
    [[nodiscard]] static GapInsert between(const GlyphPlacement& previous, const GlyphPlacement& glyph);
};

} // namespace pdf::detail
