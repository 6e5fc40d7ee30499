/*
 * Finds the window a widget really appears in, also when it is embedded in a graphics scene, where
 * the parent chain ends at the proxy.
 */
#include "palvex_pdf/ui/widget_tree.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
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
    // A scene may have several views; the first one stands for all.
    return proxy->scene()->views().constFirst();
}

QWidget* hostWindow(const QWidget* widget)
{
    const QWidget* current = widget;
    // Each round climbs from one window to whatever holds it, so nested embedding is followed
    // outwards too.
    while (current != nullptr) {
        const QWidget* top = current->window();
        QWidget* beyond = visualParent(top);
        if (beyond == nullptr) {
            return const_cast<QWidget*>(top);
        }
        current = beyond;
    }
    return nullptr;
}

} // namespace app
