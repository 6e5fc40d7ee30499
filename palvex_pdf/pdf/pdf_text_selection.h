#pragma once

#include "palvex_pdf/pdf/pdf_reader_records.h"

#include <QPointF>
#include <QString>

#include <vector>

namespace app {

class PdfViewSource;

// A point of a page in PDF points (unrotated, from the crop box's lower-left corner).
struct PdfTextPoint {
    // Zero-based.
    int pageIndex = 0;
    QPointF point;

    friend bool operator==(const PdfTextPoint&, const PdfTextPoint&) = default;
};

// The selected part of one page: its text and the boxes of its text fragments, each covering
// only its characters inside the selection.
struct PdfSelectedText {
    int pageIndex = 0;
    QString text;
    std::vector<PdfMarkRect> rects;
};

// The text between two points, one part per page in page order: the rest of the first page from
// its point, every page between that has text, and the last page up to its point. The points may
// come in either order. QtPdf's calls, one or three per page: run it off the UI thread.
[[nodiscard]] std::vector<PdfSelectedText> selectTextBetween(const PdfViewSource& source, PdfTextPoint from, PdfTextPoint to);

// `count` characters of the page's text from the zero-based `first` (QtPdf's character indices).
// One QtPdf call: run it off the UI thread.
[[nodiscard]] PdfSelectedText selectCharacters(const PdfViewSource& source, int pageIndex, int first, int count);

} // namespace app
