#pragma once

#include "palvex_pdf/pdf/pdf_reader_records.h"

#include <pdf_document/pdf_geometry.h>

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
// One point of the placement space by the same rule.
[[nodiscard]] QPointF placementPointToPdf(QPointF point, const ReaderPlacementFrame& frame);

class SignatureDrawing;
// A drawn signature's strokes as ink in the page's PDF space: the canvas stretched over `box`
// (placement space), its top on the box's top as the user saw it, points outside the canvas
// held at the box's edges, and each point turned with the page's rotation like the box.
[[nodiscard]] std::vector<std::vector<pdf::PdfPoint>> signatureStrokesToPdf(const SignatureDrawing& drawing, const QRectF& box,
                                                                            const ReaderPlacementFrame& frame);

} // namespace app
