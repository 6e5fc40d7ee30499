/*
 * Parent and coordinate walks go on across graphics views, where Qt's own parent chain stops.
 * visualParent() makes the single step from an embedded widget to its view; hostWindow() repeats
 * it until nothing lies beyond, and screenRect() does the same while carrying the widget's outline
 * along.
 */
#include "palvex_pdf/ui/kit/widget_tree.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPolygonF>
#include <QRect>
#include <QWidget>

namespace app {

QWidget* visualParent(const QWidget* widget)
{
    if (widget == nullptr) {
        return nullptr;
    }
    if (QWidget* parent = widget->parentWidget()) {
        return parent;
    }
    const QGraphicsProxyWidget* proxy = widget->graphicsProxyWidget();
    if (proxy == nullptr || proxy->scene() == nullptr || proxy->scene()->views().isEmpty()) {
        return nullptr;
    }
    // A scene shown in several views is taken to be in the first.
    return proxy->scene()->views().constFirst();
}

QWidget* hostWindow(const QWidget* widget)
{
    const QWidget* current = widget;
    while (current != nullptr) {
        const QWidget* top = current->window();
        // A separate window with a parent widget, such as a dialog, does not end the walk: it goes
        // on into the parent's window, so the outermost window is returned.
        QWidget* beyond = visualParent(top);
        if (beyond == nullptr) {
            return const_cast<QWidget*>(top);
        }
        current = beyond;
    }
    return nullptr;
}

QRect screenRect(const QWidget* widget)
{
    QPolygonF area(QRectF(QPointF(0, 0), QSizeF(widget->size())));
    const QWidget* current = widget;
    for (;;) {
        const QWidget* top = current->window();
        area.translate(QPointF(current->mapTo(top, QPoint(0, 0))));
        const QGraphicsProxyWidget* proxy = top->graphicsProxyWidget();
        if (proxy == nullptr || proxy->scene() == nullptr || proxy->scene()->views().isEmpty()) {
            return area.boundingRect().translated(QPointF(top->mapToGlobal(QPoint(0, 0)))).toAlignedRect();
        }
        const QGraphicsView* view = proxy->scene()->views().constFirst();
        // The outline goes from the embedded window through the scene into viewport coordinates,
        // hence the next round starts at the viewport. With both origins aligned and a view scale
        // of 0.5, a 100 x 40 area at (10, 20) becomes 50 x 20 at (5, 10).
        area = QPolygonF(view->mapFromScene(proxy->mapToScene(area)));
        current = view->viewport();
    }
}

} // namespace app
