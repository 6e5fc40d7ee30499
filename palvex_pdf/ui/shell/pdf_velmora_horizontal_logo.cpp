/*
 * Paints the logo from paths, gradients and text in canvas units rather than pixels. paintInto()
 * maps the canvas onto the rectangle from fittedRect(), then draws the paper first and the name
 * over it; paintEvent() calls it with the widget's own rectangle. The drawing helpers leave pen,
 * brush and font changed, so they rely on paintInto() to save and restore the painter.
 */
#include "palvex_pdf/ui/shell/pdf_velmora_horizontal_logo.h"

#include "palvex_pdf/ui/shell/app_theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace app {

namespace {

const QColor lightCyan(0x8E, 0xE4, 0xF7);
const QColor skyBlue(0x3F, 0xA4, 0xE8);
const QColor deepBlue(0x1D, 0x3F, 0x8F);
const QColor darkBlue(0x12, 0x2B, 0x66);
const QColor shadowBlue(0x0B, 0x1F, 0x4D);
const QColor paleBlue(0xDD, 0xEC, 0xFB);
const QColor veryPaleBlue(0xEE, 0xF5, 0xFD);
const QColor lightBlue(0xA9, 0xCD, 0xF2);
const QColor amber(0xF2, 0xA5, 0x16);
const QColor lightAmber(0xFF, 0xD7, 0x6A);
const QColor deepAmber(0xE0, 0x86, 0x0B);

// A soft shadow under an opaque shape: the shape repeated a little lower, in widening,
// fading strokes of a dark blue, so it reads as blurred without a blur pass.
void drawShadow(QPainter& painter, const QPainterPath& shape, qreal elevation)
{
    // Without the save and restore, the downward shift would also move the shape that drawShape()
    // fills next.
    painter.save();
    painter.translate(0, elevation * 0.5);
    painter.setBrush(Qt::NoBrush);
    // Goes from the widest, faintest ring to the narrowest, strongest one. At elevation 5, ring 3
    // is 9 wide at 5% opacity and ring 1 is 3 wide at 15%; half of each stroke falls outside the
    // outline, and the overlap darkens towards the edge.
    for (int ring = 3; ring >= 1; --ring) {
        QColor color = shadowBlue;
        color.setAlphaF(static_cast<float>(0.05 * (4 - ring)));
        painter.setPen(QPen(color, elevation * ring * 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(shape);
    }
    QColor core = shadowBlue;
    core.setAlphaF(0.18F);
    painter.fillPath(shape, core);
    painter.restore();
}

void drawShape(QPainter& painter, const QPainterPath& shape, const QBrush& fill, qreal elevation)
{
    // The shadow must come first, as its core fill and the inner half of its strokes would
    // otherwise tint the shape.
    drawShadow(painter, shape, elevation);
    painter.fillPath(shape, fill);
}

QLinearGradient gradient(QPointF from, QPointF to, std::initializer_list<std::pair<qreal, QColor>> stops)
{
    QLinearGradient g(from, to);
    for (const auto& [at, color] : stops) {
        // Stops are fractions of the way between the two points, which are in canvas units like
        // the paths. Beyond the ends the outer colours simply continue.
        g.setColorAt(at, color);
    }
    return g;
}

// The painting of the paper sheets on the 340 x 96 canvas.
void paintPaper(QPainter& painter)
{
    QPainterPath tile;
    // At elevation 3 the shadow moves down by 1.5, so the tile's shifted bottom edge lands on 94.5
    // + 1.5 = 96, the canvas height.
    tile.addRoundedRect(QRectF(QPointF(1.5, 1.5), QPointF(338.5, 94.5)), 20, 20);
    drawShape(painter, tile,
              gradient({0, 0}, {340, 96}, {{0.0, lightCyan}, {0.48, skyBlue}, {1.0, deepBlue}}), 3);

    // The back sheet, tilted slightly counter-clockwise about its centre.
    const QRectF backRect(34, 19, 261, 68);
    QPainterPath back;
    // The sheet is built around the origin so that the rotation turns it about its own centre.
    // QTransform applies the last call first: points are rotated, then moved to the centre at
    // (164.5, 53). The angle is about 2 degrees, which lifts the right end by some 4.6 units.
    back.addRoundedRect(QRectF(-backRect.width() / 2, -backRect.height() / 2, backRect.width(), backRect.height()), 11,
                        11);
    QTransform turn;
    turn.translate(backRect.center().x(), backRect.center().y());
    turn.rotateRadians(-0.035);
    drawShape(painter, turn.map(back),
              gradient({34, 0}, {295, 0}, {{0.0, Qt::white}, {1.0, paleBlue}}), 3);

    QPainterPath front;
    front.moveTo(53, 10);
    front.lineTo(285, 10);
    // Cuts the top right corner along a 33 by 33 diagonal. The fold below starts and ends on the
    // same two points, (285, 10) and (318, 43), so both must change together.
    front.lineTo(318, 43);
    front.lineTo(318, 77);
    front.quadTo(318, 86, 309, 86);
    front.lineTo(53, 86);
    front.quadTo(43, 86, 43, 76);
    front.lineTo(43, 20);
    front.quadTo(43, 10, 53, 10);
    front.closeSubpath();
    drawShape(painter, front, gradient({43, 10}, {318, 86}, {{0.0, Qt::white}, {1.0, veryPaleBlue}}), 5);

    QPainterPath fold;
    fold.moveTo(285, 10);
    fold.lineTo(285, 35);
    fold.quadTo(285, 43, 293, 43);
    fold.lineTo(318, 43);
    fold.closeSubpath();
    drawShape(painter, fold, gradient({285, 0}, {318, 0}, {{0.0, paleBlue}, {1.0, lightBlue}}), 2);

    const QPointF sun(297, 69);
    painter.setPen(QPen(amber, 2.2, Qt::SolidLine, Qt::RoundCap));
    for (int k = 0; k < 8; ++k) {
        // Steps of 45 degrees; y grows downwards, so k = 2 points straight down. Rays run from 8
        // to 11 units out, clear of the disc's radius of 5.6 even with their round caps.
        const qreal angle = k * std::numbers::pi / 4;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(sun + direction * 8, sun + direction * 11);
    }
    QRadialGradient disc(sun, 5.6);
    disc.setColorAt(0, lightAmber);
    disc.setColorAt(1, deepAmber);
    // Drops the ray pen, which would otherwise outline the disc in amber.
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(sun, 5.6, 5.6);
}

void paintName(QPainter& painter)
{
    QFont font(QString::fromLatin1(AppTheme::uiFamily));
    // A pixel size is measured in canvas units under the painter's scale, so the name keeps its
    // proportion to the paper whatever the screen's DPI.
    font.setPixelSize(26);
    font.setWeight(QFont::Black);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.7);
    painter.setFont(font);
    // Text is drawn with the pen, and paintPaper() leaves the painter with none, so this line is
    // what makes the name visible.
    painter.setPen(darkBlue);
    // Line height 1.0: the box is exactly one font size high; the name is never wrapped.
    painter.drawText(QRectF(58, 34, 222, 26), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QStringLiteral("PDF VELMORA"));
}

} // namespace

PdfVelmoraHorizontalLogo::PdfVelmoraHorizontalLogo(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pdf-velmora-horizontal-logo"));
    setAccessibleName(QStringLiteral("PDF VELMORA"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QRectF PdfVelmoraHorizontalLogo::fittedRect(const QRectF& box)
{
    // The smaller ratio wins, so the whole canvas fits. A 170 x 96 box gives min(0.5, 1) = 0.5,
    // hence a 170 x 48 logo placed 24 below the top.
    const qreal scale = std::min(box.width() / canvasWidth, box.height() / canvasHeight);
    const QSizeF size(canvasWidth * scale, canvasHeight * scale);
    return {QPointF(box.left(), box.top() + (box.height() - size.height()) / 2), size};
}

void PdfVelmoraHorizontalLogo::paintInto(QPainter& painter, const QRectF& box)
{
    const QRectF target = fittedRect(box);
    // A box without width or height gives a zero scale, which leaves nothing to draw and a
    // transform that cannot be inverted.
    if (target.isEmpty()) {
        return;
    }
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.translate(target.topLeft());
    painter.scale(target.width() / canvasWidth, target.height() / canvasHeight);
    paintPaper(painter);
    paintName(painter);
    painter.restore();
}

QSize PdfVelmoraHorizontalLogo::sizeHint() const
{
    return {static_cast<int>(canvasWidth), static_cast<int>(canvasHeight)};
}

int PdfVelmoraHorizontalLogo::heightForWidth(int width) const
{
    // A width of 170 gives 48, the height at which fittedRect() has no space left over.
    return qRound(width / aspectRatio);
}

void PdfVelmoraHorizontalLogo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintInto(painter, QRectF(rect()));
}

} // namespace app
