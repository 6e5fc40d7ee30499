#pragma once

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace app {

// One menu command of a screen. Commands are compared by identity, so a screen that hands the
// same callback objects again changes nothing.
using DesktopMenuCallback = std::shared_ptr<const std::function<QCoro::Task<>()>>;

DesktopMenuCallback makeMenuCallback(std::function<QCoro::Task<>()> callback);

// The File and Find commands a screen offers; a missing one disables its menu item.
struct DesktopMenuActions {
    DesktopMenuCallback openPdf = {};
    DesktopMenuCallback print = {};
    DesktopMenuCallback exportPdf = {};
    DesktopMenuCallback find = {};
    DesktopMenuCallback findNext = {};
    DesktopMenuCallback findPrevious = {};

    // Callback by callback, by identity.
    [[nodiscard]] bool sameAs(const DesktopMenuActions& other) const;
};

class DesktopMenuController;

// One screen's registration. Destroying it disposes it, so a screen that goes away can never
// leave its commands behind in the menu.
class DesktopMenuRegistration {
public:
    // Only the controller makes registrations.
    class Key {
        friend class DesktopMenuController;
        Key() = default;
    };
    DesktopMenuRegistration(Key key, DesktopMenuController& controller, DesktopMenuActions actions);
    ~DesktopMenuRegistration();
    DesktopMenuRegistration(const DesktopMenuRegistration&) = delete;
    DesktopMenuRegistration& operator=(const DesktopMenuRegistration&) = delete;

    [[nodiscard]] const DesktopMenuActions& actions() const { return actions_; }
    [[nodiscard]] bool isDisposed() const { return disposed_; }

    // Throws StateError "Menu registration was disposed" after dispose().
    void update(DesktopMenuActions actions);
    // Idempotent.
    void dispose();

private:
    DesktopMenuController& controller_;
    DesktopMenuActions actions_;
    bool disposed_ = false;
};

// The screens' registrations, newest on top; the top one drives the File and Find menus. A
// covered screen keeps its registration below, so its commands return when the cover goes.
class DesktopMenuController : public QObject {
    Q_OBJECT

public:
    explicit DesktopMenuController(QObject* parent = nullptr);
    ~DesktopMenuController() override;

    // The process's controller, created on first use.
    static DesktopMenuController& instance();

    [[nodiscard]] std::unique_ptr<DesktopMenuRegistration> registerActions(DesktopMenuActions actions);
    // The top registration's actions, or nothing while no screen is registered.
    [[nodiscard]] const DesktopMenuActions* activeActions() const;
    [[nodiscard]] int registrationCount() const { return static_cast<int>(stack_.size()); }

signals:
    // At most once per turn of the event loop, however many changes that turn made: the menu
    // is rebuilt after the current work, never in the middle of it.
    void changed();

private:
    friend class DesktopMenuRegistration;

    [[nodiscard]] const DesktopMenuRegistration* active() const;
    void announceChange();
    void remove(DesktopMenuRegistration& registration);

    std::vector<DesktopMenuRegistration*> stack_;
    bool notificationPending_ = false;
};

} // namespace app
