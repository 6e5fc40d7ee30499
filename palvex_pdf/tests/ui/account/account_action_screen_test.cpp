// The account button in a page's app bar and its menu, open over the page.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/ui/account/account_action.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/widget_tree.h"
#include "palvex_pdf/ui/shell/language_selector.h"
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"

#include <QGraphicsProxyWidget>
#include <QMenu>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

namespace app::testing {
namespace {

// The button sits in a real app bar on a 1280 by 800 page, so these checks cover where the menu
// lands on the screen, not only whether it opens.
TEST_F(ScreenTest, AccountMenuOverAPage)
{
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* account = new AccountAction(context());
    column->addWidget(new VelmoraBrandAppBar({.title = QString(), .actions = {account}}));
    column->addStretch(1);
    show(page, QSize(1280, 800));
    QTest::mouseClick(account->button(), Qt::LeftButton);
    settle();
    capture(QStringLiteral("account-menu-open"));

    expectSound();
    QMenu* menu = account->menu();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_TRUE(menu->isWindow()) << "the menu is a window of its own";
    EXPECT_EQ(menu->width(), AccountAction::menuWidth);
    // The app bar scales its actions to its height; the menu follows the button as shown.
    const QRect button = screenRect(account->button());
    // Both rectangles are in screen coordinates. QRect::right() is the last column inside the
    // rectangle, so equal values mean the two right edges are flush.
    EXPECT_EQ(menu->geometry().right(), button.right()) << "the menu ends under the button's end";
    // QRect::bottom() is the last row inside, so one more is the first row below: a button with
    // top 10 and height 40 has bottom 49, and the menu must start at 50.
    EXPECT_EQ(menu->geometry().top(), button.bottom() + 1);
    const QRect header = rectOf(QStringLiteral("account_menu_header"));
    EXPECT_FALSE(header.isEmpty());
    EXPECT_LE(rectOf(QStringLiteral("account_status")).right(), header.right()) << "the status line keeps inside the menu";
    EXPECT_TRUE(QRect(QPoint(0, 0), window().size()).contains(rectOf(QStringLiteral("account_button"))));

    // The key goes to the menu itself, because as a window of its own it takes its keys apart from
    // the page.
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(ScreenTest, LanguageMenuBesideTheAccountButton)
{
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* account = new AccountAction(context());
    column->addWidget(new VelmoraBrandAppBar({.title = QString(), .actions = {account}}));
    column->addStretch(1);
    show(page, QSize(1280, 800));
    // What the language button does when pressed, without its modal wait.
    QToolButton* button = account->languageSelector()->button();
    const QRect shown = screenRect(button);
    QMenu* menu = account->languageSelector()->menu();
    // popup() returns at once, so the test goes on with the menu open and has to close it itself
    // at the end.
    menu->popup(shown.bottomLeft() + QPoint(0, 1));
    settle();
    capture(QStringLiteral("account-language-menu-open"));

    expectSound();
    EXPECT_TRUE(menu->isWindow());
    // Qt gives a popup a graphics proxy when its parent widget is embedded in a graphics scene,
    // and it is then painted inside that scene. A null proxy shows that the menu escaped this.
    EXPECT_EQ(menu->graphicsProxyWidget(), nullptr) << "the menu was drawn into the app bar, cut off by it";
    // With the button's last row at 50, the menu's last row must be at 111 or lower, which an
    // empty or clipped menu would not reach.
    EXPECT_GT(menu->geometry().bottom(), shown.bottom() + 60) << "the three languages show below the bar";
    menu->close();
}

} // namespace
} // namespace app::testing
