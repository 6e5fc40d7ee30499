/*
 * Paints a filled, rounded outline beneath the card's children. Both colours are read from the
 * theme once, at construction, and afterwards change only through the setters, which schedule a
 * repaint.
 */
#include "palvex_pdf/ui/kit/outlined_card.h"

#include <QPainter>

namespace app {

OutlinedCard::OutlinedCard(QWidget* parent, int cornerRadius)
    : QFrame(parent), radius_(cornerRadius), fill_(AppTheme::current().colors().surfaceContainerLowest),
      border_(AppTheme::current().colors().outlineVariant)
{
}

void OutlinedCard::setFillColor(const QColor& color)
{
    fill_ = color;
    update();
}

void OutlinedCard::setBorderColor(const QColor& color)
{
    border_ = color;
    update();
}

void OutlinedCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border_, 1));
    painter.setBrush(fill_);
    // The half-pixel inset keeps the 1-pixel pen inside the widget: at width 100 the path runs
    // from 0.5 to 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

} // namespace app
