#pragma once

// A drag with the left button as the pointer does it: a press on the widget, one movement to each
// further point (the button held), a release at the last point. Points are the widget's own.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <vector>

namespace app::testing {

inline void dragThrough(QWidget* widget, const std::vector<QPointF>& points)
{
    // The pointer moves on the screen: a widget that moves under it (a dragged box) sees its
    // positions change, so each position is taken from where the widget is at that moment.
    const QPointF origin = widget->mapToGlobal(QPointF(0, 0));
    QTest::mousePress(widget, Qt::LeftButton, {}, points.front().toPoint());
    for (std::size_t i = 1; i < points.size(); ++i) {
        const QPointF global = origin + points[i];
        QMouseEvent move(QEvent::MouseMove, widget->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &move);
    }
    QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->mapFromGlobal(origin + points.back()).toPoint());
}

// A drag from the widget's centre by `by` logical pixels in `steps` equal movements.
inline void dragBy(QWidget* widget, QPoint by, int steps = 3)
{
    const QPointF start(widget->width() / 2, widget->height() / 2);
    std::vector<QPointF> points{start};
    for (int i = 1; i <= steps; ++i) {
        points.push_back(start + QPointF(by) * i / steps);
    }
    dragThrough(widget, points);
}

} // namespace app::testing
