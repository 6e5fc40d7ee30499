// The window's menu bar with its File menu open: disabled items look disabled, take no hover
// colour and stay put when clicked.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/ui/shell/desktop_menu_bar.h"
#include "palvex_pdf/ui/shell/desktop_menu_controller.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <cmath>

namespace app::testing {
namespace {

double relativeLuminance(QColor color)
{
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The contrast ratio of two colours as accessibility guidelines define it (1 to 21).
double contrast(QColor first, QColor second)
{
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

class DesktopMenuScreenTest : public ScreenTest {
protected:
    // The area of `item` in `picture`, a capture of the whole window.
    QRect itemArea(QMenu& menu, QAction* item) const
    {
        const QRect logical(menu.mapToGlobal(menu.actionGeometry(item).topLeft()) - window().frameGeometry().topLeft(),
                            menu.actionGeometry(item).size());
        const qreal factor = scale();
        return QRect(QPoint(qRound(logical.x() * factor), qRound(logical.y() * factor)), logical.size() * factor);
    }

    // The colour farthest from the item's background: its text.
    static QColor ink(const QImage& picture, const QRect& area)
    {
        const QColor background = picture.pixelColor(area.left() + 2, area.center().y());
        QColor farthest = background;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                if (contrast(pixel, background) > contrast(farthest, background)) {
                    farthest = pixel;
                }
            }
        }
        return farthest;
    }

    static QColor backgroundOf(const QImage& picture, const QRect& area)
    {
        return picture.pixelColor(area.left() + 2, area.center().y());
    }

    // The process's controller: it outlives the window, which the harness closes after the case.
    DesktopMenuController& controller_ = DesktopMenuController::instance();
};

TEST_F(DesktopMenuScreenTest, DisabledItemsLookDisabledAndIgnoreClicks)
{
    int opened = 0;
    auto home = controller_.registerActions({.openPdf = makeMenuCallback([&]() -> QCoro::Task<> {
        ++opened;
        co_return;
    })});
    auto* bar = new DesktopMenuBar(nullptr, {.controller = controller_});
    show(bar, QSize(640, 400));
    QAction* fileTitle = bar->menuBar()->actions().at(1);
    QTest::mouseClick(bar->menuBar(), Qt::LeftButton, {}, bar->menuBar()->actionGeometry(fileTitle).center());
    settle();
    QMenu* file = fileTitle->menu();
    ASSERT_TRUE(file->isVisible());
    QAction* open = bar->action(QStringLiteral("macMenu.openPdf"));
    QAction* print = bar->action(QStringLiteral("macMenu.print"));
    ASSERT_TRUE(open->isEnabled());
    ASSERT_FALSE(print->isEnabled());

    // The pointer over the disabled item: it takes no hover colour.
    QTest::mouseMove(file, file->actionGeometry(print).center());
    const QImage overDisabled = capture(QStringLiteral("desktop-menu-file-over-disabled-item"));
    expectSound();
    const QRect openArea = itemArea(*file, open);
    const QRect printArea = itemArea(*file, print);
    const QColor menuBackground = backgroundOf(overDisabled, openArea);
    EXPECT_EQ(backgroundOf(overDisabled, printArea), menuBackground) << "a disabled item shows no hover";
    const QColor enabledInk = ink(overDisabled, openArea);
    const QColor disabledInk = ink(overDisabled, printArea);
    EXPECT_GE(contrast(enabledInk, menuBackground), 7.0) << "enabled text is plainly legible";
    EXPECT_GE(contrast(enabledInk, disabledInk), 2.0) << "disabled text is told apart from enabled text";
    EXPECT_LE(contrast(disabledInk, menuBackground), 4.5) << "disabled text is faded";

    // A click on it changes nothing: the menu stays open and nothing runs.
    int printTriggered = 0;
    QObject::connect(print, &QAction::triggered, file, [&] { ++printTriggered; });
    QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(print).center());
    settle();
    EXPECT_TRUE(file->isVisible());
    EXPECT_EQ(printTriggered, 0);

    // The enabled item does take the hover colour and runs when clicked.
    QTest::mouseMove(file, file->actionGeometry(open).center());
    const QImage overEnabled = capture(QStringLiteral("desktop-menu-file-over-enabled-item"));
    EXPECT_NE(backgroundOf(overEnabled, openArea), menuBackground) << "the hovered item is highlighted";
    QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(open).center());
    settle();
    EXPECT_FALSE(file->isVisible());
    EXPECT_EQ(opened, 1);
}

} // namespace
} // namespace app::testing
