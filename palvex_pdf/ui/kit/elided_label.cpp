/*
 * Draws one line of text cut with an ellipsis to the width at hand, and supplies helpers that
 * measure a line and cut wrapped text. Changes of text, size, font and layout direction all lead
 * to refit(), which stores the fitted line in shown_ and then brings the tooltip up to date.
 * paintEvent() only draws shown_, so anything that alters the fit has to go through refit().
 * sizeHint() measures text_ rather than shown_, so a cut label still asks for its full width.
 */
#include "palvex_pdf/ui/kit/elided_label.h"

#include "palvex_pdf/ui/shell/app_theme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace app {

int textLineHeight(const QFontMetrics& metrics)
{
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: an underscore with its
    // bottom at 4 reaches 5 pixels below the baseline and wins over a descent of 4.
    return metrics.ascent() + std::max(metrics.descent(), metrics.boundingRect(QLatin1Char('_')).bottom() + 1);
}

QString elidedLines(const QString& text, const QFont& font, int width, int lines)
{
    const QFontMetrics metrics(font);
    if (lines <= 1 || width <= 0) {
        return metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList shown;
    for (int line = 0; line < lines; ++line) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid()) {
            break;
        }
        textLine.setLineWidth(width);
        // The last line gets all the remaining text, not just what the layout put on it; otherwise
        // elidedText() would see a piece that fits and add no ellipsis.
        if (line + 1 == lines) {
            shown.append(metrics.elidedText(text.mid(textLine.textStart()), Qt::ElideRight, width));
        } else {
            shown.append(text.mid(textLine.textStart(), textLine.textLength()).trimmed());
        }
    }
    layout.endLayout();
    return shown.join(QLatin1Char('\n')).trimmed();
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QWidget(parent), color_(AppTheme::current().colors().onSurface)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // While the base constructor runs, the virtual call to fitted() reaches this class's version;
    // a subclass's override first applies at the next refit().
    setText(text);
}

void ElidedLabel::setText(const QString& text)
{
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    refit();
}

void ElidedLabel::setWholeTextToolTip(bool always)
{
    wholeTextToolTip_ = always;
    refreshToolTip();
}

void ElidedLabel::setColor(const QColor& color)
{
    color_ = color;
    update();
}

QString ElidedLabel::fitted(const QString& line, int width) const { return fontMetrics().elidedText(line, Qt::ElideRight, width); }

void ElidedLabel::refit()
{
    // Line breaks would make a second line; the label is one line.
    QString line = text_;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    shown_ = fitted(line, contentsRect().width());
    refreshToolTip();
    update();
}

// Fractional advances are rounded up, so a label at its hint is never cut.
QSize ElidedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    // An advance of 80.2 becomes 81, and the extra pixel makes it 82.
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 1;
    return {width + m.left() + m.right(), textLineHeight(fontMetrics()) + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(),
            textLineHeight(fontMetrics()) + m.top() + m.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(isEnabled() ? color_ : withOpacity(color_, 0.38));
    // The line box centred, the text on its top: the baseline leaves room for an underscore.
    const QRect area = contentsRect();
    const int line = textLineHeight(fontMetrics());
    const QRect box(area.left(), area.top() + (area.height() - line) / 2, area.width(), line);
    painter.drawText(box, Qt::AlignLeading | Qt::AlignTop, shown_);
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Both hints depend on the font, so the parent layout is told before the text is fitted to the
    // present width.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        updateGeometry();
        refit();
    }
}

void ElidedLabel::refreshToolTip()
{
    // Reads shown_ through isElided(), so it must run after shown_ has been set.
    setToolTip(wholeTextToolTip_ || isElided() ? text_ : QString());
}

} // namespace app
