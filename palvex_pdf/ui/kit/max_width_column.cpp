/*
 * Places one content widget by hand in the middle of this one, no wider than the maximum. Size
 * questions from the parent's layout are answered from the content, and the same width rule serves
 * both measuring and placing, so the height reported fits the width given.
 */
#include "palvex_pdf/ui/kit/max_width_column.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

MaxWidthColumn::MaxWidthColumn(int maxWidth, QWidget* parent)
    : QWidget(parent), maxWidth_(maxWidth), content_(new QWidget(this))
{
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
}

QVBoxLayout* MaxWidthColumn::contentLayout() const
{
    // The cast holds only while the content keeps the QVBoxLayout that the constructor installed.
    return static_cast<QVBoxLayout*>(content_->layout());
}

int MaxWidthColumn::contentWidthFor(int width) const
{
    return std::min(width, maxWidth_);
}

QSize MaxWidthColumn::sizeHint() const
{
    const QSize hint = content_->sizeHint();
    return {std::min(hint.width(), maxWidth_), hint.height()};
}

QSize MaxWidthColumn::minimumSizeHint() const
{
    return content_->minimumSizeHint();
}

int MaxWidthColumn::heightForWidth(int width) const
{
    const int inner = contentWidthFor(width);
    // Measured at the capped width, since wrapped text grows taller there: with a maximum of 540,
    // a width of 1400 asks for the height at 540.
    return content_->hasHeightForWidth() ? content_->heightForWidth(inner) : content_->sizeHint().height();
}

void MaxWidthColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int inner = contentWidthFor(width());
    content_->setGeometry((width() - inner) / 2, 0, inner, height());
}

// The content's own layout changes reach the parent's layout through this widget.
bool MaxWidthColumn::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
    }
    return QWidget::event(event);
}

} // namespace app
