/*
 * Holds a finished signature as an immutable value and supplies the painting and font sizing that
 * its users share. Drawn signatures go through the stroke painter in canvas coordinates, typed
 * ones through the text painter; both restore the painter's state when done.
 */
#include "palvex_pdf/ui/reader/signature_drawing.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace app {

SignatureDrawing::SignatureDrawing(std::vector<Stroke> strokes, QSizeF canvasSize, bool rightAligned, double widthFraction,
                                   std::optional<QString> text)
    : strokes_(std::move(strokes)), canvasSize_(canvasSize), rightAligned_(rightAligned), widthFraction_(widthFraction),
      text_(std::move(text))
{
}

bool SignatureDrawing::isTyped() const
{
    // Text of nothing but spaces counts as drawn.
    return text_ && !text_->trimmed().isEmpty();
}

SignatureDrawingRef SignatureDrawing::withWidthFraction(double widthFraction) const
{
    // Copies the content into a new object, so comparing by address tells it from this one.
    return std::make_shared<const SignatureDrawing>(strokes_, canvasSize_, rightAligned_, widthFraction, text_);
}

void paintSignatureStrokes(QPainter& painter, const std::vector<SignatureDrawing::Stroke>& strokes)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = QColor::fromRgba(signatureInk);
    const QPen pen(ink, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (const SignatureDrawing::Stroke& stroke : strokes) {
        if (stroke.empty()) {
            continue;
        }
        if (stroke.size() == 1) {
            // A path of one point has no line to stroke; the filled dot's radius is half the pen's
            // width.
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            painter.drawEllipse(stroke.front(), 1.25, 1.25);
            continue;
        }
        QPainterPath path(stroke.front());
        for (std::size_t i = 1; i < stroke.size(); ++i) {
            path.lineTo(stroke[i]);
        }
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.restore();
}

QFont signatureFont(double pixelSize)
{
    QFont font(QStringLiteral("Times New Roman"));
    font.setItalic(true);
    // Qt rejects pixel sizes below 1, which rounding 0.3 would give.
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    return font;
}

void paintSignatureText(QPainter& painter, const QString& text, double pixelSize, QSizeF area, double lineWidth)
{
    painter.save();
    painter.setFont(signatureFont(pixelSize));
    painter.setPen(QColor::fromRgba(signatureInk));
    const double width = std::max(lineWidth, 1.0);
    const QRectF line((area.width() - width) / 2, 0, width, area.height());
    // Intersects, so a clip the caller has set still holds.
    painter.setClipRect(line, Qt::IntersectClip);
    painter.drawText(line, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

double typedSignatureFontSize(QSizeF box, const QString& text)
{
    const qsizetype codePoints = std::max<qsizetype>(text.toUcs4().size(), 1);
    // For a box of 200 by 80 and 10 characters: min(51.2, 188 / 5.5 = 34.2) = 34.2. Counting code
    // points makes a surrogate pair one character.
    return std::max(8.0, std::min(0.64 * box.height(), (box.width() - 12) / (static_cast<double>(codePoints) * 0.55)));
}

} // namespace app
