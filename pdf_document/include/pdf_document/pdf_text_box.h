#pragma once

// Text laid out in a rectangular box of an appearance stream: lines broken at spaces, placed by
// horizontal and vertical alignment, drawn through the caller's steps, underlined on request, and
// a box on a rotated page or widget turned back upright.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_document/content_writer.h"
#include "pdf_document/pdf_rect.h"
#include "pdf_document/pdf_text_font.h"

namespace pdf {

enum class PdfTextAlign { left, center, right };

// The quadding value of /Q: 0, 1, 2.
[[nodiscard]] constexpr int pdfQuadding(PdfTextAlign align) { return static_cast<int>(align); }

enum class PdfTextBoxVAlign {
    // The first line hangs from the top inset.
    top,
    // The block of all lines is centred vertically.
    centerBlock,
    // The last line rests on the bottom inset.
    bottomBlock,
    // One line centred by its ascent, for single-line fields.
    centerLine,
};

// One underline still to draw under a line of text.
struct PdfTextUnderline {
    double x = 0;
    double baseline = 0;
    double width = 0;
    double fontSize = 0;
    std::uint32_t color = 0;
};

// The width of a line of text.
using PdfTextMeasure = std::function<double(std::string_view line)>;

struct PdfTextBoxOptions {
    // Centred and right-aligned lines never start left of the inset.
    bool clampAlign = false;
    // A centred or bottom block never starts above the top position.
    bool clampVerticalAlign = false;
    bool clip = true;
    // Write the line height as the text leading (TL).
    bool leading = false;
    std::optional<std::uint32_t> underlineColor;
    PdfTextBoxVAlign vAlign = PdfTextBoxVAlign::top;
};

// CR LF and lone CR become LF.
[[nodiscard]] std::string pdfNormalizeLineEndings(std::string_view text);

// Lines of at most `maxWidth` (plus `tolerance`): paragraphs at line feeds, words at single
// spaces (two spaces give an empty word); a word wider than the box stands alone, unbroken.
[[nodiscard]] std::vector<std::string> pdfWrapText(
    std::string_view text, const PdfTextMeasure& measure, double maxWidth, double tolerance = 0);

// Writes the lines into the box: optional clip, one text object with the font, the colour step,
// then each line positioned with Td and drawn by `draw`; underlines after the text object.
void writePdfTextBox(ContentWriter& writer, const PdfRect& box, std::span<const std::string> lines, PdfTextAlign align,
    const std::function<void(ContentWriter&, const std::string& line)>& draw, const PdfTextFont& font, double fontSize,
    double lineHeight, double inset, const PdfTextMeasure& measure, const std::function<void(ContentWriter&)>& color,
    const PdfTextBoxOptions& options = {});

// Each underline as a filled bar max(0.06 × size, 0.5) thick, 0.12 × size below the baseline.
void pdfDrawUnderlines(ContentWriter& writer, std::span<const PdfTextUnderline> underlines);

// The "cm" that turns content counter-clockwise by 90, 180 or 270 degrees about (cx, cy), so that
// it reads upright where the page or widget is shown turned clockwise; nothing for other values.
void writePdfCounterRotation(ContentWriter& writer, int rotation, double cx, double cy);

} // namespace pdf
