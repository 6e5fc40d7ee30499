#pragma once

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace app {

// One menu command of a screen. Commands are compared by identity, so a screen that hands the
// same callback objects again changes nothing.
using MacosMenuCallback = std::shared_ptr<const std::function<QCoro::Task<>()>>;

MacosMenuCallback makeMenuCallback(std::function<QCoro::Task<>()> callback);

// The File and Find commands a screen offers; a missing one disables its menu item.
struct MacosMenuActions {
    MacosMenuCallback openPdf = {};
    MacosMenuCallback print = {};
    MacosMenuCallback exportPdf = {};
    MacosMenuCallback find = {};
    MacosMenuCallback findNext = {};
    MacosMenuCallback findPrevious = {};

    // Callback by callback, by identity.
    [[nodiscard]] bool sameAs(const MacosMenuActions& other) const;
};

class MacosMenuController;

// One screen's registration. Destroying it disposes it, so a screen that goes away can never
// leave its commands behind in the menu.
class MacosMenuRegistration {
public:
    // Only the controller makes registrations.
    class Key {
        friend class MacosMenuController;
        Key() = default;
    };
    MacosMenuRegistration(Key key, MacosMenuController& controller, MacosMenuActions actions);
    ~MacosMenuRegistration();
    MacosMenuRegistration(const MacosMenuRegistration&) = delete;
    MacosMenuRegistration& operator=(const MacosMenuRegistration&) = delete;

    [[nodiscard]] const MacosMenuActions& actions() const { return actions_; }
    [[nodiscard]] bool isDisposed() const { return disposed_; }

    // Throws StateError "Menu registration was disposed" after dispose().
    void update(MacosMenuActions actions);
    // Idempotent.
    void dispose();

private:
    MacosMenuController& controller_;
    MacosMenuActions actions_;
    bool disposed_ = false;
};

// The screens' registrations, newest on top; the top one drives the File and Find menus. A
// covered screen keeps its registration below, so its commands return when the cover goes.
class MacosMenuController : public QObject {
    Q_OBJECT

public:
    explicit MacosMenuController(QObject* parent = nullptr);
    ~MacosMenuController() override;

    // The process's controller, created on first use.
    static MacosMenuController& instance();

    [[nodiscard]] std::unique_ptr<MacosMenuRegistration> registerActions(MacosMenuActions actions);
    // The top registration's actions, or nothing while no screen is registered.
    [[nodiscard]] const MacosMenuActions* activeActions() const;
    [[nodiscard]] int registrationCount() const { return static_cast<int>(stack_.size()); }

signals:
    // At most once per turn of the event loop, however many changes that turn made: the menu
    // is rebuilt after the current work, never in the middle of it.
    void changed();

private:
    friend class MacosMenuRegistration;

    [[nodiscard]] const MacosMenuRegistration* active() const;
    void announceChange();
    void remove(MacosMenuRegistration& registration);

    std::vector<MacosMenuRegistration*> stack_;
    bool notificationPending_ = false;
};

} // namespace app
