#pragma once

#include "conversion/page_rendering.h"
#include "conversion/page_space.h"
#include "conversion/styled_text.h"
#include "conversion/text_line.h"

#include <QImage>
#include <QSize>

#include <stdexcept>
#include <vector>

namespace host {

// Reading the text of a page that has no usable text layer (a scan, or text set too small to
// trust) with Tesseract.

// Recognition itself failed: Tesseract could not start (its language data missing or unreadable)
// or could not read the image. The message starts with "text recognition: ".
class TextRecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when the page's text layer must not be used: it is empty, or at least a quarter of it
// (in UTF-16 units) is set in fonts of a finite size greater than 0 and less than 6 points. Text
// without a font, or with a font of no usable size, counts as readable.
[[nodiscard]] bool hasUnusableTextLayer(const StyledText& text);

// How a page is rendered for recognition: min(4, 3500 / its longer side) pixels per point, each
// side the ceiling of its length times that, at least 1. Throws
// PdfToDocxConverter::ConversionError pageRenderFailed when the page's size is not finite or not
// positive.
struct RecognitionRendering {
    double scale = 0;
    QSize pixels;

    [[nodiscard]] static RecognitionRendering of(const PageSpace& space);
};

// The size of the font a recognised line of `height` points is written in: 0.86 times the
// height, kept within 7 and 18 points.
[[nodiscard]] double recognizedFontSize(double height);

// The page's text as Tesseract reads it from a rendering (RecognitionRendering) of the page,
// top line first: each line of text found becomes a piece with its trimmed text, in the system
// font at recognizedFontSize of its height, black, without an original family, and the pieces
// are grouped into lines (groupIntoLines). Languages: Spanish and English in that order, those of
// them installed (Tesseract's default when neither is). Each thread keeps its own Tesseract
// instance, started on first use.
//
// Throws PdfToDocxConverter::ConversionError pageRenderFailed when the page cannot be rendered,
// TextRecognitionError when recognition fails. A page without text gives no lines.
[[nodiscard]] std::vector<TextLine> recognizeText(const PageRendering& page);

// The recognition of an image that shows the whole page `space` stretched onto it (what
// recognizeText renders), at `scale` pixels per point. Throws TextRecognitionError.
[[nodiscard]] std::vector<TextLine> recognizeRenderedPage(const QImage& rendering, const PageSpace& space, double scale);

} // namespace host
