// Guards the menu registration stack: the newest live registration drives the menu, covered or
// unchanged registrations never notify, disposal is final, and notifications are coalesced.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/ui/shell/desktop_menu_controller.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace app {
namespace {

// Drives a DesktopMenuController through registrations, updates and disposals, and checks which
// action set is active and how many change notifications arrive. The table test keeps one
// controller and three handles across all its steps, so each step builds on the one before and
// their order matters. After each step the active set is compared first, then settle() runs the
// event loop and counts the signals. The commands do nothing and are never run; they only fill the
// sets.
DesktopMenuCallback command()
{
    return makeMenuCallback([]() -> QCoro::Task<> { co_return; });
}

struct MenuStackTest : ::testing::Test {
    DesktopMenuController controller;
    // Declared after the controller because it connects to it on construction.
    QSignalSpy notifications{&controller, &DesktopMenuController::changed};

    // Notifications delivered once the current turn of the event loop is over.
    int settle()
    {
        QCoreApplication::processEvents();
        const int count = static_cast<int>(notifications.count());
        // Cleared so that each step counts only its own notifications.
        notifications.clear();
        return count;
    }
};

TEST_F(MenuStackTest, RegistrationTable)
{
    const DesktopMenuActions home{.openPdf = command(), .find = command()};
    const DesktopMenuActions reader{.openPdf = command(), .print = command(), .exportPdf = command(),
                                  .find = command(), .findNext = command(), .findPrevious = command()};
    // The steps capture these handles by reference and fill them as they run, so they must outlive
    // the table.
    std::unique_ptr<DesktopMenuRegistration> first;
    std::unique_ptr<DesktopMenuRegistration> second;
    std::unique_ptr<DesktopMenuRegistration> third;

    struct Step {
        const char* what;
        std::function<void()> act;
        // The registration whose actions are active afterwards (null: none).
        std::function<const DesktopMenuRegistration*()> active;
        int notifications;
    };
    const std::vector<Step> steps = {
        {"first registers", [&] { first = controller.registerActions(home); }, [&] { return first.get(); }, 1},
        {"second registers", [&] { second = controller.registerActions(reader); }, [&] { return second.get(); }, 1},
        {"covered first updates", [&] { first->update(DesktopMenuActions{.openPdf = command()}); }, [&] { return second.get(); }, 0},
        {"second updates with identical callbacks", [&] { second->update(second->actions()); }, [&] { return second.get(); }, 0},
        {"second drops print, twice in one turn",
         [&] {
             // Both updates change the active set, first print and then exportPdf, but no events
             // run between them, so one notification is expected and not two.
             DesktopMenuActions changed = second->actions();
             changed.print = nullptr;
             second->update(changed);
             changed.exportPdf = nullptr;
             second->update(changed);
         },
         [&] { return second.get(); }, 1},
        {"third registers", [&] { third = controller.registerActions({}); }, [&] { return third.get(); }, 1},
        {"covered second is disposed", [&] { second->dispose(); }, [&] { return third.get(); }, 0},
        {"third is disposed: first returns", [&] { third->dispose(); }, [&] { return first.get(); }, 1},
        {"third is disposed again", [&] { third->dispose(); }, [&] { return first.get(); }, 0},
        {"first is destroyed", [&] { first.reset(); }, [] { return nullptr; }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const DesktopMenuRegistration* expected = step.active();
        // Read before settle(), so the active set must have switched already when the step
        // returns; only the notification may come later.
        const DesktopMenuActions* active = controller.activeActions();
        // Asserted so that active is known to be non-null wherever expected is, before it is
        // dereferenced below.
        ASSERT_EQ(active == nullptr, expected == nullptr);
        if (expected != nullptr) {
            EXPECT_TRUE(active->sameAs(expected->actions()));
        }
        EXPECT_EQ(settle(), step.notifications);
    }
    // The second and third handles still exist here, so it is dispose() that removed their
    // registrations, not destruction.
    EXPECT_EQ(controller.registrationCount(), 0);
}

TEST_F(MenuStackTest, UpdateAfterDisposeFails)
{
    auto registration = controller.registerActions({});
    registration->dispose();
    try {
        registration->update(DesktopMenuActions{.find = command()});
        // Reached only if update() returns normally, which would mean the disposed registration
        // accepted new actions.
        FAIL();
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Menu registration was disposed"));
    }
}

} // namespace
} // namespace app
