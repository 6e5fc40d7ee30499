/*
 * Draws one arc per paint, reading value() and phase() from ProgressIndicator to choose between a
 * known share and a turning arc.
 */
#include "palvex_pdf/ui/kit/circular_spinner.h"

#include "palvex_pdf/ui/shell/app_theme.h"

#include <QPainter>

namespace app {

CircularSpinner::CircularSpinner(int diameter, qreal strokeWidth, QWidget* parent)
    : ProgressIndicator(60, parent), stroke_(strokeWidth), color_(AppTheme::current().colors().primary)
{
    setFixedSize(diameter, diameter);
}

void CircularSpinner::setColor(const QColor& color)
{
    color_ = color;
    update();
}

void CircularSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on its path, so a stroke of 2 needs an inset of 1 to stay inside the
    // widget.
    const QRectF ring = QRectF(rect()).adjusted(stroke_ / 2, stroke_ / 2, -stroke_ / 2, -stroke_ / 2);
    QPen pen(color_, stroke_);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt angles are sixteenths of a degree, counter-clockwise from three o'clock.
    constexpr int fullTurn = 360 * 16;
    // Negative spans run clockwise: 0.25 draws -1440, from twelve to three o'clock.
    if (value()) {
        painter.drawArc(ring, fullTurn / 4, -qRound(*value() * fullTurn));
    } else {
        painter.drawArc(ring, fullTurn / 4 - qRound(phase() * fullTurn), -fullTurn * 3 / 4);
    }
}

} // namespace app
