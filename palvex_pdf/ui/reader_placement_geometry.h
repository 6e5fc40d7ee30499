#pragma once

#include "palvex_pdf/pdf/pdf_reader_records.h"

#include <QRectF>
#include <QSizeF>

namespace app {

// Where an on-page editor's box lands in the page's PDF space. Every placement of the reader
// (image, signature, note) converts through this one function.
struct ReaderPlacementFrame {
    // The placement space: the page's width and height in points when the placement began.
    QSizeF placementSpace;
    // The page's rectangle on screen.
    QSizeF pageOnScreen;
    // The page as displayed (after its rotation), in points.
    double displayedHeight = 0;
    // 0, 90, 180 or 270.
    int rotation = 0;
    // The page before its rotation, in points.
    QSizeF unrotated;
};

// `box` in placement space (origin top-left, y down) → the page's unrotated PDF space, relative
// to the lower-left corner of the crop box, y up (top > bottom).
[[nodiscard]] PdfMarkRect placementToPdfRect(const QRectF& box, const ReaderPlacementFrame& frame);

} // namespace app
