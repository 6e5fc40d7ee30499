#pragma once

// The page model between the reading of a PDF's layout and the Word document written from it, and
// the writer of that document: every PDF page becomes one fixed page with its artwork as a picture
// behind the text and each text line in a positioned, borderless text box of its own.

#include "palvex_pdf/core/secure_bytes.h"

#include <pdf_document/pdf_rect.h>
#include <pdf_document/pdf_text_page.h>

#include <QString>

#include <vector>

namespace app {

// One stretch of a text line in one style. Sizes in points.
struct PdfWordLayoutRun {
    QString text;
    QString fontFamily;
    // The effective size: the PDF font size times the vertical scale of the character's matrix.
    double fontSize = 0;
    // Horizontal stretch in whole percent (100: as designed).
    int textScale = 100;
    pdf::PdfRgba color;
    bool bold = false;
    bool italic = false;
};

// One text line, placed on its own. Coordinates in points from the lower-left corner of the
// page's visible box, y upwards.
struct PdfWordLayoutText {
    // The union of the boxes of its characters that have an area.
    pdf::PdfRect bounds;
    // At least one.
    std::vector<PdfWordLayoutRun> runs;
    // The y of the first character's origin.
    double baseline = 0;
    // The x of the first character's origin.
    double x = 0;
};

struct PdfWordLayoutPage {
    double width = 0;
    double height = 0;
    std::vector<PdfWordLayoutText> texts;
    // The page's artwork without its text as a PNG; empty for no background. Document content:
    // wiped when the page goes.
    SecureBytes backgroundPng;
};

// The DOCX package of the pages. Throws FormatException when the pages break one of the bounds
// that keep the package sound ("The Word layout has an unsupported page count", ...).
[[nodiscard]] SecureBytes buildPdfWordLayoutDocx(const std::vector<PdfWordLayoutPage>& pages);

} // namespace app
