/*
 * Holds either a known share or a frame counter driven by a timer, which runs only while no value
 * is set and the widget is visible.
 */
#include "palvex_pdf/ui/kit/progress_indicator.h"

#include <algorithm>

namespace app {

ProgressIndicator::ProgressIndicator(int framesPerCycle, QWidget* parent)
    : QWidget(parent), framesPerCycle_(framesPerCycle)
{
    tick_.setInterval(16);
    connect(&tick_, &QTimer::timeout, this, [this] {
        // The wrap keeps phase() below 1: with 90 frames, 89 is followed by 0, and a cycle takes
        // about 1.4 seconds.
        frame_ = (frame_ + 1) % framesPerCycle_;
        update();
    });
}

void ProgressIndicator::setValue(std::optional<qreal> value)
{
    value_ = value.has_value() ? std::optional(std::clamp(*value, 0.0, 1.0)) : std::nullopt;
    if (value_) {
        tick_.stop();
    } else if (isVisible()) {
        tick_.start();
    }
    update();
}

void ProgressIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!value_) {
        tick_.start();
    }
}

void ProgressIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    tick_.stop();
}

} // namespace app
