#pragma once

#include "conversion/font_placement.h"
#include "conversion/installed_fonts.h"
#include "conversion/page_text_layer.h"
#include "conversion/text_line.h"

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace host {

// A page's text as positioned pieces in readable fonts: the text layer gives the words and their
// boxes, the content's font placements (fontPlacements) the fonts the PDF really used. Everything
// is in the page space; nothing here fails, unusable geometry is skipped and fonts fall back.

// The placement a box's text was most likely set in: among the placements whose origin lies
// within 3 points above or below the box's height and at most 3 points right of its left edge (all
// bounds inclusive), the one furthest right; on equal x the first in content order.
[[nodiscard]] std::optional<FontPlacement> nearestFont(const pdf::PdfRect& rect, const std::vector<FontPlacement>& placements);

// An installed font for text that the text layer reports in `textLayerFont` and the content set in
// `placement`. The size is the placement's, else the text layer's, else 10, kept within 1 to 200.
// With a placement: the font of its name, else its family (bold when its name says "Bold"), else
// Arial (bold or italic as the name says, bold first). Without: the font the text layer describes,
// else the system font.
[[nodiscard]] FontSpec readableFont(const std::optional<FontSpec>& textLayerFont, const std::optional<FontPlacement>& placement,
                                    const InstalledFonts& fonts = InstalledFonts::system());

// The text with the private-use bullet of symbol fonts (U+F0B7) as "•" and the Latin ligatures
// (U+FB00 to U+FB06) as their letters.
[[nodiscard]] QString portablePdfText(const QString& text);

// The page's words as pieces grouped into lines (groupIntoLines), top line first. Each word is
// looked up once through the text layer at a point inside its first character; the same word at
// the same place (to a tenth of a point) is taken once.
[[nodiscard]] std::vector<TextLine> positionedText(const PageTextLayer& layer, const std::vector<FontPlacement>& placements,
                                                   const InstalledFonts& fonts = InstalledFonts::system());

// A word of 3 to 100 units that holds characters far apart (columns of a table the text layer read
// as one word) split into a piece per group: a new group starts after a blank wider than the gap
// limit, or where a character starts further than the limit after the last non-blank one. The
// limit is twice the word's font size, at least 18 points. None when the word stays whole: fewer
// than two groups, or a group that gives no usable piece.
[[nodiscard]] std::optional<std::vector<TextPiece>> separateDistantCharacters(
    const TextSelection& word, const PageTextLayer& layer, const std::vector<FontPlacement>& placements,
    const FontSpec& fallbackFont, const QColor& fallbackColor, const InstalledFonts& fonts = InstalledFonts::system());

} // namespace host
