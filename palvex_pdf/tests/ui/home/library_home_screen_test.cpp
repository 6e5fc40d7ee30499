// The library home as a new user and a returning one see it: empty and populated at the desktop
// size, narrow, busy and locked.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/home/library_home_toolbar.h"
#include "palvex_pdf/ui/home/library_home_widgets.h"
#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/shell/desktop_brand_header.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/scale_to_fit_box.h"
#include "palvex_pdf/ui/shell/velmora_brand_strip.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QCoroTimer>
#include <QTest>

#include <set>

namespace app::testing {
namespace {

// A header action: they live in a scene of their own, outside the window's widget tree.
QWidget* headerAction(const LibraryPage& home, const QString& name)
{
    // Gives null when no action has this name; callers that use the result directly rely on the
    // action being there.
    return home.header()->strip()->actionsScaler()->child()->findChild<QWidget*>(name);
}

// Reads the action's own hidden flag instead of isVisible(), so the answer does not depend on
// whether the scene around it is on screen. An action with this name that does not exist counts as
// not shown.
bool headerShows(const LibraryPage& home, const QString& name)
{
    const QWidget* action = headerAction(home, name);
    return action != nullptr && !action->isHidden();
}

// The set drops equal values, so a size of 1 means that all cards are equally tall. A grid without
// cards gives 0 and fails the same check.
std::set<int> cardHeights(const LibraryPage& home)
{
    std::set<int> heights;
    for (const auto* card : home.quickActions()->cards()) {
        heights.insert(card->height());
    }
    return heights;
}

TEST_F(ScreenTest, LibraryHomeEmptyOnFirstStart)
{
    auto* home = new LibraryPage(context());
    show(home, QSize(1280, 800));
    capture(QStringLiteral("library-home-empty"));

    expectSound();
    EXPECT_EQ(rectOf(QStringLiteral("home-brand-header")).height(), 126);
    EXPECT_EQ(rectOf(QStringLiteral("home-quick-actions")).width(), 1072) << "1120 less 24 on each side";
    EXPECT_EQ(cardHeights(*home).size(), 1U);
    EXPECT_FALSE(rectOf(QStringLiteral("home-empty-library")).isEmpty());
    EXPECT_TRUE(headerShows(*home, QStringLiteral("home-tools-label"))) << "a wide window names the tools";
    EXPECT_TRUE(rectOf(QStringLiteral("home-library-locked")).isEmpty());
}

TEST_F(ScreenTest, LibraryHomeWithFoldersAndDocuments)
{
    const LibraryFolder work = run(repository().createFolder(QStringLiteral("Trabajo")));
    run(repository().createFolder(QStringLiteral("Facturas de servicios")));
    // The three page counts differ, so the library sees three different contents and keeps all of
    // them.
    addDocument(QStringLiteral("Contrato de alquiler 2026.pdf"), 2);
    addDocument(QStringLiteral("Factura luz diciembre.pdf"), 1);
    addDocument(QStringLiteral("Manual del lavarropas con un nombre muy largo para ver cómo se acorta.pdf"), 3);
    (void)work;
    auto* home = new LibraryPage(context());
    show(home, QSize(1280, 800));
    // The maximum is known only once the page is shown and laid out, so the scrolling comes after
    // show().
    home->scrollArea()->verticalScrollBar()->setValue(home->scrollArea()->verticalScrollBar()->maximum());
    settle();
    capture(QStringLiteral("library-home-populated"));

    expectSound();
    EXPECT_TRUE(rectOf(QStringLiteral("home-empty-library")).isEmpty()) << "only an empty library invites to start";
    EXPECT_FALSE(rectOf(QStringLiteral("home-search-field")).isEmpty());
    EXPECT_FALSE(find<LibraryHomeToolbar>(QStringLiteral("home-library-toolbar"))->isStacked());
    // Scrolled to the end, the browser ends the page: no empty room below it.
    const QWidget* content = home->scrollArea()->widget();
    // Maps the point just below the browser's last pixel row into the content, the widget whose
    // height is compared next.
    const int browserBottom = home->browser()->mapTo(content, QPoint(0, home->browser()->height())).y();
    // The content may fill the viewport when the browser is short; otherwise it may end at most 24
    // below the browser. With a viewport of 650 and a browser ending at 900, up to 924 is
    // accepted.
    EXPECT_LE(content->height(), std::max(home->scrollArea()->viewport()->height(), browserBottom + 24));
}

TEST_F(ScreenTest, LibraryHomeNarrowWindow)
{
    addDocument(QStringLiteral("Contrato de alquiler.pdf"));
    auto* home = new LibraryPage(context());
    // Below both limits at once: 760 is under the header's 820, and less the page margins of 24 it
    // leaves the banner 712, under the 720 it needs to put the mark on the right.
    show(home, QSize(760, 700));
    capture(QStringLiteral("library-home-760"));

    expectSound();
    EXPECT_TRUE(headerShows(*home, QStringLiteral("home-tools"))) << "compact: the tools as an icon";
    EXPECT_FALSE(headerShows(*home, QStringLiteral("home-tools-label")));
    EXPECT_EQ(cardHeights(*home).size(), 1U);
    EXPECT_EQ(rectOf(QStringLiteral("home-welcome-mark")).width(), 54) << "narrow banner: the mark above";
}

TEST_F(ScreenTest, LibraryHomeBusy)
{
    addDocument(QStringLiteral("Contrato de alquiler.pdf"));
    auto* home = new LibraryPage(context());
    show(home, QSize(1280, 800));
    // An action that waits until the case ends.
    auto hold = std::make_shared<bool>(true);
    // The action polls the shared flag every 20 milliseconds, so the home stays busy through the
    // capture and the checks. Case and action hold the same bool through the shared pointer.
    auto busy = home->withBusy([hold]() -> QCoro::Task<> {
        while (*hold) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }
    });
    settle();
    capture(QStringLiteral("library-home-busy"));

    expectSound();
    EXPECT_TRUE(headerShows(*home, QStringLiteral("home-busy")));
    EXPECT_FALSE(headerAction(*home, QStringLiteral("home-open-pdf"))->isEnabled());
    // Being busy blocks opening a file but not searching.
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("home-search-field"))->isEnabled());
    *hold = false;
    // Waits for the action to finish after the flag is cleared, so that it is not still pending
    // when the case ends.
    run(std::move(busy));
}

TEST_F(ScreenTest, LibraryHomeLocked)
{
    addDocument(QStringLiteral("Contrato de alquiler.pdf"));
    // The document goes in first; then the library gets an owner while no account is active. Both
    // happen before the home is built, so it has to come up locked from the start.
    repository().configureAccountAccess(true, QStringLiteral("owner-1"), false);
    repository().setActiveAccountId(std::nullopt);
    auto* home = new LibraryPage(context());
    show(home, QSize(1280, 800));
    capture(QStringLiteral("library-home-locked"));

    expectSound();
    EXPECT_FALSE(rectOf(QStringLiteral("home-library-locked")).isEmpty());
    EXPECT_FALSE(headerAction(*home, QStringLiteral("home-vault"))->isEnabled());
    EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("home-vault-shortcut"))->isEnabled());
    // The library does hold a document, so the locked home must not present it as empty.
    EXPECT_TRUE(rectOf(QStringLiteral("home-empty-library")).isEmpty());
}

} // namespace
} // namespace app::testing
