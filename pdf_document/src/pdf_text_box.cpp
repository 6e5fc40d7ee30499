/*
 * Lays out plain text in a rectangle and writes it as PDF content. Text is first wrapped into
 * lines using a measuring callback; the lines are then placed by horizontal and vertical alignment
 * and handed one by one to a drawing callback. Underlines are gathered on the way and painted
 * after the text object has ended. A separate helper turns the drawing to cancel a page's
 * rotation.
 */
#include "pdf_document/pdf_text_box.h"

#include <algorithm>

namespace pdf {

std::string pdfNormalizeLineEndings(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // The line feed of a CR LF pair is skipped, so the pair counts as one break: "a\r\nb\rc"
        // becomes "a\nb\nc".
        if (i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
    }
    return out;
}

// Fills lines greedily, paragraph by paragraph. With every character 1 wide and maxWidth 5, "aa bb
// cc" gives "aa bb" and "cc". A word wider than the limit stays whole on its own line. Empty text
// gives one empty line, and a final line break adds one.
std::vector<std::string> pdfWrapText(std::string_view text, const PdfTextMeasure& measure, double maxWidth, double tolerance)
{
    const std::string normalized = pdfNormalizeLineEndings(text);
    std::vector<std::string> lines;
    std::size_t paragraphStart = 0;
    while (true) {
        // When no further break is found, find returns npos, and the min turns that into the end
        // of the text.
        const std::size_t paragraphEnd = std::min(normalized.find('\n', paragraphStart), normalized.size());
        const std::string_view paragraph = std::string_view(normalized).substr(paragraphStart, paragraphEnd - paragraphStart);
        std::string current;
        std::size_t wordStart = 0;
        while (true) {
            const std::size_t wordEnd = std::min(paragraph.find(' ', wordStart), paragraph.size());
            const std::string_view word = paragraph.substr(wordStart, wordEnd - wordStart);
            // Spaces at the start of a line vanish because the line is still empty, while repeated
            // spaces inside a line are kept.
            std::string candidate = current.empty() ? std::string(word) : current + " " + std::string(word);
            if (!current.empty() && measure(candidate) > maxWidth + tolerance) {
                lines.push_back(std::move(current));
                current = std::string(word);
            } else {
                current = std::move(candidate);
            }
            if (wordEnd == paragraph.size()) {
                break;
            }
            wordStart = wordEnd + 1;
        }
        lines.push_back(std::move(current));
        if (paragraphEnd == normalized.size()) {
            break;
        }
        paragraphStart = paragraphEnd + 1;
    }
    return lines;
}

namespace {

double firstBaseline(const PdfRect& box, std::size_t count, double fontSize, double lineHeight, double inset, double ascent,
    const PdfTextBoxOptions& options)
{
    const double n = static_cast<double>(count);
    const double top = box.top - inset - ascent;
    double y = top;
    switch (options.vAlign) {
    case PdfTextBoxVAlign::top:
        return top;
    case PdfTextBoxVAlign::centerBlock:
        y = box.bottom + (box.height() + n * lineHeight) / 2 - std::max((lineHeight - fontSize) / 2, 0.0) - ascent;
        break;
    case PdfTextBoxVAlign::bottomBlock:
        // Rests the last line on the bottom inset. The same values with an inset of 2 give 2 + 22
        // - 8 = 16, and the second baseline falls at 4.
        y = box.bottom + inset + ((n - 1) * lineHeight + fontSize) - ascent;
        break;
    case PdfTextBoxVAlign::centerLine:
        // Centres the ascent of a single line, whatever the line count, and returns before the
        // clamp below.
        return box.bottom + std::max((box.height() - ascent) / 2, inset);
    }
    // The clamp makes a block too tall for the box start at its top edge and run out at the
    // bottom.
    return options.clampVerticalAlign ? std::min(y, top) : y;
}

} // namespace

void writePdfTextBox(ContentWriter& writer, const PdfRect& box, std::span<const std::string> lines, PdfTextAlign align,
    const std::function<void(ContentWriter&, const std::string& line)>& draw, const PdfTextFont& font, double fontSize,
    double lineHeight, double inset, const PdfTextMeasure& measure, const std::function<void(ContentWriter&)>& color,
    const PdfTextBoxOptions& options)
{
    // Graphics state is neither saved nor restored here, so a caller that wants the clip and
    // colour to end with the box must bracket the call.
    if (options.clip) {
        writer.rect(box.left, box.bottom, box.width(), box.height());
        writer.clip();
    }
    writer.beginText();
    writer.font(font.resourceName(), fontSize);
    if (options.leading) {
        writer.leading(lineHeight);
    }
    color(writer);
    // Font ascent is given in thousandths of the font size: 800 at size 10 makes 8.
    const double ascent = font.ascent() * fontSize / 1000;
    const double y0 = firstBaseline(box, lines.size(), fontSize, lineHeight, inset, ascent, options);
    std::vector<PdfTextUnderline> underlines;
    double previousX = 0;
    double previousY = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double width = measure(lines[i]);
        double x = box.left + inset;
        if (align == PdfTextAlign::center) {
            x = box.left + (box.width() - width) / 2;
        } else if (align == PdfTextAlign::right) {
            x = box.right - inset - width;
        }
        // A line wider than the box then starts at the left inset and overflows on the right only.
        if (options.clampAlign && align != PdfTextAlign::left && x < box.left + inset) {
            x = box.left + inset;
        }
        const double y = y0 - static_cast<double>(i) * lineHeight;
        // Td moves relative to the start of the previous line, so lines at (50, 700) and (50, 688)
        // are written as 50 700 and then 0 -12. The draw callback must therefore not move the line
        // start itself.
        writer.op("Td", { x - previousX, y - previousY });
        previousX = x;
        previousY = y;
        draw(writer, lines[i]);
        if (options.underlineColor && !lines[i].empty()) {
            underlines.push_back({ x, y, width, fontSize, *options.underlineColor });
        }
    }
    writer.endText();
    // Paths may not be painted inside a text object, so the underlines wait until after endText.
    pdfDrawUnderlines(writer, underlines);
}

void pdfDrawUnderlines(ContentWriter& writer, std::span<const PdfTextUnderline> underlines)
{
    for (const PdfTextUnderline& underline : underlines) {
        // Size 12 gives a bar 0.72 thick, and small sizes stop at 0.5. Its lower edge lies 0.12 of
        // the font size below the baseline, 1.44 at size 12.
        const double thickness = std::max(underline.fontSize * 0.06, 0.5);
        writer.fillColor(underline.color);
        writer.rect(underline.x, underline.baseline - underline.fontSize * 0.12, underline.width, thickness);
        writer.fill();
    }
}

// Each matrix turns the content about (cx, cy), which stays where it is. For 90 the turn is
// counterclockwise: (cx + 1, cy) moves to (cx, cy + 1). Other values, 0 among them, write nothing.
void writePdfCounterRotation(ContentWriter& writer, int rotation, double cx, double cy)
{
    switch (rotation) {
    case 90:
        writer.concatMatrix(0, 1, -1, 0, cx + cy, cy - cx);
        break;
    case 180:
        writer.concatMatrix(-1, 0, 0, -1, 2 * cx, 2 * cy);
        break;
    case 270:
        writer.concatMatrix(0, -1, 1, 0, cx - cy, cx + cy);
        break;
    default:
        break;
    }
}

} // namespace pdf
