#pragma once

#include "conversion/installed_fonts.h"

#include <pdf_document/pdf_geometry.h>

#include <QString>

#include <vector>

namespace pdf {
class PdfPage;
} // namespace pdf

namespace host {

// The font a page's content selected where it showed text: what the text layer alone often does
// not know (it may report a generic or private font).
struct FontPlacement {
    // The start of the text line in the page space (PageSpace): the glyph advances of earlier
    // text on the line are not followed, so every show operation of a line has the same origin.
    pdf::PdfPoint origin;
    // The /BaseFont of the font selected, without a subset prefix; never empty.
    QString name;
    // The size as drawn on the page, in points; finite and greater than 0.
    double size = 0;

    // The family of the installed font of that name; when there is none, the name up to its first
    // "-" (all of it without one).
    [[nodiscard]] QString family(const InstalledFonts& fonts = InstalledFonts::system()) const;

    friend bool operator==(const FontPlacement&, const FontPlacement&) = default;
};

// At most this many placements are recorded for one page.
inline constexpr std::size_t maxFontPlacements = 20'000;

// Every text-showing operation (Tj, TJ) of the page's own content stream with the font selected
// and its position, in content order. Only q, Q, cm, BT, Td, TD, Tm, Tf, Tj and TJ are followed;
// forms are not entered. Each operator takes its operands last first, each checked for its type,
// and an operator whose operands do not fit changes nothing. Content that does not parse gives no
// placements at all.
[[nodiscard]] std::vector<FontPlacement> fontPlacements(const pdf::PdfPage& page);

} // namespace host
