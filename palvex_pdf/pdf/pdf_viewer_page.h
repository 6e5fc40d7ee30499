#pragma once

#include "palvex_pdf/pdf/pdf_reader_records.h"
#include "pdf_document/pdf_rect.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace app {

// One page as the viewer shows it, with the conversions between three frames:
// - PDF points: the page's unrotated frame from the lower-left corner of its crop box, y upwards
//   (what taps, highlight targets and the editing services use);
// - displayed points: the page turned by its /Rotate, from its displayed top-left corner, y
//   downwards; view positions are displayed points scaled to the page's rectangle on screen;
// - QtPdf's text frame: QtPdf flips PDFium's user-space text boxes with the displayed height and
//   nothing else, so on a rotated page or a crop box off the origin its boxes are wrong. The
//   flip is undone here, with the crop box and rotation read by our own engine.
class PdfViewerPage {
public:
    PdfViewerPage() = default;
    // `cropBox` in default user space; `rotation` 0, 90, 180 or 270; `textFrameHeight` the height
    // QtPdf flips text boxes with (its displayed page height).
    PdfViewerPage(int pageNumber, const pdf::PdfRect& cropBox, int rotation, double textFrameHeight);

    // 1-based.
    [[nodiscard]] int pageNumber() const { return pageNumber_; }
    [[nodiscard]] int pageIndex() const { return pageNumber_ - 1; }
    [[nodiscard]] int rotation() const { return rotation_; }
    [[nodiscard]] bool isQuarterTurned() const { return rotation_ == 90 || rotation_ == 270; }
    // The displayed size in points, after the rotation.
    [[nodiscard]] double width() const { return isQuarterTurned() ? cropHeight_ : cropWidth_; }
    [[nodiscard]] double height() const { return isQuarterTurned() ? cropWidth_ : cropHeight_; }
    [[nodiscard]] QSizeF size() const { return {width(), height()}; }
    // The crop box's size before the rotation.
    [[nodiscard]] double unrotatedWidth() const { return cropWidth_; }
    [[nodiscard]] double unrotatedHeight() const { return cropHeight_; }
    // The crop box's lower-left corner in default user space.
    [[nodiscard]] QPointF cropOrigin() const { return cropOrigin_; }

    [[nodiscard]] QPointF toPdf(QPointF displayed) const;
    [[nodiscard]] QPointF toDisplayed(QPointF pdf) const;
    // The rectangle spanned by the turned corners.
    [[nodiscard]] PdfMarkRect toPdfRect(const QRectF& displayed) const;
    [[nodiscard]] QRectF toDisplayedRect(const PdfMarkRect& pdf) const;

    // A position inside the page's rectangle on screen, of size `viewSize`.
    [[nodiscard]] QPointF viewToPdf(QPointF viewPosition, QSizeF viewSize) const;
    [[nodiscard]] QPointF pdfToView(QPointF pdf, QSizeF viewSize) const;
    [[nodiscard]] QRectF pdfRectToView(const PdfMarkRect& pdf, QSizeF viewSize) const;

    // The same page with QtPdf's displayed height for its text frame.
    [[nodiscard]] PdfViewerPage withTextFrameHeight(double textFrameHeight) const;
    // QtPdf's text frame.
    [[nodiscard]] QPointF toTextFrame(QPointF pdf) const;
    [[nodiscard]] PdfMarkRect fromTextFrame(const QRectF& textBox) const;

private:
    int pageNumber_ = 1;
    QPointF cropOrigin_;
    double cropWidth_ = 0;
    double cropHeight_ = 0;
    int rotation_ = 0;
    double textFrameHeight_ = 0;
};

} // namespace app
