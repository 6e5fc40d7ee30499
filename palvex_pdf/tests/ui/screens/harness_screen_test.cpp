// Guards the harness itself: a layout fault it fails to report would pass every screen case.
#include "screen_harness.h"

#include <QLabel>
#include <QPushButton>

namespace app::testing {
namespace {

// The page places its children by fixed geometry with no layout to correct them, so every fault is
// certain to appear. Each widget has one intended fault, except `whole-label`, which has none and
// shows that a good widget is not reported.
TEST_F(ScreenTest, HarnessReportsCutEmptyAndOutsideWidgets)
{
    auto* page = new QWidget();
    auto* cut = new QLabel(QStringLiteral("A text far wider than the room it was given"), page);
    cut->setObjectName(QStringLiteral("narrow-label"));
    cut->setGeometry(10, 10, 60, 30);
    // Left without an object name on purpose: the report has to identify it by class and text.
    auto* wrapped = new QLabel(QStringLiteral("Several words that wrap onto more lines than fit"), page);
    wrapped->setWordWrap(true);
    wrapped->setGeometry(10, 50, 80, 18);
    auto* empty = new QLabel(page);
    empty->setObjectName(QStringLiteral("empty-label"));
    empty->setGeometry(10, 80, 60, 20);
    auto* outside = new QPushButton(QStringLiteral("OK"), page);
    outside->setObjectName(QStringLiteral("outside-button"));
    // From x 380 with a width of 80 it would end at 460, in a window 400 wide.
    outside->setGeometry(380, 10, 80, 40);
    auto* whole = new QLabel(QStringLiteral("Fits"), page);
    whole->setObjectName(QStringLiteral("whole-label"));
    whole->setGeometry(10, 120, 200, 30);
    show(page, QSize(400, 300));
    capture(QStringLiteral("harness-faults"));

    const QRect area(window().mapToGlobal(QPoint(0, 0)), window().size());
    const QString problems = layoutProblems(&window(), area).join(QLatin1Char('\n'));
    EXPECT_TRUE(problems.contains(QStringLiteral("narrow-label: text cut"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("QLabel \"Several words"))) << "unnamed texts are checked too";
    EXPECT_TRUE(problems.contains(QStringLiteral("empty-label is empty")));
    // Either wording will do, since a widget beyond the window is also beyond its parent.
    EXPECT_TRUE(problems.contains(QStringLiteral("outside-button is cut off")) ||
                problems.contains(QStringLiteral("outside-button reaches outside")));
    EXPECT_FALSE(problems.contains(QStringLiteral("whole-label")));
    // Window, navigator and page share one top left corner, so the rectangle equals the geometry
    // set above.
    EXPECT_EQ(rectOf(QStringLiteral("whole-label")), QRect(10, 120, 200, 30));
}

} // namespace
} // namespace app::testing
