#pragma once

#include "conversion/styled_text.h"

#include <pdf_document/pdf_geometry.h>
#include <pdf_document/pdf_rect.h>

#include <QString>

#include <optional>

namespace host {

// A stretch of a page's text chosen by range or by a point.
struct TextSelection {
    // In UTF-16 units of the page text.
    qsizetype location = 0;
    qsizetype length = 0;
    QString string;
    // Those of the selection's first unit: the font and colour its text starts in.
    TextAttributes attributes;
    // The union of the boxes of the characters drawn in the range (generated white space has no
    // box); an empty rectangle when none was drawn.
    pdf::PdfRect bounds;
};

// A PDF page's text layer, as the Word conversion reads it: everything in the page space
// (PageSpace), every index and length in UTF-16 units of the page text.
class PageTextLayer {
public:
    virtual ~PageTextLayer() = default;

    // The page text in content order, with the spaces and line breaks a reader infers from the
    // gaps, and runs of font (family, PDF font name, size as drawn, weight, slant) and fill colour.
    [[nodiscard]] virtual const StyledText& text() const = 0;
    [[nodiscard]] qsizetype characterCount() const { return text().length(); }
    // The box of the character the unit belongs to (both units of a surrogate pair give the same
    // box); an empty rectangle for generated white space and for indices outside the text.
    [[nodiscard]] virtual pdf::PdfRect characterBounds(qsizetype index) const = 0;
    // The word at a point: the character whose box holds it, else the nearest one on its line
    // within half that character's height, extended both ways to the longest run without white
    // space (generated spaces and line breaks included). None when there is no such character or
    // it is white space.
    [[nodiscard]] virtual std::optional<TextSelection> wordAt(pdf::PdfPoint point) const = 0;
    // The text from `location`, `length` units long; none when the range is empty or leaves the
    // text. A selection is always one range.
    [[nodiscard]] virtual std::optional<TextSelection> selection(qsizetype location, qsizetype length) const = 0;

protected:
    PageTextLayer() = default;
    PageTextLayer(const PageTextLayer&) = default;
    PageTextLayer& operator=(const PageTextLayer&) = default;
};

} // namespace host
