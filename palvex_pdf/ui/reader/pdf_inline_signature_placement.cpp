/*
 * Gives the shared placement editor its signature rules: a box that keeps the drawing's aspect
 * ratio, moves at constant size and shows a preview of the drawing. The base class sends boxes
 * through the overrides here, which hand them with the stored ratio and page size to the geometry
 * functions. Both must therefore be current before a box is fitted, on the first start as well as
 * on a host update.
 */
#include "palvex_pdf/ui/reader/pdf_inline_signature_placement.h"

#include "palvex_pdf/ui/reader/pdf_inline_placement_geometry.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QPainter>

namespace app {

QString PdfInlineSignaturePlacement::resizeText() { return QStringLiteral("Cambiar tamaño de firma"); }
QString PdfInlineSignaturePlacement::moveText() { return QStringLiteral("Mover firma"); }
QString PdfInlineSignaturePlacement::errorText() { return QStringLiteral("No se pudo aplicar la firma. Intentá otra vez."); }

PdfInlineSignaturePlacement::PdfInlineSignaturePlacement(SignatureDrawingRef drawing, QSizeF page, std::optional<QRectF> initialRect,
                                                         PdfInlinePlacementHost host, QWidget* parent)
    : PdfInlinePlacement(QStringLiteral("pdf-inline-signature"), page, std::move(host), parent), drawing_(std::move(drawing))
{
    // Called here and not in the base constructor, where keepOnPage() would still be pure virtual.
    start(initialRect);
}

void PdfInlineSignaturePlacement::start(std::optional<QRectF> initialRect)
{
    // Must come before keepOnPage(), which reads ratio_.
    ratio_ = placement_geometry::signatureRatio(drawing_->canvasSize());
    initialRect_ = initialRect;
    setBox(keepOnPage(initialRect ? *initialRect : placement_geometry::signatureDefaultRect(*drawing_, pageSize())));
    refresh();
}

void PdfInlineSignaturePlacement::update(SignatureDrawingRef drawing, QSizeF page, std::optional<QRectF> initialRect)
{
    const std::optional<QRectF> previous = std::exchange(initialRect_, initialRect);
    const bool newPage = page != pageSize();
    // Set before any refit, because keepOnPage() and the default box read pageSize(); the
    // comparison above needs the old value.
    setPageSize(page);
    if (drawing != drawing_) {
        drawing_ = std::move(drawing);
        clearApplyFailed();
        start(initialRect);
        return;
    }
    // A host that hands back the box it was just told about matches box(), and one that repeats
    // its old initial box matches the previous one. In both cases the user's own placement stays.
    const bool newInitial = initialRect && (!previous || !placement_geometry::sameBox(*initialRect, *previous)) &&
                            !placement_geometry::sameBox(*initialRect, box());
    if (newInitial) {
        setBox(keepOnPage(*initialRect));
    } else if (newPage) {
        setBox(keepOnPage(box()));
    }
    refresh();
}

QRectF PdfInlineSignaturePlacement::keepOnPage(const QRectF& box) const
{
    return placement_geometry::fitSignatureRect(box, ratio_, pageSize());
}

QRectF PdfInlineSignaturePlacement::moved(const QRectF& box, QPointF delta) const
{
    return placement_geometry::moveSignatureRect(box, delta, pageSize());
}

void PdfInlineSignaturePlacement::paintBox(QPainter& painter, QSizeF size)
{
    const ColorScheme& colors = AppTheme::current().colors();
    const QRectF frame(QPointF(), size);
    painter.fillRect(frame, withOpacity(colors.surface, 0.85));
    paintSignaturePreview(painter, *drawing_, size);
    painter.setPen(QPen(colors.primary, 1.5));
    painter.setBrush(Qt::NoBrush);
    // The inset is half the 1.5 pen width, so the whole stroke falls inside the box.
    painter.drawRect(frame.adjusted(0.75, 0.75, -0.75, -0.75));
}

void paintSignaturePreview(QPainter& painter, const SignatureDrawing& drawing, QSizeF size)
{
    // The scaling below must not reach the caller, which draws its frame with the same painter
    // afterwards.
    painter.save();
    if (drawing.isTyped()) {
        const QString text = drawing.text()->trimmed();
        paintSignatureText(painter, text, typedSignatureFontSize(size, text), size, size.width() - 8);
    } else if (const QSizeF canvas = drawing.canvasSize(); canvas.width() > 0 && canvas.height() > 0) {
        // For a box with the canvas's ratio both factors agree: a 600 by 200 canvas in a 300 by
        // 100 box gives 0.5 twice. An empty canvas is left out, as it would divide by zero.
        painter.scale(size.width() / canvas.width(), size.height() / canvas.height());
        paintSignatureStrokes(painter, drawing.strokes());
    }
    painter.restore();
}

} // namespace app
