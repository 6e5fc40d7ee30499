// The account button in a page's app bar and its menu, open over the page.
#include "screen_harness.h"

#include "palvex_pdf/ui/account_action.h"
#include "palvex_pdf/ui/icon_button.h"
#include "palvex_pdf/ui/velmora_brand_app_bar.h"
#include "palvex_pdf/ui/widget_tree.h"

#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

namespace app::testing {
namespace {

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
    EXPECT_EQ(menu->geometry().right(), button.right()) << "the menu ends under the button's end";
    EXPECT_EQ(menu->geometry().top(), button.bottom() + 1);
    const QRect header = rectOf(QStringLiteral("account_menu_header"));
    EXPECT_FALSE(header.isEmpty());
    EXPECT_LE(rectOf(QStringLiteral("account_status")).right(), header.right()) << "the status line keeps inside the menu";
    EXPECT_TRUE(QRect(QPoint(0, 0), window().size()).contains(rectOf(QStringLiteral("account_button"))));

    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible());
}

} // namespace
} // namespace app::testing
