/*
 * Paints the track over the whole widget and on top of it either the known share or a moving
 * segment, whose position comes from the base class's phase.
 */
#include "palvex_pdf/ui/kit/linear_progress_line.h"

#include "palvex_pdf/ui/shell/app_theme.h"

#include <QPainter>

namespace app {

LinearProgressLine::LinearProgressLine(QWidget* parent) : ProgressIndicator(90, parent)
{
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LinearProgressLine::paintEvent(QPaintEvent*)
{
    const ColorScheme& colors = AppTheme::current().colors();
    QPainter painter(this);
    painter.fillRect(rect(), colors.primaryContainer);
    if (value()) {
        painter.fillRect(QRectF(0, 0, width() * *value(), height()), colors.primary);
        return;
    }
    // A segment a third of the width sweeping from left to right.
    const qreal segment = width() / 3.0;
    // The segment starts and ends out of sight, so the loop has no visible jump: at width 300 it
    // is 100 wide, and its left edge runs from -100 at phase 0 towards 300.
    painter.fillRect(QRectF((width() + segment) * phase() - segment, 0, segment, height()), colors.primary);
}

} // namespace app
