// Guards a reader tab's chrome on real PDFs: a control enabled under the wrong one of the three
// busy conditions (toolbar-disabled, rail-busy, the overflow's own), menus keeping the enabled
// states of an earlier moment, the side column following the window instead of the working area,
// a search field recreated or a search bar shown for blank text, and a progress overlay that
// blocks the whole window instead of its tab.
#include "reader_fixture.h"

#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/platform/staged_pdf_preview.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/reader/pdf_conversion_action.h"
#include "palvex_pdf/ui/reader/reader_document_chrome.h"
#include "palvex_pdf/ui/reader/reader_tool_rail.h"
#include "palvex_pdf/ui/reader/reader_toolbar.h"
#include "palvex_pdf/ui/shell/desktop_menu_bar.h"
#include "palvex_pdf/ui/shell/desktop_menu_controller.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QWindow>

namespace app {
namespace {

// Opens documents in a reader window and checks that the toolbar, menus, side column, search, page
// bar and progress overlay follow the state of their tab. Tests change flags, placements or the
// panel switch on the ReaderDocumentPage and call rebuild() before they read the widgets.
// enabling() folds the state of many controls into one row of digits; it reads menus by opening
// them, since their entries are built at that moment. Loading, searching and page changes finish
// later, so the tests wait for the adapter and process events before they read labels. The search
// delay runs on the fixture's clock, which the test advances by hand.
QString chromeSpanish(const QString& key) { return AppStrings::spanish().format(key, {}); }

class ReaderChromeTest : public testing::ReaderFixture {
protected:
    // Opens the document and returns its tab. Pass false for waitReady when the load is meant to
    // fail, since such a tab would only run into the 60-second limit.
    ReaderDocumentPage* openTab(const LibraryDocument& document, bool waitReady = true)
    {
        ReaderPage* reader = open({.document = document});
        ReaderDocumentPage* tab = reader->pageFor(document.id());
        if (waitReady) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return tab->isDocumentReady(); }, 60'000));
        }
        // Readiness is a state of the tab; the events it queued for the toolbar and the bars still
        // have to run before a test reads them.
        QCoreApplication::processEvents();
        return tab;
    }

    LibraryDocument importFixture(const QString& fixture, const QString& name)
    {
        // run() drives the import task to its end, so the caller gets a finished library document
        // instead of a task.
        return testing::run(
            repository.importStream(readFileChunks(testing::sourceDir() + QStringLiteral("/testdata/engine/") + fixture), name));
    }

    template <typename T = QWidget> static T* widget(const ReaderDocumentPage& tab, const QString& name)
    {
        // The search covers all descendants of the tab, so a control is found however deep the
        // chrome nests it. A missing one is reported by name, but the test goes on with a null
        // pointer.
        T* found = tab.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Opens the menu through its button, reads the enabled state of each entry, closes it.
    static std::map<QString, bool> menuStates(QAbstractButton* button, QMenu* menu)
    {
        // The menu has to be opened by its button, because reading a closed one would give the
        // entries and states of its last opening.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(menu->isVisible());
        std::map<QString, bool> states;
        // The reader is a std::function because it calls itself for submenus, which a plain lambda
        // held in auto cannot do by name.
        const std::function<void(QMenu*)> read = [&](QMenu* m) {
            for (QAction* action : m->actions()) {
                if (action->isSeparator()) {
                    continue;
                }
                // An entry that opens a submenu is not recorded itself; only the entries inside it
                // are. That is how page commands nested in the Edit menu get into the map under
                // their own names.
                if (action->menu() != nullptr) {
                    read(action->menu());
                } else {
                    states[action->objectName()] = action->isEnabled();
                }
            }
        };
        read(menu);
        // Closed before the next menu is read, as an open popup would take the click meant for the
        // next button.
        menu->close();
        return states;
    }

    // The enabled state of every control the table looks at, in one string of 0 and 1.
    static std::string enabling(ReaderDocumentPage& tab)
    {
        ReaderToolbar& toolbar = *tab.chrome()->toolbar();
        // Each menu is opened, read and closed in turn, so no two are open together. The result is
        // a row of 5, 5, 3, 7 and 3 digits separated by spaces.
        const auto file = menuStates(toolbar.fileMenuButton(), toolbar.fileMenuButton()->menu());
        const auto edit = menuStates(toolbar.editMenuButton(), toolbar.editMenuButton()->menu());
        const auto share = menuStates(toolbar.shareMenuButton(), toolbar.shareMenuButton()->menu());
        const auto& tiles = tab.chrome()->workingArea()->rail()->tiles();
        const auto bit = [](bool on) { return on ? '1' : '0'; };
        std::string row;
        for (const char* key : {"reader.openPdf", "reader.save", "reader.saveAs", "reader.print", "reader.close"}) {
            // at() throws for an absent key, so a command missing from its menu fails the test
            // instead of passing as a disabled 0.
            row += bit(file.at(QString::fromLatin1(key)));
        }
        row += ' ';
        for (const char* key : {"reader.editText", "reader.watermark", "reader.reorderPages", "reader.rotatePages", "reader.splitPdf"}) {
            row += bit(edit.at(QString::fromLatin1(key)));
        }
        row += ' ';
        for (const char* key : {"mail", "whatsapp", "reader.export"}) {
            row += bit(share.at(QString::fromLatin1(key)));
        }
        row += ' ';
        for (const char* name : {"reader-desktop-rotate-button", "reader-desktop-sign-button", "reader-desktop-move-button",
                                 "reader-desktop-search-field", "reader-desktop-print-button", "reader-desktop-favorite-button",
                                 "reader-desktop-overflow-button"}) {
            row += bit(widget(tab, QString::fromLatin1(name))->isEnabled());
        }
        row += ' ';
        // The two conversion tiles are judged by whether they have an action to run, not by
        // isEnabled() as the other widgets are.
        row += bit(tiles.at(0)->hasAction());
        row += bit(tiles.at(1)->hasAction());
        row += bit(widget(tab, QStringLiteral("reader-zoom-in"))->isEnabled());
        return row;
    }
};

TEST_F(ReaderChromeTest, EnablingTableReadFromTheWidgets)
{
    // Columns: File (open, save, save as, print, close); Edit (edit text, watermark, reorder,
    // rotate, split); Share (Mail, WhatsApp, export); rotate, sign, move, search field, print,
    // favourite, overflow; the Word tile, the Word-to-PDF tile, zoom in.
    struct Case {
        const char* state;
        std::function<void(ReaderDocumentPage&)> set;
        const char* expected;
    };
    // Takes a pointer to the accessor of one placement slot and returns a setter that fills that
    // slot with a default placement. The three placement rows thus share one setter, and a
    // placement that merely exists is enough to block the controls.
    const auto placement = [](ReaderPlacementSlot& (ReaderDocumentPage::*slot)()) {
        return [slot](ReaderDocumentPage& tab) { (tab.*slot)().set(ReaderPlacementSlot::Placement{}); };
    };
    // Read 0001010 in the fourth group as the search field and the favourite button alone staying
    // enabled, and 001 in the last as zoom in alone. The five busy rows are equal. A text session
    // differs from a placement only in the first group, where 01100 leaves save and save as.
    const std::vector<Case> cases{
        {"idle", [](ReaderDocumentPage&) {}, "11111 11111 111 1111111 111"},
        {"editing", [](ReaderDocumentPage& tab) { tab.flags().editing = true; }, "00000 00000 000 0001010 001"},
        {"exporting", [](ReaderDocumentPage& tab) { tab.flags().exporting = true; }, "00000 00000 000 0001010 001"},
        {"printing", [](ReaderDocumentPage& tab) { tab.flags().printing = true; }, "00000 00000 000 0001010 001"},
        {"file operation", [](ReaderDocumentPage& tab) { tab.flags().fileOperationRunning = true; }, "00000 00000 000 0001010 001"},
        {"waiting mark", [](ReaderDocumentPage& tab) { tab.markToMove = ReaderMarkToMove{.pageIndex = 1}; }, "00000 00000 000 0001010 001"},
        // An idle text session blocks the toolbar but neither saving nor the overflow and tiles.
        {"text session", [](ReaderDocumentPage& tab) { tab.flags().textSessionActive = true; }, "01100 00000 000 0001011 111"},
        {"image placement", placement(&ReaderDocumentPage::imagePlacement), "00000 00000 000 0001011 111"},
        {"note placement", placement(&ReaderDocumentPage::noteDraft), "00000 00000 000 0001011 111"},
        {"signature placement", placement(&ReaderDocumentPage::signaturePlacement), "00000 00000 000 0001011 111"},
    };
    const LibraryDocument doc = addDocument(QStringLiteral("Acta.pdf"), 2);
    ReaderDocumentPage* tab = openTab(doc);
    for (const Case& c : cases) {
        // Names the state in the failure message, because the rows are otherwise bare digits.
        SCOPED_TRACE(c.state);
        c.set(*tab);
        tab->rebuild();
        EXPECT_EQ(enabling(*tab), c.expected);
        // All the rows use the same tab, so every field a row may have set goes back to its
        // default here; a leftover flag would block controls in the next row. The rebuild at the
        // end brings the widgets back to idle as well.
        tab->flags() = ReaderOperationFlags{};
        tab->markToMove.reset();
        tab->imagePlacement().set(std::nullopt);
        tab->noteDraft().set(std::nullopt);
        tab->signaturePlacement().set(std::nullopt);
        tab->rebuild();
    }
}

TEST_F(ReaderChromeTest, OnePageAFailedLoadAndAPreviewChangeTheirOwnControls)
{
    const LibraryDocument single = addDocument(QStringLiteral("Una.pdf"), 1);
    ReaderDocumentPage* one = openTab(single);
    // In 11010 the third and fifth digits are reorder and split, the two Edit entries that a
    // single page turns off.
    EXPECT_EQ(enabling(*one), "11111 11010 111 1111111 111") << "reorder and split disabled in the Edit menu";
    ReaderToolbar& toolbar = *one->chrome()->toolbar();
    QTest::mouseClick(toolbar.overflowButton(), Qt::LeftButton);
    QStringList values;
    for (QAction* action : toolbar.overflowMenu()->actions()) {
        // Overflow entries are told apart by their data value, whereas menuStates() uses the
        // object names of the other menus' entries.
        values << action->data().toString();
    }
    toolbar.overflowMenu()->close();
    EXPECT_FALSE(values.contains(QStringLiteral("reorder"))) << "missing, not disabled, from the overflow";
    EXPECT_TRUE(values.contains(QStringLiteral("split")));
    // One less than the 31 of a document with several pages, because reorder is left out.
    EXPECT_EQ(toolbar.overflowMenu()->actions().size(), 30);

    const LibraryDocument damaged = addDocument(QStringLiteral("Dañado.pdf"), 3);
    // Overwritten before the tab opens, so the load meets a file with a PDF header and no usable
    // body. The three pages it was created with no longer count.
    testing::writeFile(repository.documentPath(damaged), QByteArray("%PDF-1.7\nnot a body\n"));
    ReaderDocumentPage* failed = openTab(damaged, false);
    READER_WAIT_FOR(failed->adapter()->loadFailed());
    QCoreApplication::processEvents();
    // Open, save, close, move, the favourite and the Word tile stay usable.
    EXPECT_EQ(enabling(*failed), "11001 00000 000 0010010 100");
    EXPECT_TRUE(widget(*failed, QStringLiteral("reader-load-error"))->isVisible());
    EXPECT_FALSE(widget(*failed, QStringLiteral("reader-page-bar"))->isVisible());

    // The preview needs a file outside the library, so the one-page document is copied to a
    // separate folder and staged from there.
    const QString outside = folder.file(QStringLiteral("fuera.pdf"));
    testing::writeFile(outside, testing::readFile(repository.documentPath(single)));
    const StagedPdfPreview preview = testing::run(stagePdfPreview(outside, QStringLiteral("Fuera.pdf")));
    // The preview joins the active workspace, so a reader has to be open first; its tab is then
    // looked up in that same reader by the preview's id.
    ReaderPage* reader = open({.document = single});
    ASSERT_TRUE(testing::run(ReaderPage::openPreviewsInActiveWorkspace(repository, {preview}, std::nullopt)));
    ReaderDocumentPage* previewTab = reader->pageFor(preview.id());
    READER_WAIT_FOR(previewTab->isDocumentReady());
    QCoreApplication::processEvents();
    auto* favorite = widget(*previewTab, QStringLiteral("reader-desktop-favorite-button"));
    // A preview is not a library document yet, so it cannot be a favourite, and the button's
    // tooltip speaks of saving to the library instead.
    EXPECT_FALSE(favorite->isEnabled());
    EXPECT_EQ(favorite->toolTip(), chromeSpanish(QStringLiteral("reader.saveLibrary")));
    EXPECT_TRUE(widget(*previewTab, QStringLiteral("reader-preview-bar"))->isVisible());
    EXPECT_EQ(widget<QLabel>(*previewTab, QStringLiteral("reader-preview-text"))->text(), chromeSpanish(QStringLiteral("reader.viewOnly")));
    QTest::mouseClick(previewTab->chrome()->toolbar()->overflowButton(), Qt::LeftButton);
    // The copy has one page, so the count is 31 - 1 + 1: reorder is left out and save-preview is
    // added.
    EXPECT_EQ(previewTab->chrome()->toolbar()->overflowMenu()->actions().size(), 31) << "save-preview joins, reorder leaves";
    previewTab->chrome()->toolbar()->overflowMenu()->close();
}

TEST_F(ReaderChromeTest, MenusAreBuiltWhenTheyOpen)
{
    const LibraryDocument doc = addDocument(QStringLiteral("Acta.pdf"), 2);
    ReaderDocumentPage* tab = openTab(doc);
    ReaderMenuButton* file = tab->chrome()->toolbar()->fileMenuButton();
    // The first opening fills the menu with print enabled, which gives the second opening
    // something stale to show if the entries were kept.
    EXPECT_TRUE(menuStates(file, file->menu()).at(QStringLiteral("reader.print")));
    tab->flags().exporting = true;
    tab->rebuild();
    EXPECT_FALSE(menuStates(file, file->menu()).at(QStringLiteral("reader.print"))) << "a stale menu would still offer print";
    // The button closes its own open menu.
    QTest::mouseClick(file, Qt::LeftButton);
    ASSERT_TRUE(file->menu()->isVisible());
    // click() acts on the button directly, without a mouse event that the open popup could take
    // first.
    file->click();
    EXPECT_FALSE(file->menu()->isVisible());
    tab->flags().exporting = false;
    tab->rebuild();
}

TEST_F(ReaderChromeTest, SideColumnFollowsTheWorkingAreaAndTheFieldTheWindow)
{
    struct Case {
        int width;
        bool panel;
        ReaderSideColumn expected;
    };
    // The widths sit on both sides of each limit: 560 for the compact rail, 900 for the full rail
    // and 720 for the signature panel. With the panel asked for, 719 gives no column at all, not
    // the compact rail that the same width would get otherwise.
    for (const Case& c : {Case{559, false, ReaderSideColumn::none}, Case{560, false, ReaderSideColumn::compactRail},
                          Case{899, false, ReaderSideColumn::compactRail}, Case{900, false, ReaderSideColumn::rail},
                          Case{719, true, ReaderSideColumn::none}, Case{720, true, ReaderSideColumn::signaturePanel}}) {
        EXPECT_EQ(ReaderWorkingArea::sideColumnFor(c.width, c.panel), c.expected) << c.width << (c.panel ? " with panel" : "");
    }

    const LibraryDocument doc = addDocument(QStringLiteral("Acta.pdf"), 2);
    ReaderDocumentPage* tab = openTab(doc);
    ReaderWorkingArea& area = *tab->chrome()->workingArea();
    // A resize reaches the layout later, so the helper waits until the working area is as wide as
    // the window. The limits can then be tried by setting window widths.
    const auto resizeTo = [&](int width) {
        window.resize(width, 700);
        READER_WAIT_FOR(area.width() == width);
    };
    struct Real {
        int width;
        bool panel;
        int railWidth;
        bool panelShown;
    };
    // A rail width of 0 stands for a hidden rail. The same limits are checked again on real
    // widgets, since the rule alone does not prove that the layout obeys it.
    for (const Real& c : {Real{559, false, 0, false}, Real{560, false, ReaderToolRail::kCompactWidth, false},
                          Real{899, false, ReaderToolRail::kCompactWidth, false}, Real{900, false, ReaderToolRail::kWidth, false},
                          Real{719, true, 0, false}, Real{720, true, 0, true}}) {
        SCOPED_TRACE(c.width);
        tab->signaturePanelOpen = c.panel;
        tab->rebuild();
        resizeTo(c.width);
        EXPECT_EQ(area.rail()->isVisible() ? area.rail()->width() : 0, c.railWidth);
        // The panel is looked up anew for each width and may be absent, so one that does not exist
        // and one that is hidden both count as not shown.
        QWidget* panel = tab->findChild<QWidget*>(QStringLiteral("reader-signature-panel"));
        EXPECT_EQ(panel != nullptr && panel->isVisible(), c.panelShown);
        EXPECT_TRUE(tab->signaturePanelOpen == c.panel) << "a narrow window keeps the flag";
    }
    // The panel is switched off again before the field is measured, so the rest of the test sees
    // the plain chrome.
    tab->signaturePanelOpen = false;
    tab->rebuild();

    QLineEdit* field = tab->chrome()->toolbar()->searchField();
    // The expected widths fit 23% of the window, held between 150 and 270: 500 would give 115 and
    // is raised to 150, 2000 would give 460 and is cut to 270, and 1000 gives 230.
    resizeTo(500);
    EXPECT_EQ(field->width(), 150);
    resizeTo(2000);
    EXPECT_EQ(field->width(), 270);
    EXPECT_EQ(ReaderToolbar::searchFieldWidth(1000), 230);
}

// A click where the user would click: through the window, so whatever lies on top receives it.
void clickThroughWindow(QWidget& window, QWidget* target)
{
    // The target's centre is converted to window coordinates, because the event goes to the
    // QWindow and Qt then picks the topmost widget at that point. Sent to the widget itself, the
    // click would arrive even under an overlay.
    const QPoint at = target->mapTo(&window, target->rect().center());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
}

TEST_F(ReaderChromeTest, SearchThroughTheFieldTheMenuBarAndTheResultBar)
{
    // The cast needs the window's layout to be a QVBoxLayout; index 0 puts the menu bar above
    // everything else in it.
    auto* bar = new DesktopMenuBar(nullptr, {.controller = DesktopMenuController::instance()});
    static_cast<QVBoxLayout*>(window.layout())->insertWidget(0, bar);
    const LibraryDocument doc = importFixture(QStringLiteral("open/libreoffice_text.pdf"), QStringLiteral("Texto.pdf"));
    ReaderDocumentPage* tab = openTab(doc);
    // As in the viewer's own tests: scrolls jump, so no animation outlives the test.
    tab->viewer()->setAnimationsEnabled(false);
    // hasFocus() is false for a widget in an inactive window, so the focus checks below need the
    // window active first.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    PdfReaderAdapter& adapter = *tab->adapter();
    QLineEdit* field = tab->chrome()->toolbar()->searchField();
    QWidget* searchBar = widget(*tab, QStringLiteral("reader-search-bar"));
    auto* counter = widget<QLabel>(*tab, QStringLiteral("reader-search-counter"));
    // The focus widget is looked up at each press because the focus moves during the test; with
    // none, the key goes to the window.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QCoreApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : &window, key, modifiers);
    };

    press(Qt::Key_F, Qt::ControlModifier);
    READER_WAIT_FOR(searchBar->isVisible() && field->hasFocus());

    // Three spaces are text in the field but not a query: the bar hides and the adapter's query
    // stays empty.
    QTest::keyClicks(field, QStringLiteral("   "));
    QCoreApplication::processEvents();
    EXPECT_FALSE(searchBar->isVisible()) << "blank text hides the bar";
    EXPECT_TRUE(adapter.query().isEmpty());

    // The spaces are removed first, so that the query is exactly what is typed next.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("line 7"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(searchBar->isVisible());
    // The clock has not been advanced yet, so the search is still in its start delay, and the
    // counter must show it as pending instead of an empty result.
    EXPECT_EQ(counter->text(), QStringLiteral("…")) << "through the searcher's start delay too";
    QStringList counted;
    // The label is recorded at every change of the adapter. This catches texts that are gone by
    // the time the search ends, such as a total shown before any match is current.
    QObject::connect(&adapter, &PdfReaderAdapter::changed, counter, [&] { counted << counter->text(); });
    // Half a second on the fixture's clock passes the start delay at once, with no real waiting.
    clock.advance(std::chrono::milliseconds(500));
    READER_WAIT_FOR(!adapter.isSearching() && adapter.matchCount() == 11);
    QCoreApplication::processEvents();
    EXPECT_TRUE(counted.contains(QStringLiteral("…"))) << counted.join(QLatin1Char(' ')).toStdString();
    // The first match is current as soon as it is found: counted, and ready to be highlighted
    // without a "next" first. "Line 7" is on the first page; "Line 70" and the rest come later.
    READER_WAIT_FOR(adapter.currentMatchNumber() == 1 && adapter.pageNumber() == 1 && adapter.currentHighlightTarget());
    QCoreApplication::processEvents();
    EXPECT_EQ(counter->text(), QStringLiteral("1/11"));
    // A total with no current match must not appear even for a moment, which the final text alone
    // could not show.
    EXPECT_FALSE(counted.contains(QStringLiteral("0/11"))) << counted.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(widget(*tab, QStringLiteral("reader-search-highlight"))->isEnabled());
    // Ctrl+G moves to the next match and, with Shift, back to the previous one. The page number is
    // checked too, because the second match lies beyond the first page and the view has to follow.
    press(Qt::Key_G, Qt::ControlModifier);
    READER_WAIT_FOR(adapter.currentMatchNumber() == 2 && adapter.pageNumber() > 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter->text(), QStringLiteral("2/11"));
    press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    READER_WAIT_FOR(adapter.currentMatchNumber() == 1 && adapter.pageNumber() == 1);
    // The same two steps through the result bar's buttons must move the same current match as the
    // keys did.
    widget<QAbstractButton>(*tab, QStringLiteral("reader-search-next"))->click();
    READER_WAIT_FOR(adapter.currentMatchNumber() == 2 && adapter.pageNumber() > 1);
    widget<QAbstractButton>(*tab, QStringLiteral("reader-search-previous"))->click();
    READER_WAIT_FOR(adapter.currentMatchNumber() == 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget(*tab, QStringLiteral("reader-search-highlight"))->isEnabled());

    // With the old text selected, the first typed letter replaces it. The counter must fall back
    // to pending and not keep the 1/11 of the former query.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("qqqq"));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter->text(), QStringLiteral("…"));
    clock.advance(std::chrono::milliseconds(500));
    // The delay before a search and the search itself are separate states, and both must be over
    // before an empty result counts as final.
    READER_WAIT_FOR(!adapter.isSearchStarting() && !adapter.isSearching());
    QCoreApplication::processEvents();
    EXPECT_EQ(counter->text(), QStringLiteral("0/0")) << "nothing found";
    EXPECT_FALSE(widget(*tab, QStringLiteral("reader-search-next"))->isEnabled());

    // The address is kept to show below that clearing leaves the same field in place, along with
    // its focus.
    QLineEdit* before = field;
    // The clear button is an action owned by the field, so it is found there and triggered without
    // a click on its icon.
    field->findChild<QAction*>(QStringLiteral("reader-desktop-search-clear"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(searchBar->isVisible());
    EXPECT_TRUE(adapter.query().isEmpty());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(tab->chrome()->toolbar()->searchField(), before) << "never recreated";
}

TEST_F(ReaderChromeTest, PageBarRailZoomAndFavourite)
{
    const LibraryDocument doc = importFixture(QStringLiteral("open/libreoffice_text.pdf"), QStringLiteral("Texto.pdf"));
    ReaderDocumentPage* tab = openTab(doc);
    // Page changes jump instead of scrolling, so no movement is left running when the test ends.
    tab->viewer()->setAnimationsEnabled(false);
    PdfReaderAdapter& adapter = *tab->adapter();
    auto* label = widget<QLabel>(*tab, QStringLiteral("reader-page-label"));
    auto* previous = widget<QAbstractButton>(*tab, QStringLiteral("reader-page-previous"));
    auto* next = widget<QAbstractButton>(*tab, QStringLiteral("reader-page-next"));
    EXPECT_EQ(label->text(), QStringLiteral("1 / 3"));
    EXPECT_FALSE(previous->isEnabled());
    next->click();
    // The adapter and the label are waited for together, since the label follows the page and may
    // still show the old number when the adapter has moved on.
    READER_WAIT_FOR(adapter.pageNumber() == 2 && label->text() == QStringLiteral("2 / 3"));
    EXPECT_TRUE(previous->isEnabled());
    next->click();
    READER_WAIT_FOR(label->text() == QStringLiteral("3 / 3"));
    // On the last of the three pages there is nothing to go forward to, just as the previous
    // button was disabled on the first.
    EXPECT_FALSE(next->isEnabled());
    previous->click();
    READER_WAIT_FOR(label->text() == QStringLiteral("2 / 3"));

    auto* zoom = widget<QLabel>(*tab, QStringLiteral("reader-zoom-label"));
    // The label shows whole percents, so the adapter's value is rounded in the same way before the
    // comparison.
    const int before = static_cast<int>(std::lround(*adapter.zoomPercent()));
    EXPECT_EQ(zoom->text(), QString::number(before) + QStringLiteral(" %"));
    widget<QAbstractButton>(*tab, QStringLiteral("reader-zoom-in"))->click();
    // One step is ten percentage points, so 90 % would become 100 %, and zooming out once must
    // return to the starting number.
    READER_WAIT_FOR(zoom->text() == QString::number(before + 10) + QStringLiteral(" %"));
    widget<QAbstractButton>(*tab, QStringLiteral("reader-zoom-out"))->click();
    READER_WAIT_FOR(zoom->text() == QString::number(before) + QStringLiteral(" %"));

    auto* favorite = widget<IconButton>(*tab, QStringLiteral("reader-desktop-favorite-button"));
    EXPECT_EQ(favorite->toolTip(), chromeSpanish(QStringLiteral("reader.favorite")));
    favorite->click();
    // The tab's document and the icon are both waited for, so a star that changes without the
    // document, or the reverse, does not pass.
    READER_WAIT_FOR(tab->document().isFavorite() && favorite->iconName() == QStringLiteral("star_filled"));
    EXPECT_EQ(favorite->toolTip(), chromeSpanish(QStringLiteral("reader.unfavorite")));
    favorite->click();
    READER_WAIT_FOR(!tab->document().isFavorite() && favorite->iconName() == QStringLiteral("star"));
}

TEST_F(ReaderChromeTest, ProgressOverlayBlocksItsTabButNotTheTabStrip)
{
    const LibraryDocument a = addDocument(QStringLiteral("Acta.pdf"), 2);
    const LibraryDocument b = addDocument(QStringLiteral("Balance.pdf"), 3);
    // Both documents get a tab with the first one selected, which leaves a second tab to switch to
    // while the overlay is up.
    ReaderPage* reader = open({.document = a, .documents = {b, a}});
    ReaderDocumentPage* tab = reader->pageFor(a.id());
    READER_WAIT_FOR(tab->isDocumentReady());
    tab->flags().printing = true;
    tab->setProgressMessage(chromeSpanish(QStringLiteral("reader.preparingPrint")));
    tab->rebuild();
    QCoreApplication::processEvents();

    ReaderProgressOverlay* overlay = tab->chrome()->overlay();
    ASSERT_TRUE(overlay->isVisible());
    // geometry() is relative to the parent and rect() starts at 0,0, so equality means that the
    // overlay fills its tab and nothing beyond it.
    EXPECT_EQ(overlay->geometry(), tab->rect());
    EXPECT_EQ(overlay->messageLabel()->text(), chromeSpanish(QStringLiteral("reader.preparingPrint")));
    EXPECT_EQ(overlay->card()->accessibleName(), chromeSpanish(QStringLiteral("reader.preparingPrint")));
    EXPECT_FALSE(widget(*tab, QStringLiteral("reader-progress-line"))->isVisible()) << "printing shows no progress line";

    // The toolbar's file menu is enabled even while printing; the overlay keeps the click from it.
    ReaderMenuButton* file = tab->chrome()->toolbar()->fileMenuButton();
    ASSERT_TRUE(file->isEnabled());
    // The spy counts clicks that reach the button, so a click caught by the overlay is told apart
    // from one that arrived but opened no menu.
    QSignalSpy clicks(file, &QAbstractButton::clicked);
    clickThroughWindow(window, file);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(file->menu()->isVisible());

    // The other tab is clicked through the window as well, so an overlay reaching over the strip
    // would catch this click and leave the selection unchanged.
    clickThroughWindow(window, reader->findChild<QWidget*>(QStringLiteral("reader-tab-") + b.id()));
    EXPECT_EQ(reader->selectedId(), b.id()) << "the tab strip stays usable";

    // The flag and the message are both cleared before the rebuild, which then has to hide the
    // overlay.
    tab->flags().printing = false;
    tab->setProgressMessage(std::nullopt);
    tab->rebuild();
    EXPECT_FALSE(overlay->isVisible());
}

} // namespace
} // namespace app
