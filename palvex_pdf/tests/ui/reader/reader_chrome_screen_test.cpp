// A reader tab's chrome on real PDFs: the full rail at 1280, the compact rail at 800, no rail at
// 540, the text tool's bar wrapped at 600, the progress overlay, the load-error layer and the
// overflow menu and the Edit menu with its submenu open.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/reader/pdf_conversion_action.h"
#include "palvex_pdf/ui/reader/reader_document_chrome.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/reader/reader_tool_rail.h"
#include "palvex_pdf/ui/reader/reader_toolbar.h"
#include "palvex_pdf/ui/shell/navigator.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace app::testing {
namespace {

// Shows a reader tab in a real window at chosen sizes, captures a picture of each state and checks
// the geometry of the widgets found by object name. A test obtains a library document, from an
// engine fixture or through addDocument, and hands it to showTab, which pushes a ReaderPage route
// and returns the document's tab. States such as printing are set through the tab's flags and
// reach the widgets with rebuild(), and settle() runs before the picture is taken. Pushed routes
// stay open for the whole test, and the destructor pops them.
class ReaderChromeScreen : public ScreenTest {
protected:
    ~ReaderChromeScreen() override
    {
        // This body runs before pushes_ and the base fixture are destroyed, so the navigator still
        // exists here and the pending events of the closing routes are handled while the tasks are
        // alive.
        if (!pushes_.empty()) {
            navigator().popUntilFirst();
            QCoreApplication::processEvents();
        }
    }

    // A PDF of the source tree's fixtures imported into the library.
    LibraryDocument importFixture(const QString& fixture, const QString& name)
    {
        return run(repository().importStream(readFileChunks(sourceDir() + QStringLiteral("/testdata/engine/") + fixture), name));
    }

    ReaderDocumentPage* showTab(const LibraryDocument& document, QSize size, bool waitReady = true)
    {
        // The size goes to show() with an empty widget before the reader exists, so the reader
        // arrives as a second layer in a window already asked for that size.
        show(new QWidget(), size);
        auto* reader = new ReaderPage(context(), {.document = document, .documents = {document}});
        // The push is not awaited, because the test works on the page while its route is open;
        // keeping the task also tells the destructor that there is something to pop.
        pushes_.push_back(navigator().pushRoute(reader));
        settle();
        ReaderDocumentPage* tab = reader->pageFor(document.id());
        // A document that cannot load would use up the whole 60 seconds here, so LoadErrorLayer
        // passes false and waits for loadFailed() itself. A timeout is recorded without stopping
        // the test, and the tab is returned all the same.
        if (waitReady) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return tab->isDocumentReady(); }, 60'000));
        }
        settle();
        return tab;
    }

    std::vector<QCoro::Task<std::any>> pushes_;
};

TEST_F(ReaderChromeScreen, FullRailAt1280OnARealPdf)
{
    const LibraryDocument doc = importFixture(QStringLiteral("fop_pages.pdf"), QStringLiteral("Valgrind.pdf"));
    ReaderDocumentPage* tab = showTab(doc, QSize(1280, 800));
    capture(QStringLiteral("reader-chrome-full-rail"));

    expectSound();
    EXPECT_EQ(rectOf(QStringLiteral("reader-tool-rail")).width(), ReaderToolRail::kWidth);
    // The field widths expected in these tests fit 23% of the window width kept between 150 and
    // 270: 1280 would give 294.4 and is cut to 270, 800 gives 184, and 540 would give 124.2 and is
    // raised to 150.
    EXPECT_EQ(rectOf(QStringLiteral("reader-desktop-search-field")).width(), 270);
    EXPECT_EQ(rectOf(QStringLiteral("reader-desktop-search-field")).height(), 40);
    EXPECT_FALSE(rectOf(QStringLiteral("reader-page-bar")).isEmpty());
    EXPECT_EQ(find<QLabel>(QStringLiteral("reader-page-label"))->text(), QStringLiteral("1 / 2"));
    // The right part ends at the window's edge; the left part starts at the left.
    EXPECT_GT(rectOf(QStringLiteral("reader-desktop-overflow-button")).right(), 1280 - 20);
    EXPECT_LT(rectOf(QStringLiteral("reader-desktop-file-menu")).left(), 20);
    // The rail's width alone would not show that its tiles switched form, so each tile is asked,
    // and its height is held to the minimum.
    for (const PdfConversionAction* tile : tab->chrome()->workingArea()->rail()->tiles()) {
        EXPECT_FALSE(tile->isCompact());
        EXPECT_GE(tile->height(), PdfConversionAction::kMinimumHeight);
    }
}

// 800 lies between 560 and 899, the working area widths for which reader_chrome_test.cpp expects
// the compact rail.
TEST_F(ReaderChromeScreen, CompactRailAt800)
{
    const LibraryDocument doc = importFixture(QStringLiteral("open/libreoffice_text.pdf"), QStringLiteral("Texto.pdf"));
    ReaderDocumentPage* tab = showTab(doc, QSize(800, 800));
    capture(QStringLiteral("reader-chrome-compact-rail"));

    expectSound();
    EXPECT_EQ(rectOf(QStringLiteral("reader-tool-rail")).width(), ReaderToolRail::kCompactWidth);
    EXPECT_EQ(rectOf(QStringLiteral("reader-desktop-search-field")).width(), 184);
    EXPECT_TRUE(tab->chrome()->workingArea()->rail()->tiles().front()->isCompact());
}

TEST_F(ReaderChromeScreen, NoRailAt540AndTheLeftPartScrolls)
{
    const LibraryDocument doc = importFixture(QStringLiteral("open/libreoffice_text.pdf"), QStringLiteral("Texto.pdf"));
    showTab(doc, QSize(540, 800));
    capture(QStringLiteral("reader-chrome-no-rail"));

    // An empty rectangle stands for a widget that is not shown, here because 540 is under the 560
    // at which the compact rail begins.
    EXPECT_TRUE(rectOf(QStringLiteral("reader-tool-rail")).isEmpty());
    EXPECT_EQ(rectOf(QStringLiteral("reader-desktop-search-field")).width(), 150);
    auto* actions = find<QScrollArea>(QStringLiteral("reader-desktop-toolbar-actions"));
    ASSERT_NE(actions, nullptr);
    // A scroll bar's maximum is above 0 only when the content is wider than its viewport.
    EXPECT_GT(actions->horizontalScrollBar()->maximum(), 0) << "the left part scrolls sideways";
    // The right part stays whole in the window.
    EXPECT_LE(rectOf(QStringLiteral("reader-desktop-overflow-button")).right(), 540);
}

TEST_F(ReaderChromeScreen, TextSessionBarWrappedAt600)
{
    const LibraryDocument doc = importFixture(QStringLiteral("open/libreoffice_text.pdf"), QStringLiteral("Texto.pdf"));
    ReaderDocumentPage* tab = showTab(doc, QSize(600, 800));
    // Setting the flag changes nothing on screen by itself; rebuild() carries it to the widgets,
    // and settle() lets the new layout finish before the capture.
    tab->flags().textSessionActive = true;
    tab->rebuild();
    settle();
    capture(QStringLiteral("reader-chrome-text-session"));

    expectSound();
    const QRect hint = rectOf(QStringLiteral("reader-inline-text-session-hint"));
    const QRect discard = rectOf(QStringLiteral("reader-text-discard"));
    ASSERT_FALSE(hint.isEmpty());
    // QRect::bottom() is the last row inside the rectangle, so a strictly greater top means that
    // the two share no row of pixels.
    EXPECT_GT(discard.top(), hint.bottom()) << "the buttons wrap below the hint";
    EXPECT_TRUE(find(QStringLiteral("reader-text-save"))->isEnabled());
}

TEST_F(ReaderChromeScreen, ProgressOverlayCoversTheTabOnly)
{
    const LibraryDocument doc = importFixture(QStringLiteral("fop_pages.pdf"), QStringLiteral("Valgrind.pdf"));
    ReaderDocumentPage* tab = showTab(doc, QSize(1280, 800));
    tab->flags().printing = true;
    tab->setProgressMessage(QStringLiteral("Preparando impresión…"));
    tab->rebuild();
    settle();
    capture(QStringLiteral("reader-chrome-progress-overlay"));

    expectSound();
    // The tab's own object name serves as the lookup key, so both rectangles come from the same
    // helper and can be compared directly.
    EXPECT_EQ(rectOf(QStringLiteral("reader-progress-overlay")), rectOf(tab->objectName()));
    EXPECT_LE(rectOf(QStringLiteral("reader-progress-card")).width(), ReaderProgressOverlay::kCardMaxWidth);
    const QRect card = rectOf(QStringLiteral("reader-progress-card"));
    const QRect overlay = rectOf(QStringLiteral("reader-progress-overlay"));
    // One pixel of slack covers rounding, since an odd-sized card cannot sit exactly in the middle
    // of an even-sized overlay.
    EXPECT_LE(std::abs(card.center().x() - overlay.center().x()), 1);
    EXPECT_LE(std::abs(card.center().y() - overlay.center().y()), 1);
    EXPECT_TRUE(rectOf(QStringLiteral("reader-progress-line")).isEmpty()) << "printing shows no progress line";
    EXPECT_FALSE(rectOf(QStringLiteral("reader-tab-strip")).intersects(rectOf(QStringLiteral("reader-progress-overlay"))));
}

TEST_F(ReaderChromeScreen, LoadErrorLayer)
{
    const LibraryDocument doc = addDocument(QStringLiteral("Dañado.pdf"), 1);
    // The stored file is overwritten before the tab opens, so the first load already meets the
    // broken body. The header line stays, but no PDF objects follow it.
    QFile file(repository().documentPath(doc));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("%PDF-1.7\nthis is not a PDF body\n");
    file.close();
    ReaderDocumentPage* tab = showTab(doc, QSize(1280, 800), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->adapter()->loadFailed(); }, 60'000));
    settle();
    capture(QStringLiteral("reader-chrome-load-error"));

    expectSound();
    // The error layer takes exactly the viewport's place; the toolbar remains, and its zoom label
    // shows a dash because there is no page to measure.
    EXPECT_EQ(rectOf(QStringLiteral("reader-load-error")), rectOf(QStringLiteral("reader-viewport")));
    EXPECT_TRUE(rectOf(QStringLiteral("reader-page-bar")).isEmpty());
    EXPECT_EQ(find<QLabel>(QStringLiteral("reader-zoom-label"))->text(), QStringLiteral("— %"));
}

TEST_F(ReaderChromeScreen, OverflowMenuOpen)
{
    const LibraryDocument doc = importFixture(QStringLiteral("fop_pages.pdf"), QStringLiteral("Valgrind.pdf"));
    ReaderDocumentPage* tab = showTab(doc, QSize(1280, 800));
    QTest::mouseClick(find(QStringLiteral("reader-desktop-overflow-button")), Qt::LeftButton);
    settle();
    capture(QStringLiteral("reader-chrome-overflow-open"));

    QMenu* menu = tab->chrome()->toolbar()->overflowMenu();
    ASSERT_TRUE(menu->isVisible());
    // actions() counts separators too, so 31 is the number of entries and separators together for
    // a document with more than one page.
    EXPECT_EQ(menu->actions().size(), 31);
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            EXPECT_GE(menu->actionGeometry(action).height(), 48) << action->data().toString().toStdString();
        }
    }
    // An open popup holds mouse and keyboard input, so it is closed before the destructor pops the
    // page under it.
    menu->close();
}

TEST_F(ReaderChromeScreen, EditMenuWithItsSubmenuOpen)
{
    const LibraryDocument doc = importFixture(QStringLiteral("fop_pages.pdf"), QStringLiteral("Valgrind.pdf"));
    ReaderDocumentPage* tab = showTab(doc, QSize(1280, 800));
    ReaderMenuButton* button = tab->chrome()->toolbar()->editMenuButton();
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    QMenu* menu = button->menu();
    ASSERT_TRUE(menu->isVisible());
    // menuAction() is the entry in the parent menu that opens the submenu. It has to be the active
    // one, because the Right key opens the submenu of the active entry.
    QAction* organize = menu->findChild<QMenu*>(QStringLiteral("reader-submenu-reader.organizePages"))->menuAction();
    menu->setActiveAction(organize);
    QTest::keyClick(menu, Qt::Key_Right);
    settle();
    auto* submenu = menu->findChild<QMenu*>(QStringLiteral("reader-submenu-reader.organizePages"));
    ASSERT_TRUE(submenu->isVisible());
    capture(QStringLiteral("reader-chrome-edit-menu-open"));

    // The cards, not their shadow margins, meet the button and each other.
    const int margin = static_cast<ElevatedMenu*>(menu)->shadowMargin();
    // With a shadow the window is larger than the card drawn in it: a margin of 10 would put the
    // card 10 pixels in from each side of geometry().
    const QRect card = menu->geometry().adjusted(margin, margin, -margin, -margin);
    const QRect subCard = submenu->geometry().adjusted(margin, margin, -margin, -margin);
    EXPECT_EQ(card.topLeft(), button->mapToGlobal(QPoint(0, button->height())));
    // QRect::right() is the last column inside, so cards that just touch differ by 1; up to 4
    // pixels of gap or overlap pass.
    EXPECT_LE(std::abs(subCard.left() - card.right()), 4) << "the submenu's card starts at the menu's edge";
    // The translucent background must go with the shadow in both directions, so a menu without a
    // shadow has to be opaque.
    EXPECT_EQ(menu->testAttribute(Qt::WA_TranslucentBackground), static_cast<ElevatedMenu*>(menu)->hasShadow());
    // The submenu closes before the menu that owns it.
    submenu->close();
    menu->close();
}

} // namespace
} // namespace app::testing
