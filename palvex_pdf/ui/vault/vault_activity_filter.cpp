/*
 * Calls a callback for each event that counts as user input and lets the event travel on.
 */
#include "palvex_pdf/ui/vault/vault_activity_filter.h"

#include <QEvent>

namespace app {

VaultActivityFilter::VaultActivityFilter(std::function<void()> onActivity, QObject* parent)
    : QObject(parent), onActivity_(std::move(onActivity))
{
}

bool VaultActivityFilter::isActivity(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::Gesture:
    case QEvent::NativeGesture:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
        return true;
    default:
        return false;
    }
}

// The callback runs before the receiver sees the event. Qt can deliver one input to several
// objects in turn, so it may run more than once for a single key press and has to tolerate that.
bool VaultActivityFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (isActivity(event->type())) {
        onActivity_();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace app
