#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace app {

// How the signature dialog takes the signature: drawn with the pointer or typed.
enum class SignatureInputMode { draw, type };

// A visual signature or initials as the signature dialog made them: never changed once made, and
// shared by reference (see SignatureDrawingRef), so the panel slot, the placement and the tab all
// recognise "the same signature" by its address.
class SignatureDrawing {
public:
    using Stroke = std::vector<QPointF>;

    SignatureDrawing(std::vector<Stroke> strokes, QSizeF canvasSize, bool rightAligned, double widthFraction,
                     std::optional<QString> text);

    // In the dialog canvas's logical pixels, origin top-left, y down; points may lie outside the
    // canvas when a drag left it. Empty for a typed signature.
    [[nodiscard]] const std::vector<Stroke>& strokes() const { return strokes_; }
    // The canvas at the moment the user confirmed; its width over its height is the box's ratio.
    [[nodiscard]] QSizeF canvasSize() const { return canvasSize_; }
    // The placement starts at the right foot of the page (else the left foot).
    [[nodiscard]] bool rightAligned() const { return rightAligned_; }
    // The box's first width as a share of the page width.
    [[nodiscard]] double widthFraction() const { return widthFraction_; }
    // Trimmed; none for a drawn signature.
    [[nodiscard]] const std::optional<QString>& text() const { return text_; }
    // The only test by which consumers choose the typed road over the drawn one.
    [[nodiscard]] bool isTyped() const;

    // A new drawing, equal but for the width fraction.
    [[nodiscard]] std::shared_ptr<const SignatureDrawing> withWidthFraction(double widthFraction) const;

private:
    std::vector<Stroke> strokes_;
    QSizeF canvasSize_;
    bool rightAligned_;
    double widthFraction_;
    std::optional<QString> text_;
};

using SignatureDrawingRef = std::shared_ptr<const SignatureDrawing>;

// The dark blue of the user's marks, on screen and in the PDF.
inline constexpr QRgb signatureInk = 0xFF1F3760;

// Paints strokes in their own coordinates: pen 2.5 wide with round caps and joins; a stroke of one
// point is a dot of radius 1.25; longer ones are one polyline. The dialog and both previews use it.
void paintSignatureStrokes(QPainter& painter, const std::vector<SignatureDrawing::Stroke>& strokes);

// "Times New Roman" italic at a pixel size, rounded (the serif twin stands in for it here).
[[nodiscard]] QFont signatureFont(double pixelSize);

// Paints a typed signature on one line, centred in `area` within `lineWidth` (at least 1), in
// the ink colour; what does not fit is cut off.
void paintSignatureText(QPainter& painter, const QString& text, double pixelSize, QSizeF area, double lineWidth);

// The typed signature's size in a box, the PDF writer's rule in the box's own units:
// max(8, min(0.64 × height, (width − 12) ÷ (code points × 0.55))), at least one code point.
[[nodiscard]] double typedSignatureFontSize(QSizeF box, const QString& text);

} // namespace app
