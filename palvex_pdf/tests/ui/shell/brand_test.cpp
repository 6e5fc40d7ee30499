// Guards the brand band: actions wrapped or clipped, wrong stacking width, wrong bar heights,
// a logo that loses its proportions or leaves the home page, a broken-image brand mark.
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/shell/language_selector.h"
#include "palvex_pdf/ui/home/brand_mark.h"
#include "palvex_pdf/ui/shell/desktop_brand_header.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/pdf_velmora_horizontal_logo.h"
#include "palvex_pdf/ui/shell/scale_to_fit_box.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"
#include "palvex_pdf/ui/shell/velmora_brand_strip.h"
#include "palvex_pdf/ui/kit/widget_tree.h"
#include "support/test_support.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

// The name doubles as button text and object name, so tests can find the action again after it has
// moved into a strip or bar. The fixed size makes the expected cell geometry computable.
QWidget* fixedAction(int width, const QString& name = QStringLiteral("action"))
{
    auto* button = new QPushButton(name);
    button->setObjectName(name);
    button->setFixedSize(width, 40);
    return button;
}

// One strip width with the arrangement expected at it; stacked is the expected result, not an
// input to the strip.
struct StripCase {
    int width;
    bool withActions;
    bool stacked;
};

class StripArrangementTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripArrangementTest, ActionsStackUnderTheLogoOnlyBelow600)
{
    const StripCase c = GetParam();
    std::vector<QWidget*> actions;
    if (c.withActions) {
        actions = {fixedAction(44, QStringLiteral("language")), fixedAction(44, QStringLiteral("account"))};
    }
    VelmoraBrandStrip strip(actions);
    strip.resize(c.width, VelmoraBrandStrip::stripHeight);
    strip.show();
    EXPECT_EQ(strip.isStacked(), c.stacked);
    const QRect logo = strip.logoButton()->geometry();
    EXPECT_LE(logo.width(), 300);
    EXPECT_LE(logo.height(), 88);
    // The content is at most 1120 wide, centred, with 24 pixels inside each edge. At 1400 the logo
    // starts at 140 + 24 = 164; at 600 the centring term is clamped to 0 and it starts at 24.
    EXPECT_EQ(logo.left(), std::max(0, (c.width - 1120) / 2) + 24) << "the logo stands at the left";
    if (!c.withActions) {
        // A strip without actions has no cell at all, so the checks below would dereference null.
        EXPECT_EQ(strip.actionsBox(), nullptr);
        return;
    }
    const QRect actionsBox = strip.actionsBox()->geometry();
    EXPECT_EQ(actionsBox.height(), 40);
    EXPECT_EQ(strip.actionsScaler()->scaleFactor(), 1.0);
    if (c.stacked) {
        EXPECT_GE(actionsBox.top(), logo.bottom());
        // QRect::bottom() is the last row inside the rectangle, hence the comparison with
        // stripHeight - 1.
        EXPECT_LE(actionsBox.bottom(), VelmoraBrandStrip::stripHeight - 1);
    } else {
        EXPECT_GT(actionsBox.left(), logo.right());
        EXPECT_EQ(actionsBox.top(), (VelmoraBrandStrip::stripHeight - 40) / 2) << "centred in the band";
    }
    // Right-aligned: the cell ends at the inner right edge.
    const int innerRight = std::min(c.width, 1120) + std::max(0, (c.width - 1120) / 2) - 24;
    // QRect::right() is the last column inside, so one is added to get the edge. At 1400 that edge
    // is 1120 + 140 - 24 = 1236, at 600 it is 576.
    EXPECT_EQ(actionsBox.right() + 1, innerRight);
}

// 599 and 600 stand on either side of the stacking limit, 420 shows that a narrow strip without
// actions does not stack, and 1400 is wider than the 1120 content limit.
INSTANTIATE_TEST_SUITE_P(Widths, StripArrangementTest,
                         ::testing::Values(StripCase{599, true, true}, StripCase{600, true, false},
                                           StripCase{420, false, false}, StripCase{1400, true, false}));

TEST(BrandStripTest, ActionsWiderThanTheRoomAreScaledAsAWhole)
{
    // Two actions of 500 need at least 1000 pixels in a strip of 560, so a cell that stays inside
    // the strip can be shown at 0.56 at most, below the 0.6 checked further down.
    VelmoraBrandStrip strip({fixedAction(500), fixedAction(500, QStringLiteral("second"))});
    strip.resize(560, VelmoraBrandStrip::stripHeight);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    const ScaleToFitBox* scaler = strip.actionsScaler();
    ASSERT_NE(scaler, nullptr);
    // The cell keeps its natural width (nothing wraps) and is shown smaller (nothing is clipped).
    EXPECT_GE(scaler->child()->width(), 1000);
    EXPECT_NEAR(scaler->scaleFactor(), static_cast<double>(scaler->viewport()->width()) / scaler->child()->width(), 0.01);
    EXPECT_LT(scaler->scaleFactor(), 0.6);
    EXPECT_TRUE(strip.rect().contains(strip.actionsBox()->geometry()));

    // Scaled actions still take clicks where they are drawn.
    auto* second = scaler->child()->findChild<QPushButton*>(QStringLiteral("second"));
    int clicks = 0;
    QObject::connect(second, &QPushButton::clicked, [&] { ++clicks; });
    // The button's centre is in the coordinates of the unscaled cell. The scene item takes it to
    // the scene and mapFromScene applies the view's scale, giving the viewport point where the
    // button is drawn.
    const QPointF inScene = scaler->scene()->items().front()->mapToScene(QPointF(second->geometry().center()));
    QTest::mouseClick(scaler->viewport(), Qt::LeftButton, {}, scaler->mapFromScene(inScene));
    EXPECT_EQ(clicks, 1);
    // Menus and tooltips of an action open where the action is seen.
    const QPoint seen = scaler->viewport()->mapToGlobal(scaler->mapFromScene(inScene));
    // Two pixels of difference are allowed because scaling rounds positions to whole pixels.
    EXPECT_LE((second->mapToGlobal(second->rect().center()) - seen).manhattanLength(), 2);
}

TEST(BrandStripTest, ActionsUnderADialogScrimDoNotTakeClicks)
{
    QWidget window;
    window.resize(800, 300);
    auto* action = fixedAction(44);
    auto* strip = new VelmoraBrandStrip({action}, {}, &window);
    strip->resize(800, VelmoraBrandStrip::stripHeight);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicks = 0;
    QObject::connect(static_cast<QPushButton*>(action), &QPushButton::clicked, [&] { ++clicks; });
    ScaleToFitBox* scaler = strip->actionsScaler();
    // Computed before the dialog opens, so both clicks below hit the same point and only the scrim
    // differs between them.
    const QPoint onAction = scaler->mapFromScene(scaler->scene()->items().front()->mapToScene(QPointF(action->geometry().center())));

    auto dialog = showDialog<int>(&window, new QWidget());
    // The click is addressed to the strip's own viewport, not to the scrim, so this covers the
    // case where the event reaches the scaled cell although a dialog lies over it.
    QTest::mouseClick(scaler->viewport(), Qt::LeftButton, {}, onAction);
    EXPECT_EQ(clicks, 0);
    // An empty result means dismissed without a value. The dialog has to be gone before the second
    // click, which must reach the action again.
    EXPECT_EQ(testing::run(std::move(dialog)), std::nullopt) << "the click dismissed the dialog like any scrim click";
    QTest::mouseClick(scaler->viewport(), Qt::LeftButton, {}, onAction);
    EXPECT_EQ(clicks, 1);
}

TEST(BrandAppBarTest, PreferredHeightCountsTheTitleRowOnlyWhenShown)
{
    struct Case {
        bool showTitleRow;
        int titleRowHeight;
        int height;
    };
    // The band counts 138 and a shown title row adds its own height: 138 + 48 = 186 and 138 + 40 =
    // 178. With the row hidden, changing its height from 48 to 40 must change nothing.
    for (const Case c : {Case{false, 48, 138}, Case{false, 40, 138}, Case{true, 48, 186}, Case{true, 40, 178}}) {
        VelmoraBrandAppBar bar({.title = QStringLiteral("PDF VELMORA"), .showTitleRow = c.showTitleRow,
                                .titleRowHeight = c.titleRowHeight});
        EXPECT_EQ(bar.preferredHeight(), c.height);
        EXPECT_EQ(bar.sizeHint().height(), c.height);
        EXPECT_EQ(bar.titleLabel() != nullptr, c.showTitleRow);
    }
}

// Gives each test a navigator whose first page is home. Member initialisers run in declaration
// order and before the constructor body, so the navigator is already a child of the window when
// show() is called and appears with it.
class BrandNavigationTest : public ::testing::Test {
protected:
    BrandNavigationTest()
    {
        window.resize(900, 700);
        window.show();
    }

    // Each call builds a separate page. Without onLogoTap the logo keeps its default of returning
    // home, and a leading widget takes the place of the back button.
    VelmoraBrandAppBar* barPage(std::function<void()> onLogoTap = {}, QWidget* leading = nullptr)
    {
        return new VelmoraBrandAppBar({.title = QStringLiteral("Título"), .leading = leading, .showTitleRow = true,
                                       .onLogoTap = std::move(onLogoTap)});
    }

    QWidget window;
    VelmoraBrandAppBar* home = barPage();
    Navigator* navigator = new Navigator(home, &window);
};

TEST_F(BrandNavigationTest, BackButtonOnlyWhereThePageCanBePopped)
{
    auto* pushed = barPage();
    auto task = navigator->pushRoute(pushed);
    // Lets the pushed page come on screen; isVisible() is true only when all ancestors are shown
    // as well.
    QCoreApplication::processEvents();
    EXPECT_TRUE(pushed->backButton()->isVisible());
    // Home is covered by the pushed page, so isVisible() would be false whatever the button does.
    // isVisibleTo(home) asks whether the button would show if home did.
    EXPECT_FALSE(home->backButton()->isVisibleTo(home)) << "the first page has nothing to go back to";

    auto* leading = fixedAction(40, QStringLiteral("custom-back"));
    auto* withLeading = barPage({}, leading);
    auto second = navigator->pushRoute(withLeading);
    EXPECT_EQ(withLeading->backButton(), nullptr);
    EXPECT_EQ(withLeading->findChild<QWidget*>(QStringLiteral("custom-back")), leading);

    // Removes the page with the custom leading widget, so that pushed is on top again and its back
    // button is the one that returns to home.
    navigator->pop();
    QTest::mouseClick(static_cast<QAbstractButton*>(pushed->backButton()), Qt::LeftButton);
    EXPECT_TRUE(navigator->isCurrent(home));
    // Both routes have been popped by now, so their tasks can run to the end.
    testing::run(std::move(task));
    testing::run(std::move(second));
}

TEST_F(BrandNavigationTest, ActionsInTheScaledCellReachTheWindowAndItsLanguage)
{
    testing::TempFolder folder;
    LanguageController language(folder.path(), QLocale(QStringLiteral("en")));
    LanguageScope::install(&window, &language);
    auto* action = fixedAction(44);
    // Bound by key before the action has any window, so the text can only be right if the binding
    // later finds the language scope from inside the scaled cell.
    bindToolTip(action, QStringLiteral("common.close"));
    auto* selector = new LanguageSelector();
    auto* page = new VelmoraBrandAppBar({.title = QStringLiteral("x"), .actions = {selector, action}});
    auto pushed = navigator->pushRoute(page);
    QCoreApplication::processEvents();

    EXPECT_EQ(action->toolTip(), AppStrings(QLocale(QStringLiteral("en"))).t(QStringLiteral("common.close")));
    // The locale changes while the page is showing: the existing tooltip must follow from English
    // to Portuguese without the page being rebuilt.
    testing::run(language.setLocale(QLocale(QStringLiteral("pt"))));
    EXPECT_EQ(action->toolTip(), AppStrings(QLocale(QStringLiteral("pt"))).t(QStringLiteral("common.close")));
    // The language button found its scope, and the cell made room for it at full size.
    EXPECT_EQ(selector->button()->text(), QStringLiteral("PT"));
    EXPECT_EQ(selector->width(), 44);
    // The selector and the action are 44 wide each, so the cell needs at least 88 pixels to show
    // both unscaled; spacing may add to that.
    EXPECT_GE(page->strip()->actionsBox()->width(), 44 + 44);
    // The actions live inside a graphics scene, so climbing parent widgets alone would end at the
    // cell. These lookups must cross from the scene to the real window to find its navigator,
    // snack bar queue and host window.
    EXPECT_EQ(Navigator::of(action), navigator);
    const SnackBarQueue* queue = &SnackBarQueue::of(action);
    EXPECT_EQ(queue, SnackBarQueue::find(&window));
    EXPECT_EQ(hostWindow(action), &window);
    navigator->pop();
    testing::run(std::move(pushed));
}

TEST_F(BrandNavigationTest, LogoReturnsHomeThroughEveryPageUnlessTheScreenTakesTheTap)
{
    std::vector<QCoro::Task<std::any>> pages;
    pages.push_back(navigator->pushRoute(barPage()));
    auto* top = barPage();
    pages.push_back(navigator->pushRoute(top));
    QTest::mouseClick(top->strip()->logoButton(), Qt::LeftButton);
    // Three pages were stacked, home included; one tap must remove both pushed pages, not just the
    // top one.
    EXPECT_EQ(navigator->depth(), 1);

    QTest::mouseClick(home->strip()->logoButton(), Qt::LeftButton);
    EXPECT_TRUE(navigator->isCurrent(home)) << "on the home itself nothing changes";

    int taps = 0;
    // A page with its own tap handler replaces the return home: the handler runs once and the page
    // stays current.
    auto* own = barPage([&] { ++taps; });
    pages.push_back(navigator->pushRoute(own));
    QTest::mouseClick(own->strip()->logoButton(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(navigator->isCurrent(own));
    navigator->pop();
    // The first two routes were ended by the logo and the third by pop(), so none of these tasks
    // is left waiting for an open page.
    for (auto& page : pages) {
        testing::run(std::move(page));
    }
}

TEST(BrandHeaderTest, HeaderHoldsTheStripSixPixelsFromTopAndBottom)
{
    DesktopBrandHeader header(fixedAction(44), [] {});
    header.resize(1000, 300);
    header.show();
    EXPECT_EQ(header.objectName(), QStringLiteral("reader-brand-header"));
    // The requested height of 300 must not take effect: the header stays at 6 + 126 + 6 = 138
    // while its width follows the resize.
    EXPECT_EQ(header.height(), 138);
    EXPECT_EQ(header.strip()->geometry(), QRect(0, 6, 1000, 126));
}

TEST(HorizontalLogoTest, LogoKeepsItsProportionsAndStandsLeft)
{
    struct Case {
        QRectF box;
        QRectF fitted;
    };
    // The canvas is 340 by 96. A 600 by 100 box is limited by height, giving about 354 by 100 at
    // the left edge. A 340 by 200 box is limited by width, leaving (200 - 96) / 2 = 52 above. The
    // 170 by 48 box has the same proportions and is filled, keeping its offset.
    const double ratio = 340.0 / 96.0;
    for (const Case& c : {Case{{0, 0, 600, 100}, {0, 0, 100 * ratio, 100}},
                          Case{{0, 0, 340, 200}, {0, 52, 340, 96}},
                          Case{{10, 5, 170, 48}, {10, 5, 170, 48}}}) {
        EXPECT_EQ(PdfVelmoraHorizontalLogo::fittedRect(c.box), c.fitted);
    }
    PdfVelmoraHorizontalLogo logo;
    logo.resize(600, 100);
    QImage image(600, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Leaving out the window background keeps untouched pixels transparent, so alpha alone tells
    // what the logo painted. At this size it ends near x = 354, between the two sampled columns 20
    // and 580.
    logo.render(&image, {}, {}, QWidget::DrawChildren);
    EXPECT_GT(qAlpha(image.pixel(20, 50)), 200) << "painted at the left";
    EXPECT_EQ(qAlpha(image.pixel(580, 50)), 0) << "nothing right of the canvas";
    EXPECT_EQ(logo.accessibleName(), QStringLiteral("PDF VELMORA"));
}

TEST(BrandMarkTest, MissingImageLeavesAnEmptySquareOfTheSameSize)
{
    // The path names no existing resource. The mark must report that and still keep its 56 by 56
    // square, so the layout around it does not shift.
    detail::BrandMark missing(56, nullptr, QStringLiteral(":/assets/no-such-icon.png"));
    EXPECT_FALSE(missing.hasImage());
    EXPECT_EQ(missing.size(), QSize(56, 56));
    const QImage image = missing.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // grab() fills with the palette's window colour; a missing image adds no pixel of its own.
    QWidget plain;
    plain.resize(56, 56);
    // Comparing with a bare widget of the same size proves that no placeholder is drawn, whatever
    // the palette's colour is.
    EXPECT_EQ(image, plain.grab().toImage().convertToFormat(QImage::Format_ARGB32));

    detail::BrandMark present(56);
    EXPECT_TRUE(present.hasImage());
    EXPECT_FALSE(present.accessibleName().isEmpty());
}

} // namespace
} // namespace app
