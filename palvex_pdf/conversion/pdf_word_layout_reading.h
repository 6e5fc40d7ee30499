#pragma once

// The two readings of one page that the Word layout trusts only when they are exact: its text as
// positioned lines of styled runs, and the proof that no visible text is hidden by a clip other
// than a plain rectangle, so the text-free artwork plus the text boxes show what the PDF shows.
// Failures: UnsupportedError for content the layout cannot represent, FormatException for damaged
// or over-limit content, with fixed messages.

#include "palvex_pdf/conversion/pdf_word_layout.h"

#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_geometry.h>
#include <pdf_document/pdf_page_objects.h>
#include <pdf_document/pdf_text_page.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace app::detail {

struct PdfWordLayoutPageText {
    std::vector<PdfWordLayoutText> lines;
    // Every character of the text page, generated ones included.
    std::size_t characterCount = 0;
};

// The page's lines in the order they end, coordinates relative to `origin` (the lower-left corner
// of the page's visible box).
[[nodiscard]] PdfWordLayoutPageText readWordLayoutText(const pdf::PdfTextPage& text, pdf::PdfPoint origin);

// Checks every visible text object of the page: inside the visible box and inside every clip over
// it, each clip a plain axis-aligned rectangle in a container that only scales and moves.
void verifyWordLayoutTextClips(const pdf::PdfPageObjects& objects, const pdf::PdfRect& visibleBox);

struct PdfWordLayoutPageReading {
    // The visible box's size, in points.
    double width = 0;
    double height = 0;
    std::vector<PdfWordLayoutText> texts;
    std::size_t characterCount = 0;
};

// Everything the layout takes from one page but its artwork: the size of its visible box (an
// unturned page of a size Word can hold), its text lines and the check of their clips.
[[nodiscard]] PdfWordLayoutPageReading readWordLayoutPage(pdf::PdfDocument& document, std::int64_t index);

struct PdfWordLayoutFontStyle {
    QString family;
    bool bold = false;
    bool italic = false;
};

// The family a word processor knows for a PDF font name, and its weight and slant.
[[nodiscard]] PdfWordLayoutFontStyle wordLayoutFontStyle(const QString& pdfName, std::int64_t flags, int weight);

} // namespace app::detail
