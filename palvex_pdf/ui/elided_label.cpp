/*
 * Paints one line of text, cut with an ellipsis to the width the widget has at the moment. The cut
 * text is not stored: painting and the tooltip test both compute it again through shownText(), so
 * the tooltip has to be refreshed after a change of text, width or font.
 */
#include "palvex_pdf/ui/elided_label.h"

#include "palvex_pdf/ui/app_theme.h"

#include <QEvent>
#include <QPainter>

namespace app {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QWidget(parent), color_(AppTheme::current().colors().onSurface)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setText(text);
}

void ElidedLabel::setText(const QString& text)
{
    text_ = text;
    setAccessibleName(text);
    refreshToolTip();
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color)
{
    color_ = color;
    update();
}

QString ElidedLabel::shownText() const
{
    // Line breaks would make a second line; the label is one line.
    QString flat = text_;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(flat, Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const
{
    // Asks for the width of the whole text; a layout may give less, down to the ellipsis alone in
    // minimumSizeHint().
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")), fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The fading is worked out at each paint, so color_ keeps the full colour while the label is
    // disabled.
    painter.setPen(isEnabled() ? color_ : withOpacity(color_, 0.38));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refreshToolTip();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        refreshToolTip();
    }
}

void ElidedLabel::refreshToolTip()
{
    setToolTip(isElided() ? text_ : QString());
}

} // namespace app
