#pragma once

#include "palvex_pdf/ui/reader/pdf_inline_placement.h"
#include "palvex_pdf/ui/reader/signature_drawing.h"

#include <optional>

namespace app {

// The on-page editor in which the user places and sizes a signature before it is written: the
// box keeps the signature's aspect ratio and is fitted onto the page (shrunk, never moved). The
// reader tab and the vault editor host it with the same texts; the drawing's identity is the
// editor's key, so the host makes a fresh editor for another drawing.
class PdfInlineSignaturePlacement final : public PdfInlinePlacement {
    Q_OBJECT

public:
    // The fixed texts both hosts pass.
    static QString resizeText();
    static QString moveText();
    static QString errorText();

    PdfInlineSignaturePlacement(SignatureDrawingRef drawing, QSizeF page, std::optional<QRectF> initialRect,
                                PdfInlinePlacementHost host, QWidget* parent = nullptr);

    [[nodiscard]] const SignatureDrawingRef& drawing() const { return drawing_; }

    // The host rebuilt with new arguments: another drawing starts afresh; a new initial box that
    // differs from the previous one and from the current box is taken; a new page size refits
    // the box. The host is not told.
    void update(SignatureDrawingRef drawing, QSizeF page, std::optional<QRectF> initialRect);

protected:
    [[nodiscard]] QRectF keepOnPage(const QRectF& box) const override;
    [[nodiscard]] QRectF moved(const QRectF& box, QPointF delta) const override;
    [[nodiscard]] double ratio() const override { return ratio_; }
    void paintBox(QPainter& painter, QSizeF size) override;

private:
    void start(std::optional<QRectF> initialRect);

    SignatureDrawingRef drawing_;
    double ratio_ = 3;
    std::optional<QRectF> initialRect_;
};

// Paints a drawing into a box of `size`: the typed text by the writer's size rule, centred, or
// the whole dialog canvas stretched over the box.
void paintSignaturePreview(QPainter& painter, const SignatureDrawing& drawing, QSizeF size);

} // namespace app
