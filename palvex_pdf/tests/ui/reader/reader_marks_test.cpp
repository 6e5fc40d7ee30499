// Guards a reader tab's marks on a real library, through its dialogs and the viewer, with every
// written copy read back by pikepdf: the name of an annotated copy (pattern characters, letter
// case, other folders, numbers past 64 bits), highlights that lose text or land in the source's
// folder, the manager offering what a mark's flags forbid, a moved mark that leaves its page or
// stops waiting after a failed copy, an unchanged note that writes nothing, and a copy that lands
// after the account changed.
#include "reader_file_actions_fixture.h"

#include "platform/platform_test_support.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/annotation_writer.h"
#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/reader/reader_mark_dialogs.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>

namespace app {
namespace {

using testing::run;

// Expected texts come from the Spanish strings by key, so a reworded string doesn't break the
// tests. Texts that belong to the marks themselves, such as their comments, are written out
// instead.
QString marksText(const QString& key, const TextArgs& args = {}) { return AppStrings::spanish().format(key, args); }

// Must equal the free note's comment in mark_fixture.py to the letter: the manager's row, the edit
// dialog and the edited copy are all compared with it. It has to stay long enough to need more
// than the two lines a row shows.
const QString kLongComment = QStringLiteral("Revisar la cláusula tercera con el estudio antes de firmar: el plazo de entrega no coincide "
                                            "con lo hablado por teléfono y falta el anexo con las medidas del local y las fotos.");

// Writes a highlight, but only once the gate is completed, so a test can change the world while
// the copy is under way. All parameters are taken by value: the coroutine stays suspended after
// the lambda that called it has returned, and references to that lambda's arguments would dangle.
QCoro::Task<> highlightAfterGate(std::shared_ptr<Completer<bool>> gate, QString source, QString output)
{
    co_await *gate;
    const PdfAnnotationWriter writer;
    // The task is awaited while the writer is still alive in this coroutine's frame, so the writer
    // outlasts the work it started.
    QCoro::Task<QString> writing =
        writer.addHighlight(std::move(source), std::move(output), 0, {pdf::PdfRect{72, 700, 200, 720}}, QStringLiteral("puerta"));
    co_await std::move(writing);
}

// The fixture for marks on a real library. A test opens a document, drives the tab through its
// chooser or manager, finishes the held task with run(), waits for the copy under its expected
// name and reads that copy back with annotationsOf(). Rows are picked by their position in the
// manager, which is not the mark's index in the file.
class ReaderMarksTest : public testing::ReaderFileActionsFixture {
protected:
    void SetUp() override
    {
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import pikepdf")});
        // A skip raised in SetUp() also keeps the test's body from running, so the tests needn't
        // probe for pikepdf themselves.
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0) {
            GTEST_SKIP() << "python3-pikepdf is missing (scripts/install-deps installs it)";
        }
    }

    LibraryDocument addLabelled(const QString& name, const QByteArray& label, std::optional<QString> folderId = std::nullopt)
    {
        LibraryImportOptions options;
        // Left without a value, the folder id puts the document at the root of the library.
        options.folderId = std::move(folderId);
        return run(repository.importStream(singleChunk(testing::labelledPdf(label, 2)), name, options));
    }

    // The marked document of mark_fixture.py.
    LibraryDocument addMarked(const QString& name)
    {
        const QString path = folder.file(QStringLiteral("marked-source.pdf"));
        QProcess python;
        // The script's error output is merged into its normal output so that readAll() below can
        // show it when the exit code is wrong.
        python.setProcessChannelMode(QProcess::MergedChannels);
        python.start(QStringLiteral("/usr/bin/python3"),
                     {testing::sourceDir() + QStringLiteral("/palvex_pdf/tests/ui/reader/mark_fixture.py"), path});
        EXPECT_TRUE(python.waitForFinished(30000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAll().toStdString();
        return run(repository.importStream(singleChunk(testing::readFile(path)), name));
    }

    // Per page, the annotations of a file as pikepdf reads them (Subtype, Rect, Contents, ...).
    static QJsonArray annotationsOf(const QString& path)
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {testing::sourceDir() + QStringLiteral("/palvex_pdf/tests/pdf/annotation_oracle.py"),
                      QStringLiteral("dump"), path});
        EXPECT_TRUE(python.waitForFinished(30000));
        // Only the standard output is parsed, so the channels stay separate here, unlike in
        // addMarked(). Output that is not JSON ends as an empty array, which shows up as a wrong
        // page count. Marks keep the order of the script's output, and tests index them by it.
        return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    }
    QJsonArray annotationsOf(const LibraryDocument& document) const { return annotationsOf(repository.documentPath(document)); }

    [[nodiscard]] std::optional<LibraryDocument> named(const QString& name) const
    {
        // The comparison is exact, letter case included. The document is returned as a copy, so
        // the caller can keep it while the library goes on changing.
        for (const LibraryDocument& d : repository.documents()) {
            if (d.name() == name) {
                return d;
            }
        }
        return std::nullopt;
    }

    // Waits until the library holds a document of that name and returns it.
    LibraryDocument awaitDocument(const QString& name)
    {
        // The copy is written while the event loop runs, so this polls for up to ten seconds.
        const bool there = QTest::qWaitFor([&] { return named(name).has_value(); }, 10000);
        if (!there) {
            // A method that returns a document can't use ASSERT macros. The exception ends the
            // test at once, and GoogleTest reports it as a failure with the missing name.
            throw std::runtime_error("no library document " + name.toStdString());
        }
        return *named(name);
    }

    // What the operations left in the application's temporary directory.
    [[nodiscard]] QStringList leftovers() const
    {
        // Hidden entries and directories count as well, so a staging folder left behind is noticed
        // just like a file.
        return QDir(runtime.root()).entryList({QStringLiteral("corvilo-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Starts the chooser and clicks the option of `value`.
    void chooseEditOption(ReaderDocumentPage& tab, const QString& value)
    {
        // The task is kept in a member since it outlives this method. After the click the test
        // finishes it with run(std::move(chooser)), and only then looks at what the choice did.
        chooser = tab.chooseEditAction();
        clickIn(QStringLiteral("reader-edit-chooser"), QStringLiteral("reader-edit-option-") + value);
    }

    ReaderMarkManagerDialog* openManager(ReaderDocumentPage& tab)
    {
        // Held like the chooser's task: the manager stays open after this returns, and
        // run(std::move(managing)) waits for the end of whatever was chosen in it.
        managing = tab.manageAnnotations();
        return qobject_cast<ReaderMarkManagerDialog*>(dialogNamed(QStringLiteral("reader-mark-manager")));
    }

    // Opens the row's options menu with a click and picks the entry of `action`.
    static void chooseInRow(ReaderMarkRow* row, const QString& action)
    {
        // A failed assertion leaves only this method, not the test that called it.
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->optionsButton()->isEnabled());
        QTest::mouseClick(row->optionsButton(), Qt::LeftButton);
        QMenu* menu = nullptr;
        // The menu is looked up anew on each poll, as it may not exist yet right after the click,
        // and it must also be visible.
        READER_WAIT_FOR((menu = row->findChild<QMenu*>(QStringLiteral("reader-mark-menu"))) != nullptr && menu->isVisible());
        for (QAction* entry : menu->actions()) {
            if (entry->objectName() == action) {
                // trigger() runs the action but doesn't close the menu as a click on the entry
                // would, so the menu is closed by hand first. Otherwise it would still be open
                // when the action shows its own dialog.
                menu->close();
                entry->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no menu entry " << action.toStdString();
    }

    // Manager → the row at `position` → `action`.
    void manageRow(ReaderDocumentPage& tab, int position, const QString& action)
    {
        ReaderMarkManagerDialog* manager = openManager(tab);
        ASSERT_NE(manager, nullptr);
        // Checked before indexing. In the marked document, position 5 is the free note and 6 the
        // highlight on page 2.
        ASSERT_GT(manager->rows().size(), position);
        chooseInRow(manager->rows()[position], action);
    }

    // A real click at a point of a page (points from its lower-left corner).
    void clickPage(ReaderDocumentPage& tab, int pageIndex, double x, double y)
    {
        PdfPageView* viewer = tab.viewer();
        const QRectF rect = viewer->pageRectInView(pageIndex);
        // page() counts from 1, while pageRectInView() and the tests count from 0.
        const std::optional<PdfViewerPage> page = viewer->page(pageIndex + 1);
        ASSERT_TRUE(page.has_value());
        // pdfToView() turns the point, measured from the lower-left corner, into an offset within
        // the page as it is shown. Adding the page's corner gives a place in the viewport, which
        // is then mapped to the window. toPoint() rounds to whole pixels, so marks placed this way
        // are only exact to about a pixel.
        const QPoint at = viewer->viewport()->mapTo(&window, (rect.topLeft() + page->pdfToView({x, y}, rect.size())).toPoint());
        // Sent to the window and not to the viewer, so Qt itself finds the widget under the
        // pointer, as with a real click.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
    }

    // A tap in exact points on a page of 612 × 792, handed straight to handlePageTap(). No pixels
    // are involved, so the resulting rectangles can be compared exactly.
    static PdfPageTap tapAt(int pageIndex, double x, double y) { return {pageIndex, x, y, 612, 792, false}; }

    QCoro::Task<> chooser;
    QCoro::Task<> managing;
    // Its root is the temporary directory that leftovers() searches.
    testing::PrivateRuntime runtime;
};

// The next number is one more than the highest already used with the same base name, in whichever
// folder it lies and in whatever letter case. Here 1 in folder A and 3 in folder B lead to 4.
TEST_F(ReaderMarksTest, TheAnnotatedNameCountsOnFromTheWholeNamesOfEveryFolder)
{
    const LibraryFolder a = run(repository.createFolder(QStringLiteral("A")));
    const LibraryFolder b = run(repository.createFolder(QStringLiteral("B")));
    addLabelled(QStringLiteral("Contrato-anotado-1.pdf"), "c1", a.id());
    addLabelled(QStringLiteral("contrato-ANOTADO-3.PDF"), "c3", b.id());
    // Not the whole name, or a number no 64-bit counter holds.
    addLabelled(QStringLiteral("XContrato-anotado-9.pdf"), "x9");
    addLabelled(QStringLiteral("Contrato-anotado-9.pdf.pdf"), "c9");
    addLabelled(QStringLiteral("Contrato-anotado-99999999999999999999.pdf"), "big");
    // The base name must be matched as plain text. Read as a regular expression, "a+b (1)" would
    // match "aab 1" and miss itself, so the next number would be 9 and not 3.
    addLabelled(QStringLiteral("a+b (1)-anotado-2.pdf"), "ab2");
    addLabelled(QStringLiteral("aab 1-anotado-8.pdf"), "ab8");
    // The largest signed 64-bit number. The name after it ends in ...808, so adding one must not
    // wrap to a negative number.
    addLabelled(QStringLiteral("Max-anotado-9223372036854775807.pdf"), "max");
    const struct {
        const char* tab;
        const char* next;
    } cases[] = {
        {"Contrato.pdf", "Contrato-anotado-4.pdf"},
        {"Contrato-anotado-4.pdf", "Contrato-anotado-5.pdf"},
        {"Nuevo.pdf", "Nuevo-anotado-1.pdf"},
        {"a+b (1).pdf", "a+b (1)-anotado-3.pdf"},
        {"Max.pdf", "Max-anotado-9223372036854775808.pdf"},
    };
    // The order of the cases matters, because each one adds its document to the library. The
    // second adds Contrato-anotado-4.pdf, which raises the next number to 5; it also shows that
    // the suffix of an annotated copy is replaced, not extended.
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.tab);
        ReaderDocumentPage* tab = openDocument(addLabelled(name, name.toUtf8()));
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->nextAnnotatedName(), QString::fromUtf8(c.next)) << c.tab;
    }
}

TEST_F(ReaderMarksTest, ASelectionOverTwoPagesBecomesOneCopyAtTheRootWithTheWholeTextOnEachPage)
{
    const LibraryFolder archive = run(repository.createFolder(QStringLiteral("Archivo")));
    const LibraryDocument source = addLabelled(QStringLiteral("Contrato.pdf"), "Contrato", archive.id());
    // Kept to prove at the end that the source file hasn't changed by a single byte.
    const QByteArray before = testing::readFile(repository.documentPath(source));
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);

    // Without a selection the chooser's highlight explains itself and writes nothing.
    chooseEditOption(*tab, QStringLiteral("highlight"));
    clickIn(QStringLiteral("reader-highlight-help"), QStringLiteral("reader-highlight-help-understood"));
    run(std::move(chooser));
    EXPECT_EQ(topDialog(), nullptr);
    EXPECT_EQ(repository.documents().size(), 1);

    // From "Contrato p1" into "Contrato p2".
    tab->viewer()->selectText({0, {74, 705}}, {1, {120, 705}});
    // The selection takes effect some time after selectText() returns, so its text can't be read
    // before this.
    READER_WAIT_FOR(tab->adapter()->hasSelectedText());
    const QString selected = run(tab->adapter()->selectedText());
    // The selection must reach back to page 1, or the checks of both pages below would prove
    // nothing.
    ASSERT_TRUE(selected.contains(QStringLiteral("p1")) && selected.contains(QStringLiteral("Contrato"))) << selected.toStdString();
    chooseEditOption(*tab, QStringLiteral("highlight"));
    run(std::move(chooser));
    const LibraryDocument copy = awaitDocument(QStringLiteral("Contrato-anotado-1.pdf"));
    EXPECT_EQ(copy.folderId(), std::nullopt) << "annotated copies go to the root";
    // The copy also opens in a tab of its own, and that tab becomes the selected one.
    READER_WAIT_FOR(reader->selectedId() == copy.id());
    EXPECT_EQ(message(), marksText(QStringLiteral("reader.annotatedSaved")));
    const QJsonArray pages = annotationsOf(copy);
    ASSERT_EQ(pages.size(), 2);
    // One selection gives one highlight on each page it touches. Each carries the whole selected
    // text, not just the part that lies on its own page.
    for (const QJsonValue& page : pages) {
        ASSERT_EQ(page.toArray().size(), 1);
        const QJsonObject mark = page.toArray()[0].toObject();
        EXPECT_EQ(mark[QStringLiteral("Subtype")].toString(), QStringLiteral("/Highlight"));
        EXPECT_EQ(mark[QStringLiteral("Contents")].toString(), selected);
    }
    EXPECT_EQ(testing::readFile(repository.documentPath(source)), before);
    EXPECT_FALSE(tab->flags().editing);
    EXPECT_FALSE(tab->progressMessage().has_value());

    // The current search match of the copy's tab: its name counts on from the copy's own.
    ReaderDocumentPage* copyTab = reader->pageFor(copy.id());
    ASSERT_NE(copyTab, nullptr);
    READER_WAIT_FOR(copyTab->isDocumentReady());
    copyTab->focusSearch();
    QTest::keyClicks(copyTab->chrome()->toolbar()->searchField(), QStringLiteral("p2"));
    // The clock is moved on by half a second instead of waiting for real time to pass.
    clock.advance(std::chrono::milliseconds(500));
    // Both conditions are needed: a count read during the search could still change. The text "p2"
    // occurs once, on the second page.
    READER_WAIT_FOR(!copyTab->adapter()->isSearching() && copyTab->adapter()->matchCount() == 1);
    // Makes the match the current one, which highlightCurrentMatch() works on. Its target is
    // available only a little later, hence the wait that follows.
    run(copyTab->adapter()->nextMatch());
    READER_WAIT_FOR(copyTab->adapter()->currentHighlightTarget().has_value());
    run(copyTab->highlightCurrentMatch());
    const LibraryDocument match = awaitDocument(QStringLiteral("Contrato-anotado-2.pdf"));
    const QJsonArray matchPages = annotationsOf(match);
    ASSERT_EQ(matchPages.size(), 2);
    // This copy is made from the first one, so page 2 already has the highlight of the selection.
    // The new one comes after it, at index 1.
    ASSERT_EQ(matchPages[1].toArray().size(), 2) << "the copy's own highlight and the match's";
    EXPECT_EQ(matchPages[1].toArray()[1].toObject()[QStringLiteral("Contents")].toString(), QStringLiteral("p2"));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ReaderMarksTest, TheManagerOffersWhatEachMarksFlagsAllow)
{
    ReaderDocumentPage* tab = openDocument(addMarked(QStringLiteral("Contrato.pdf")));
    ASSERT_NE(tab, nullptr);
    ReaderMarkManagerDialog* manager = openManager(*tab);
    ASSERT_NE(manager, nullptr);
    // Marks that offer no action show this text in place of their comment.
    const QString locked = marksText(QStringLiteral("reader.lockedMark"));
    // `kind` is the key of a string, not the text itself, and the page counts from 1 as the user
    // sees it.
    const auto title = [](const char* kind, int page) {
        return marksText(QStringLiteral("reader.annotationPage"),
                         {{QStringLiteral("type"), marksText(QString::fromLatin1(kind))}, {QStringLiteral("page"), page}});
    };
    // The rows in the order the manager shows them. Moving and removing go together, apart from
    // editing: "Bloqueada" can only be edited, "Fija" only moved or removed. Highlights never
    // offer editing, as the free one on page 2 shows.
    const struct {
        QString title;
        QString subtitle;
        QStringList actions;
    } rows[] = {
        {title("reader.note", 1), locked, {}},
        {title("reader.note", 1), QStringLiteral("Bloqueada"), {QStringLiteral("edit")}},
        {title("reader.note", 1), QStringLiteral("Fija"), {QStringLiteral("move"), QStringLiteral("remove")}},
        {title("reader.highlight", 1), locked, {}},
        {title("reader.signatureDrawing", 1), locked, {}},
        // The square is no kind the reader changes: not listed.
        {title("reader.note", 1), kLongComment, {QStringLiteral("move"), QStringLiteral("edit"), QStringLiteral("remove")}},
        {title("reader.highlight", 2), QStringLiteral("Resaltado"), {QStringLiteral("move"), QStringLiteral("remove")}},
    };
    const QList<ReaderMarkRow*> shown = manager->rows();
    // Asserted before the loop, which indexes both lists with the same number.
    ASSERT_EQ(shown.size(), std::size(rows));
    for (int i = 0; i < shown.size(); ++i) {
        ReaderMarkRow* row = shown[i];
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("reader-mark-title"))->text(), rows[i].title) << i;
        auto* subtitle = row->findChild<QWidget*>(QStringLiteral("reader-mark-subtitle"));
        // The accessible name keeps the full comment even where the visible text is cut to two
        // lines.
        EXPECT_EQ(subtitle->accessibleName(), rows[i].subtitle) << i;
        EXPECT_LE(subtitle->height(), 2 * subtitle->fontMetrics().lineSpacing() + 1) << "at most two lines: " << i;
        EXPECT_EQ(ReaderMarkRow::actionsFor(row->info()), rows[i].actions) << i;
        // A row without actions keeps its options button, but disabled, so no empty menu can open.
        EXPECT_EQ(row->optionsButton()->isEnabled(), !rows[i].actions.isEmpty()) << i;
        EXPECT_EQ(row->optionsButton()->toolTip(), marksText(QStringLiteral("reader.markOptions")));
    }
    // The menu holds the entries the flags allow, each 48 high.
    QTest::mouseClick(shown[5]->optionsButton(), Qt::LeftButton);
    QMenu* menu = nullptr;
    READER_WAIT_FOR((menu = shown[5]->findChild<QMenu*>(QStringLiteral("reader-mark-menu"))) != nullptr && menu->isVisible());
    QStringList entries;
    for (QAction* entry : menu->actions()) {
        entries << entry->text();
        EXPECT_EQ(menu->actionGeometry(entry).height(), 48);
    }
    // The order counts too: the keyboard path through this menu depends on it.
    EXPECT_EQ(entries, (QStringList{marksText(QStringLiteral("reader.move")), marksText(QStringLiteral("reader.editNote")),
                                    marksText(QStringLiteral("reader.removeMark"))}));
    menu->close();

    // Seven rows want 682: capped at 470, and at 62 % of a low window.
    EXPECT_EQ(manager->box()->height(), 470);
    EXPECT_EQ(manager->box()->width(), ReaderMarkManagerDialog::contentWidth);
    // 62 % of 500 is 310, which is below the cap of 470. The cap wins only from a window height of
    // about 759 on.
    window.resize(1100, 500);
    READER_WAIT_FOR(manager->box()->height() == 310);
    clickIn(QStringLiteral("reader-mark-manager"), QStringLiteral("reader-mark-manager-close"));
    run(std::move(managing));
    // Closing the manager without a choice writes no copy and leaves no mark waiting.
    EXPECT_EQ(repository.documents().size(), 1);
    EXPECT_FALSE(tab->markToMove.has_value());

    // A document without marks it could change says so.
    ReaderDocumentPage* plain = openDocument(addLabelled(QStringLiteral("Limpio.pdf"), "L"));
    ASSERT_NE(plain, nullptr);
    // Goes through the chooser this time. No manager opens for such a document; a message appears
    // in its place.
    chooseEditOption(*plain, QStringLiteral("manage"));
    run(std::move(chooser));
    EXPECT_EQ(topDialog(), nullptr);
    EXPECT_EQ(message(), marksText(QStringLiteral("reader.noEditableMarks")));
}

TEST_F(ReaderMarksTest, AMovedMarkIsCentredOnTheTapAndStaysOnItsPage)
{
    const LibraryDocument source = addMarked(QStringLiteral("Contrato.pdf"));
    const QByteArray before = testing::readFile(repository.documentPath(source));
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    // The free 100 × 40 note.
    manageRow(*tab, 5, QStringLiteral("move"));
    run(std::move(managing));
    ASSERT_TRUE(tab->markToMove.has_value());
    // A waiting mark counts as work on the file, even though nothing is being written yet.
    EXPECT_TRUE(tab->fileBusy());
    auto* banner = tab->findChild<QWidget*>(QStringLiteral("reader-placement-banner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());

    // Another page: the mark keeps waiting and nothing is written.
    snackBars->clearAll();
    // The tap is handled although it lands on the wrong page: it brings up a message that names
    // the right one. The index 1 here is the second page, while the "page 1" in the message is
    // counted from 1.
    EXPECT_TRUE(tab->handlePageTap(tapAt(1, 300, 400)));
    EXPECT_EQ(message(), marksText(QStringLiteral("reader.cannotComplete"),
                                   {{QStringLiteral("message"),
                                     marksText(QStringLiteral("reader.chooseMarkPage"), {{QStringLiteral("page"), 1}})}}));
    EXPECT_TRUE(tab->markToMove.has_value());
    EXPECT_EQ(repository.documents().size(), 1);

    // Near the top-left corner: pushed back onto the page.
    EXPECT_TRUE(tab->handlePageTap(tapAt(0, 10, 785)));
    const LibraryDocument moved = awaitDocument(QStringLiteral("Contrato-marca-movida.pdf"));
    // The mark is let go only after its copy has been made, so the document's arrival in the
    // library is not yet the end of the move.
    READER_WAIT_FOR(!tab->markToMove.has_value());
    EXPECT_FALSE(banner->isVisible());
    const QJsonArray pages = annotationsOf(moved);
    ASSERT_EQ(pages.size(), 2);
    // Still seven: the note was moved, not added again. The manager lists six marks for this page
    // because it leaves out the square, so the note in row 5 has index 6 in the file.
    ASSERT_EQ(pages[0].toArray().size(), 7);
    // Centred on (10, 785), the 100 × 40 note would span -40 to 60 across and 765 to 805 upwards.
    // Shifted back onto the 612 × 792 page without changing its size, it spans 0 to 100 and 752 to
    // 792.
    EXPECT_EQ(pages[0].toArray()[6].toObject()[QStringLiteral("Rect")].toArray(), (QJsonArray{0.0, 752.0, 100.0, 792.0}));
    EXPECT_EQ(testing::readFile(repository.documentPath(source)), before);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ReaderMarksTest, AFailedMoveKeepsTheMarkWaitingAndATapOnANoteMovesIt)
{
    const LibraryDocument source = addMarked(QStringLiteral("Contrato.pdf"));
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    // A mark the file no longer holds: the copy fails and says so.
    PdfAnnotationInfo gone;
    // The page holds seven annotations, so no mark has this index and the writer can't find it.
    gone.annotationIndex = 99;
    gone.subtype = QStringLiteral("Text");
    gone.rect = {200, 300, 220, 320};
    // Set directly, since the manager would only offer marks that exist. rebuild() then brings the
    // tab's widgets, the banner among them, in line with it.
    tab->markToMove = ReaderMarkToMove{.pageIndex = 0, .annotation = gone};
    tab->rebuild();
    EXPECT_TRUE(tab->handlePageTap(tapAt(0, 300, 300)));
    // Waits for the end of the operation and for its message. Before that, the mark would still be
    // waiting in any case and the check below would prove nothing.
    READER_WAIT_FOR(!tab->flags().fileOperationRunning && !message().isEmpty());
    EXPECT_TRUE(tab->markToMove.has_value());
    EXPECT_EQ(repository.documents().size(), 1);
    // The banner's cancel lets it go.
    QTest::mouseClick(tab->findChild<QAbstractButton*>(QStringLiteral("reader-placement-cancel")), Qt::LeftButton);
    EXPECT_FALSE(tab->markToMove.has_value());

    // While a mark waits, a click on a note of its page places the mark there.
    manageRow(*tab, 5, QStringLiteral("move"));
    run(std::move(managing));
    ASSERT_TRUE(tab->markToMove.has_value());
    // Without animations the page stands still between working out the click's position and the
    // click itself.
    tab->viewer()->setAnimationsEnabled(false);
    clickPage(*tab, 0, 90, 610);
    const LibraryDocument moved = awaitDocument(QStringLiteral("Contrato-marca-movida.pdf"));
    READER_WAIT_FOR(!tab->markToMove.has_value());
    const QJsonArray rect = annotationsOf(moved)[0].toArray()[6].toObject()[QStringLiteral("Rect")].toArray();
    ASSERT_EQ(rect.size(), 4);
    // The 100 × 40 note centred on (90, 610): 50 to either side and 20 up and down.
    const double expected[] = {40, 590, 140, 630};
    for (int i = 0; i < 4; ++i) {
        // A click lands on a whole pixel of the zoomed page.
        EXPECT_NEAR(rect[i].toDouble(), expected[i], 1.0) << i;
    }
}

TEST_F(ReaderMarksTest, EditingANoteAndRemovingAMarkOpenCopiesAndKeepTheSource)
{
    const LibraryDocument source = addMarked(QStringLiteral("Contrato.pdf"));
    const QByteArray before = testing::readFile(repository.documentPath(source));
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);

    manageRow(*tab, 5, QStringLiteral("edit"));
    auto* dialog = qobject_cast<ReaderNoteEditDialog*>(dialogNamed(QStringLiteral("reader-note-edit-dialog")));
    ASSERT_NE(dialog, nullptr);
    auto* editor = static_cast<QPlainTextEdit*>(dialog->field()->editor());
    // The window's own focus (the closed menu leaves no window active on a screen without a
    // window manager).
    READER_WAIT_FOR(window.focusWidget() == editor);
    EXPECT_EQ(editor->toPlainText(), kLongComment);
    EXPECT_EQ(dialog->field()->maxLength(), 1000);
    const double line = QFontMetricsF(editor->document()->defaultFont()).lineSpacing();
    // At least four full lines are visible, but not five.
    EXPECT_GE(editor->viewport()->height(), 4 * line);
    EXPECT_LT(editor->viewport()->height(), 5 * line);
    // Unchanged, it still writes a copy.
    clickIn(QStringLiteral("reader-note-edit-dialog"), QStringLiteral("reader-note-edit-save"));
    run(std::move(managing));
    const LibraryDocument edited = awaitDocument(QStringLiteral("Contrato-nota-editada.pdf"));
    // Index 6 again, the free note behind the square that the manager doesn't list.
    EXPECT_EQ(annotationsOf(edited)[0].toArray()[6].toObject()[QStringLiteral("Contents")].toString(), kLongComment);
    READER_WAIT_FOR(reader->selectedId() == edited.id());

    // The edited copy has taken over the selection, so the source's tab is brought back before its
    // manager is opened again. The wait also covers the end of the edit, so that the next one
    // doesn't start while a file operation is running.
    reader->selectTab(source.id());
    READER_WAIT_FOR(tab->isVisible() && !tab->flags().fileOperationRunning);
    // Cancelled, nothing; confirmed, the page-2 highlight leaves a new copy.
    manageRow(*tab, 6, QStringLiteral("remove"));
    clickIn(QStringLiteral("reader-mark-removal"), QStringLiteral("reader-mark-removal-cancel"));
    run(std::move(managing));
    // The source and the edited copy: cancelling the removal added nothing.
    EXPECT_EQ(repository.documents().size(), 2);
    manageRow(*tab, 6, QStringLiteral("remove"));
    clickIn(QStringLiteral("reader-mark-removal"), QStringLiteral("reader-mark-removal-confirm"));
    run(std::move(managing));
    const LibraryDocument removed = awaitDocument(QStringLiteral("Contrato-sin-marca.pdf"));
    READER_WAIT_FOR(reader->selectedId() == removed.id());
    const QJsonArray pages = annotationsOf(removed);
    ASSERT_EQ(pages.size(), 2);
    // All of page 1 is kept, and page 2 loses its only mark. This copy comes from the source, not
    // from the edited copy.
    EXPECT_EQ(pages[0].toArray().size(), 7);
    EXPECT_TRUE(pages[1].toArray().isEmpty());
    EXPECT_EQ(testing::readFile(repository.documentPath(source)), before);
    // The tab holds on to no staged file once the copies are done.
    EXPECT_EQ(tab->stagedFile(), std::nullopt);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ReaderMarksTest, AnAnnotatedCopyFinishedUnderAnotherAccountAddsNothing)
{
    repository.configureAccountAccess(false, std::nullopt, false);
    // The source belongs to this account. The switch further down happens while its copy is still
    // being written.
    repository.setActiveAccountId(QStringLiteral("cuenta-uno"));
    const LibraryDocument source = addLabelled(QStringLiteral("Cuenta.pdf"), "K");
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    // Shared with the coroutine, which keeps its own reference, so the gate lives as long as
    // anyone waits on it.
    auto gate = std::make_shared<Completer<bool>>();
    auto copying = tab->createAnnotatedCopy([gate](QString from, QString output) {
        return highlightAfterGate(gate, std::move(from), std::move(output));
    });
    // The flag and the progress text are set before the first suspension, so they can be checked
    // without running the event loop.
    EXPECT_TRUE(tab->flags().editing);
    EXPECT_EQ(tab->progressMessage(), marksText(QStringLiteral("reader.savingEdit")));
    // One annotated copy at a time.
    EXPECT_FALSE(run(tab->createAnnotatedCopy([gate](QString from, QString output) {
        return highlightAfterGate(gate, std::move(from), std::move(output));
    })));

    repository.setActiveAccountId(QStringLiteral("cuenta-dos"));
    ASSERT_TRUE(repository.isAccessible());
    // Counted after the switch, so it is the number of documents the new account sees.
    const auto held = repository.documents().size();
    // Only now does the writer run. The copy is therefore finished for an account that is no
    // longer active, and it must be dropped: the result is false, the library keeps its size, and
    // neither a temporary file nor a message remains.
    gate->complete(true);
    EXPECT_FALSE(run(std::move(copying)));
    EXPECT_EQ(repository.documents().size(), held) << "nothing lands in the next account's library";
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(message().isEmpty());
}

} // namespace
} // namespace app
