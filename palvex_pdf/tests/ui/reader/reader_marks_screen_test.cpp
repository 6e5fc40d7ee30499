// The reader's marks over a real tab: the edit chooser with its eight tools, the mark manager
// listing marks of every kind and flag with a row's options open, and the banner of a mark
// waiting to be placed.
#include "reader_tab_screen.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/reader/reader_mark_dialogs.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QProcess>

namespace app::testing {
namespace {

// The fixture for the captures of marks. Each test opens a tab, starts one of its dialogs,
// captures it under the dialog's name and then checks the geometry. Tests that need the marked
// document ask hasPikepdf() first, because addMarked() builds it with a Python script.
class ReaderMarksScreen : public ReaderTabScreen {
protected:
    // The marked document of the reader's mark tests (mark_fixture.py), in the library.
    LibraryDocument addMarked(const QString& name)
    {
        const QString path = folder_.file(QStringLiteral("marked.pdf"));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {sourceDir() + QStringLiteral("/palvex_pdf/tests/ui/reader/mark_fixture.py"), path});
        // These are expectations, not assertions, because ASSERT macros only work in functions
        // that return void. After a failed script the method therefore still goes on to read the
        // file.
        EXPECT_TRUE(python.waitForFinished(30000));
        EXPECT_EQ(python.exitCode(), 0);
        return run(repository().importStream(singleChunk(readFile(path)), name));
    }

    ReaderMarkManagerDialog* openManager(ReaderDocumentPage& tab)
    {
        // The task stays in actions_ because the dialog is still open when this method returns.
        // The lookup afterwards goes by object name and type, so callers check the result for null
        // before they use it.
        actions_.push_back(tab.manageAnnotations());
        waitFor(QStringLiteral("reader-mark-manager"));
        return find<ReaderMarkManagerDialog>(QStringLiteral("reader-mark-manager"));
    }

    static bool hasPikepdf()
    {
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import pikepdf")});
        // False when the interpreter can't be started, when it takes over 30 seconds and when the
        // import fails, since Python then exits with a code other than 0. It asks the same
        // /usr/bin/python3 that runs the script in addMarked().
        return probe.waitForFinished(30000) && probe.exitCode() == 0;
    }

    TempFolder folder_;
};

TEST_F(ReaderMarksScreen, EditChooserWithItsEightTools)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Contrato.pdf"), 2));
    actions_.push_back(tab->chooseEditAction());
    waitFor(QStringLiteral("reader-edit-chooser"));
    // The pointer rests on the highlight tool.
    QWidget* highlight = find(QStringLiteral("reader-edit-option-highlight"));
    ASSERT_NE(highlight, nullptr);
    QTest::mouseMove(highlight);
    settle();
    capture(QStringLiteral("reader-edit-chooser"));

    expectSound();
    expectCentred(QStringLiteral("reader-edit-chooser"));
    // Rows have to follow one another in the order of kReaderEditOptions, starting below the hint.
    // QRect::bottom() is top + height - 1, so rows that touch still pass: a row at 100 with height
    // 48 ends at 147, the next may start at 148, and one at 147 counts as an overlap.
    int previousBottom = rectOf(QStringLiteral("reader-edit-chooser-hint")).bottom();
    for (const ReaderEditOption& option : kReaderEditOptions) {
        const QRect row = rectOf(QStringLiteral("reader-edit-option-") + QString::fromLatin1(option.value));
        EXPECT_GT(row.top(), previousBottom) << option.value;
        EXPECT_EQ(row.width(), ReaderEditChooserDialog::contentWidth) << option.value;
        previousBottom = row.bottom();
    }
}

TEST_F(ReaderMarksScreen, MarkManagerWithMixedFlagsAndARowsOptions)
{
    if (!hasPikepdf()) {
        GTEST_SKIP() << "python3-pikepdf is missing (scripts/install-deps installs it)";
    }
    ReaderDocumentPage* tab = showTab(addMarked(QStringLiteral("Contrato.pdf")));
    ReaderMarkManagerDialog* manager = openManager(*tab);
    ASSERT_NE(manager, nullptr);
    const QList<ReaderMarkRow*> rows = manager->rows();
    // Asserted, since the test goes on to index rows[5]. The tests here rely on this order: 5 is
    // the free note and 6, the last, the highlight on the second page.
    ASSERT_EQ(rows.size(), 7);
    expectSound();
    expectCentred(QStringLiteral("reader-mark-manager"));
    // 520 asked, within the dialog's 560 less its padding.
    EXPECT_EQ(rectOf(QStringLiteral("reader-mark-box")).size(), QSize(520, 470));

    // Its comment cut after two lines with an ellipsis.
    capture(QStringLiteral("reader-mark-manager-list"));
    auto* subtitle = rows[5]->findChild<QWidget*>(QStringLiteral("reader-mark-subtitle"));
    EXPECT_EQ(subtitle->height(), 2 * subtitle->fontMetrics().lineSpacing());

    // The free note's options, opened with a click.
    QTest::mouseClick(rows[5]->optionsButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("reader-mark-menu")) != nullptr; }, 60'000));
    settle();
    capture(QStringLiteral("reader-mark-manager"));
    auto* menu = find<QMenu>(QStringLiteral("reader-mark-menu"));
    ASSERT_NE(menu, nullptr);
    // The free note allows all three actions: move, edit and remove.
    EXPECT_EQ(menu->actions().size(), 3);
    // Escape closes the menu, then the dialog.
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("reader-mark-menu")) == nullptr; }, 60'000));
    // The key goes to the button inside the dialog, as the menu that took the first Escape is gone
    // by now. Waiting for the menu to vanish first keeps the two key presses apart.
    QTest::keyClick(rows[5]->optionsButton(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("reader-mark-manager")) == nullptr; }, 60'000));
}

TEST_F(ReaderMarksScreen, NoteEditDialogWithItsComment)
{
    if (!hasPikepdf()) {
        GTEST_SKIP() << "python3-pikepdf is missing (scripts/install-deps installs it)";
    }
    ReaderDocumentPage* tab = showTab(addMarked(QStringLiteral("Contrato.pdf")));
    ReaderMarkManagerDialog* manager = openManager(*tab);
    ASSERT_NE(manager, nullptr);
    // Keys only: the options button, its menu, the entry "edit note".
    QWidget* options = manager->rows()[5]->optionsButton();
    // The button needs the focus before the key press, so that Space opens the menu as it would
    // for someone without a mouse.
    options->setFocus(Qt::TabFocusReason);
    QTest::keyClick(options, Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("reader-mark-menu")) != nullptr; }, 60'000));
    auto* menu = find<QMenu>(QStringLiteral("reader-mark-menu"));
    ASSERT_NE(menu, nullptr);
    // The entries stand in the order move, edit, remove: the first Down reaches "move", the second
    // "edit", and Return picks it. A new entry above "edit" would need another key press here.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    waitFor(QStringLiteral("reader-note-edit-dialog"));
    capture(QStringLiteral("reader-note-edit-dialog"));

    expectSound();
    expectCentred(QStringLiteral("reader-note-edit-dialog"));
    auto* dialog = find<ReaderNoteEditDialog>(QStringLiteral("reader-note-edit-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->field()->text().left(8), QStringLiteral("Revisar "));
    // The comment's four lines fit without scrolling.
    auto* editor = qobject_cast<QPlainTextEdit*>(dialog->field()->editor());
    ASSERT_NE(editor, nullptr);
    // The comment holds no line break of its own, so the four lines come from wrapping. A change
    // to the dialog's width or font can alter this number.
    EXPECT_EQ(editor->document()->lineCount(), 4);
    // A scroll bar whose maximum is 0 has nothing to scroll. On failure the viewport's height and
    // the line spacing are printed, which shows how much room was lacking.
    EXPECT_EQ(editor->verticalScrollBar()->maximum(), 0) << editor->viewport()->height() << " " << QFontMetricsF(editor->document()->defaultFont()).lineSpacing();
}

TEST_F(ReaderMarksScreen, MarkWaitingToBePlaced)
{
    if (!hasPikepdf()) {
        GTEST_SKIP() << "python3-pikepdf is missing (scripts/install-deps installs it)";
    }
    ReaderDocumentPage* tab = showTab(addMarked(QStringLiteral("Contrato.pdf")));
    ReaderMarkManagerDialog* manager = openManager(*tab);
    ASSERT_NE(manager, nullptr);
    ReaderMarkRow* row = manager->rows()[6];
    QTest::mouseClick(row->optionsButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("reader-mark-menu")) != nullptr; }, 60'000));
    auto* menu = find<QMenu>(QStringLiteral("reader-mark-menu"));
    ASSERT_NE(menu, nullptr);
    // value(0) gives null for an empty menu instead of reading past the end, so the assertion
    // below can report it.
    QAction* move = menu->actions().value(0);
    ASSERT_NE(move, nullptr);
    // The click lands in the middle of the entry, in the menu's own coordinates, so the menu
    // handles it and closes as it does for a user.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(move).center());
    waitFor(QStringLiteral("reader-placement-banner"));
    // The banner alone is not enough for the capture: the tab must also hold the mark to move and
    // have an adapter.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab->markToMove.has_value() && tab->adapter() != nullptr; }, 60'000));
    settle();
    capture(QStringLiteral("reader-mark-placement"));

    expectSound();
    // Page indexes count from 0, so 1 is the second page, where the mark of row 6 lies.
    EXPECT_EQ(tab->markToMove->pageIndex, 1);
    EXPECT_TRUE(find(QStringLiteral("reader-placement-cancel")) != nullptr);
}

} // namespace
} // namespace app::testing
