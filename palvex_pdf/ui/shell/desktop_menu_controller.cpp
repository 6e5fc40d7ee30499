/*
 * Keeps a stack of menu command sets and tells listeners when the set on top may have changed. The
 * caller owns each registration while the stack holds a plain pointer to it, so disposal, explicit
 * or by the destructor, has to take that pointer off again. Registrations refer back to the
 * controller, which must therefore outlive them. Changes that affect the top are folded into one
 * queued signal, after which listeners read the active set.
 */
#include "palvex_pdf/ui/shell/desktop_menu_controller.h"

#include "palvex_pdf/core/errors.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace app {

DesktopMenuCallback makeMenuCallback(std::function<QCoro::Task<>()> callback)
{
    // Each call makes a new object, so wrapping the same lambda twice gives two callbacks that
    // sameAs() treats as different.
    return std::make_shared<const std::function<QCoro::Task<>()>>(std::move(callback));
}

bool DesktopMenuActions::sameAs(const DesktopMenuActions& other) const
{
    return openPdf == other.openPdf && print == other.print && exportPdf == other.exportPdf && find == other.find &&
           findNext == other.findNext && findPrevious == other.findPrevious;
}

DesktopMenuRegistration::DesktopMenuRegistration(Key /*key*/, DesktopMenuController& controller, DesktopMenuActions actions)
    : controller_(controller), actions_(std::move(actions))
{
}

DesktopMenuRegistration::~DesktopMenuRegistration() { dispose(); }

void DesktopMenuRegistration::update(DesktopMenuActions actions)
{
    if (disposed_) {
        throw StateError(QStringLiteral("Menu registration was disposed"));
    }
    if (actions_.sameAs(actions)) {
        return;
    }
    actions_ = std::move(actions);
    // A covered registration stores its new set silently; activeActions() reads it once the
    // registration is on top.
    if (controller_.active() == this) {
        controller_.announceChange();
    }
}

void DesktopMenuRegistration::dispose()
{
    if (disposed_) {
        return;
    }
    disposed_ = true;
    controller_.remove(*this);
}

DesktopMenuController::DesktopMenuController(QObject* parent) : QObject(parent) {}

DesktopMenuController::~DesktopMenuController() = default;

DesktopMenuController& DesktopMenuController::instance()
{
    // Lives as long as the application object, which outlives every screen.
    static DesktopMenuController* controller = new DesktopMenuController(QCoreApplication::instance());
    return *controller;
}

std::unique_ptr<DesktopMenuRegistration> DesktopMenuController::registerActions(DesktopMenuActions actions)
{
    auto registration = std::make_unique<DesktopMenuRegistration>(DesktopMenuRegistration::Key{}, *this, std::move(actions));
    stack_.push_back(registration.get());
    announceChange();
    return registration;
}

const DesktopMenuActions* DesktopMenuController::activeActions() const
{
    const DesktopMenuRegistration* top = active();
    // Points into the registration, so use it at once and don't keep it past that registration's
    // life.
    return top ? &top->actions() : nullptr;
}

const DesktopMenuRegistration* DesktopMenuController::active() const { return stack_.empty() ? nullptr : stack_.back(); }

void DesktopMenuController::announceChange()
{
    if (notificationPending_) {
        return;
    }
    notificationPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so a change made by a slot queues another notification.
            notificationPending_ = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

void DesktopMenuController::remove(DesktopMenuRegistration& registration)
{
    // Read before the erase. With A below B, removing B announces because A takes over; removing A
    // leaves B on top and announces nothing.
    const DesktopMenuRegistration* wasActive = active();
    const auto found = std::find(stack_.begin(), stack_.end(), &registration);
    if (found == stack_.end()) {
        return;
    }
    stack_.erase(found);
    if (wasActive == &registration) {
        announceChange();
    }
}

} // namespace app
