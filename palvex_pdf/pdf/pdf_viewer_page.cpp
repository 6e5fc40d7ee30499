#include "palvex_pdf/pdf/pdf_viewer_page.h"

#include <algorithm>

namespace app {

PdfViewerPage::PdfViewerPage(int pageNumber, const pdf::PdfRect& cropBox, int rotation, double textFrameHeight)
    : pageNumber_(pageNumber), cropOrigin_(cropBox.left, cropBox.bottom), cropWidth_(cropBox.width()),
      cropHeight_(cropBox.height()), rotation_(rotation), textFrameHeight_(textFrameHeight)
{
}

PdfViewerPage PdfViewerPage::withTextFrameHeight(double textFrameHeight) const
{
    PdfViewerPage page = *this;
    page.textFrameHeight_ = textFrameHeight;
    return page;
}

// /Rotate turns the page clockwise for display: at 90° the unrotated left edge becomes the top
// edge and the bottom edge the left one.
QPointF PdfViewerPage::toDisplayed(QPointF pdf) const
{
    const double w = cropWidth_;
    const double h = cropHeight_;
    switch (rotation_) {
    case 90:
        return {pdf.y(), pdf.x()};
    case 180:
        return {w - pdf.x(), pdf.y()};
    case 270:
        return {h - pdf.y(), w - pdf.x()};
    default:
        return {pdf.x(), h - pdf.y()};
    }
}

QPointF PdfViewerPage::toPdf(QPointF displayed) const
{
    const double w = cropWidth_;
    const double h = cropHeight_;
    switch (rotation_) {
    case 90:
        return {displayed.y(), displayed.x()};
    case 180:
        return {w - displayed.x(), displayed.y()};
    case 270:
        return {w - displayed.y(), h - displayed.x()};
    default:
        return {displayed.x(), h - displayed.y()};
    }
}

PdfMarkRect PdfViewerPage::toPdfRect(const QRectF& displayed) const
{
    const QPointF a = toPdf(displayed.topLeft());
    const QPointF b = toPdf(displayed.bottomRight());
    return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()), std::max(a.y(), b.y())};
}

QRectF PdfViewerPage::toDisplayedRect(const PdfMarkRect& pdf) const
{
    return QRectF(toDisplayed(QPointF(pdf.left, pdf.bottom)), toDisplayed(QPointF(pdf.right, pdf.top))).normalized();
}

QPointF PdfViewerPage::viewToPdf(QPointF viewPosition, QSizeF viewSize) const
{
    if (viewSize.isEmpty() || width() <= 0 || height() <= 0) {
        return {};
    }
    return toPdf({viewPosition.x() * width() / viewSize.width(), viewPosition.y() * height() / viewSize.height()});
}

QPointF PdfViewerPage::pdfToView(QPointF pdf, QSizeF viewSize) const
{
    if (width() <= 0 || height() <= 0) {
        return {};
    }
    const QPointF displayed = toDisplayed(pdf);
    return {displayed.x() * viewSize.width() / width(), displayed.y() * viewSize.height() / height()};
}

QRectF PdfViewerPage::pdfRectToView(const PdfMarkRect& pdf, QSizeF viewSize) const
{
    return QRectF(pdfToView(QPointF(pdf.left, pdf.bottom), viewSize), pdfToView(QPointF(pdf.right, pdf.top), viewSize)).normalized();
}

QPointF PdfViewerPage::toTextFrame(QPointF pdf) const
{
    const QPointF user = pdf + cropOrigin_;
    return {user.x(), textFrameHeight_ - user.y()};
}

PdfMarkRect PdfViewerPage::fromTextFrame(const QRectF& textBox) const
{
    const QRectF box = textBox.normalized();
    return {box.left() - cropOrigin_.x(), textFrameHeight_ - box.bottom() - cropOrigin_.y(),
            box.right() - cropOrigin_.x(), textFrameHeight_ - box.top() - cropOrigin_.y()};
}

} // namespace app
