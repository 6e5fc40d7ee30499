// Guards the snack-bar queue: two bars at once, wrong durations, bars hidden under dialogs.
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "support/manual_timer_source.h"
#include "support/test_support.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Checks the order, timing and stacking of snack bars on one window. Tests put bars in the queue
// with show(), move a manual clock by hand and read which text is showing, so durations are exact
// to the millisecond and nothing really waits. The clock is declared before the window because the
// queue, created under the window, uses it and must not outlive it. The window is shown only where
// stacking against dialogs is tested.
class SnackBarQueueTest : public ::testing::Test {
protected:
    SnackBarQueueTest() { window.resize(800, 600); }

    testing::ManualTimerSource clock;
    QWidget window;
    SnackBarQueue* queue = new SnackBarQueue(&window, clock);
};

TEST_F(SnackBarQueueTest, BarsTakeTurnsAndEachKeepsItsFullDuration)
{
    struct Step {
        milliseconds advance;
        QString showing;
    };
    queue->show({.text = QStringLiteral("first")});
    queue->show({.text = QStringLiteral("recovery"), .duration = 8s});
    queue->show({.text = QStringLiteral("whatsapp"), .duration = 12s});
    // Each advance adds to the ones before, so the changes fall at 4000, 12000 and 24000 ms in
    // total. The first bar names no duration and gets 4 s.
    const std::vector<Step> steps{
        {0ms, "first"},        {3999ms, "first"},     {1ms, "recovery"}, {7999ms, "recovery"},
        {1ms, "whatsapp"},     {11999ms, "whatsapp"}, {1ms, QString()},
    };
    for (const auto& step : steps) {
        clock.advance(step.advance);
        EXPECT_EQ(queue->currentText(), step.showing);
    }
    // Looked up through the window instead of the fixture's pointer, as other code would reach the
    // queue.
    EXPECT_EQ(SnackBarQueue::of(&window).currentBar(), nullptr);
}

TEST_F(SnackBarQueueTest, HideCurrentShowsTheNextAndClearAllDropsTheRest)
{
    for (const auto* text : {"a", "b", "c"}) {
        queue->show({.text = QString::fromLatin1(text)});
    }
    // Bar "a" goes after 1 s. Had the time of "b" run since it was queued, it would end at 4000
    // ms, but the check below is at 4999 ms.
    clock.advance(1000ms);
    queue->hideCurrent();
    EXPECT_EQ(queue->currentText(), QStringLiteral("b"));
    // The next bar's time starts when it appears.
    clock.advance(3999ms);
    EXPECT_EQ(queue->currentText(), QStringLiteral("b"));

    queue->clearAll();
    // "c" was still waiting. If clearAll() had kept it, it would show now and this new bar would
    // have to wait.
    queue->show({.text = QStringLiteral("after clear")});
    EXPECT_EQ(queue->currentText(), QStringLiteral("after clear"));
    EXPECT_EQ(queue->waitingCount(), 0);
    clock.advance(4000ms);
    EXPECT_EQ(queue->currentBar(), nullptr);
    // Bars that were hidden or cleared early must stop their timers too, or a late one could cut
    // short a later bar.
    EXPECT_EQ(clock.runningCount(), 0);
}

TEST_F(SnackBarQueueTest, ActionRunsOnceAndHidesItsBar)
{
    int runs = 0;
    queue->show({.text = QStringLiteral("undo?"), .actionLabel = QStringLiteral("Undo"), .onAction = [&] { ++runs; }});
    queue->show({.text = QStringLiteral("next")});
    // The clock is not moved in this test, so the change to "next" can come only from the click.
    QTest::mouseClick(queue->currentBar()->findChild<QPushButton*>(QStringLiteral("snack-bar-action")), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(queue->currentText(), QStringLiteral("next"));
}

TEST_F(SnackBarQueueTest, BarStaysAboveDialogsOpenedBeforeAndAfterIt)
{
    // Qt keeps sibling widgets in stacking order in the parent's child list, and raising one moves
    // it to the end. A higher index is therefore drawn on top.
    const auto stackIndex = [&](const QWidget* child) { return window.children().indexOf(child); };
    window.show();
    auto before = showDialog<int>(&window, new AppDialog());
    queue->show({.text = QStringLiteral("over dialogs")});
    auto after = showDialog<int>(&window, new AppDialog());
    for (auto* overlay : DialogOverlay::openOver(&window)) {
        EXPECT_GT(stackIndex(queue->currentBar()), stackIndex(overlay));
        // Closes the dialog without a value, which lets the two pending answers complete when they
        // are run below.
        overlay->finish();
    }
    testing::run(std::move(before));
    testing::run(std::move(after));
    // Sits at the bottom of the window, inside it.
    EXPECT_TRUE(window.rect().contains(queue->currentBar()->geometry()));
    EXPECT_GT(queue->currentBar()->geometry().top(), window.height() / 2);
}

} // namespace
} // namespace app
