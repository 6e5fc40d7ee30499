/*
 * Keeps a stack of menu command sets, one per registration, and signals when the top set may have
 * changed. registerActions() pushes a registration and gives its ownership to the caller, while
 * the stack keeps a plain pointer that dispose() takes out again. Registrations call back into the
 * controller when destroyed, so it has to outlive them.
 */
#include "palvex_pdf/ui/macos_menu_controller.h"

#include "palvex_pdf/core/errors.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace app {

// Each call makes a new object, so wrapping the same function twice gives callbacks that compare
// unequal. A screen has to keep the result for sameAs() to find no change.
MacosMenuCallback makeMenuCallback(std::function<QCoro::Task<>()> callback)
{
    return std::make_shared<const std::function<QCoro::Task<>()>>(std::move(callback));
}

bool MacosMenuActions::sameAs(const MacosMenuActions& other) const
{
    return openPdf == other.openPdf && print == other.print && exportPdf == other.exportPdf && find == other.find &&
           findNext == other.findNext && findPrevious == other.findPrevious;
}

MacosMenuRegistration::MacosMenuRegistration(Key /*key*/, MacosMenuController& controller, MacosMenuActions actions)
    : controller_(controller), actions_(std::move(actions))
{
}

MacosMenuRegistration::~MacosMenuRegistration() { dispose(); }

void MacosMenuRegistration::update(MacosMenuActions actions)
{
    if (disposed_) {
        throw StateError(QStringLiteral("Menu registration was disposed"));
    }
    if (actions_.sameAs(actions)) {
        return;
    }
    actions_ = std::move(actions);
    // A covered registration changes silently; its new actions are read once it is on top, which
    // remove() announces.
    if (controller_.active() == this) {
        controller_.announceChange();
    }
}

void MacosMenuRegistration::dispose()
{
    if (disposed_) {
        return;
    }
    // Set before the removal, so the destructor's call after an explicit dispose() returns early.
    disposed_ = true;
    controller_.remove(*this);
}

MacosMenuController::MacosMenuController(QObject* parent) : QObject(parent) {}

MacosMenuController::~MacosMenuController() = default;

// The first call fixes the parent, so it has to come after the application object exists.
MacosMenuController& MacosMenuController::instance()
{
    // Lives as long as the application object, which outlives every screen.
    static MacosMenuController* controller = new MacosMenuController(QCoreApplication::instance());
    return *controller;
}

std::unique_ptr<MacosMenuRegistration> MacosMenuController::registerActions(MacosMenuActions actions)
{
    auto registration = std::make_unique<MacosMenuRegistration>(MacosMenuRegistration::Key{}, *this, std::move(actions));
    stack_.push_back(registration.get());
    announceChange();
    return registration;
}

const MacosMenuActions* MacosMenuController::activeActions() const
{
    const MacosMenuRegistration* top = active();
    return top ? &top->actions() : nullptr;
}

const MacosMenuRegistration* MacosMenuController::active() const { return stack_.empty() ? nullptr : stack_.back(); }

void MacosMenuController::announceChange()
{
    if (notificationPending_) {
        return;
    }
    notificationPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so a change made by a slot queues a further notification
            // instead of being lost.
            notificationPending_ = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

void MacosMenuController::remove(MacosMenuRegistration& registration)
{
    // Read before the erase, which would change the top. With A below B, removing B announces A's
    // return, while removing A leaves B active and stays silent.
    const MacosMenuRegistration* wasActive = active();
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
