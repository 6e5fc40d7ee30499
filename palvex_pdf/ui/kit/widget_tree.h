#pragma once

class QRect;
class QWidget;

namespace app {

// Widgets shown inside a graphics view (a ScaleToFitBox) are top-level widgets of their own to
// Qt: their parent chain ends at the widget the view's proxy holds. These walks continue from
// there to the view, so such widgets find the navigator, dialogs and snack bars of the window
// they are seen in.

// The parent widget, or for a widget embedded in a graphics view, that view; null at the top.
QWidget* visualParent(const QWidget* widget);
// The top-level window the widget is seen in.
QWidget* hostWindow(const QWidget* widget);
// Where the widget is seen on the screen, in global logical coordinates, through the scale of
// any graphics view it is shown in (QWidget::mapToGlobal stops at the view and misses it).
QRect screenRect(const QWidget* widget);

} // namespace app
