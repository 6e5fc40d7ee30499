// The reader tab's page-operation dialogs over a real tab: the page list in the middle of a drag,
// the rotation dialog with its three turns, the split dialog telling its range, and the compress
// and watermark dialogs.
#include "reader_tab_screen.h"

#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/reader/reader_document_chrome.h"
#include "palvex_pdf/ui/reader/reader_page_dialogs.h"
#include "palvex_pdf/ui/reader/reader_toolbar.h"
#include "palvex_pdf/ui/shell/navigator.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

namespace app::testing {
namespace {

// Each test shows a document in a reader tab, brings up a page-operation dialog, captures it and
// then measures named widgets in it. An operation called directly on the tab returns a task that
// stays pending while its dialog is open, so that task is kept in actions_ and the dialog is
// awaited by object name. In the bookmarked-document test the operations start from the toolbar
// and its menu, so no task is held and the test waits for the tab's state and the snack bar.
// Geometry is read after the capture, while the dialog is still up.
class ReaderPageOperationsScreen : public ReaderTabScreen {};

TEST_F(ReaderPageOperationsScreen, ReorderDialogDuringADrag)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Contrato.pdf"), 12));
    // Awaiting the task here would block, because it ends only once the dialog does.
    actions_.push_back(tab->reorderPages());
    waitFor(QStringLiteral("reader-reorder-dialog"));
    auto* list = find<ReorderablePageList>(QStringLiteral("reader-reorder-list"));
    ASSERT_NE(list, nullptr);
    // Page 2 lifted by its handle and carried one and a half rows down.
    const QPoint start = list->handleRect(1).center();
    // The button stays down until after the measurements, so capture and checks meet the list in
    // mid-drag. The offsets multiply before dividing: 3 / 2 alone is 1 in integer arithmetic and
    // would carry the page a single row.
    QTest::mousePress(list, Qt::LeftButton, {}, start);
    QTest::mouseMove(list, start + QPoint(0, ReorderablePageList::rowHeight * 3 / 4));
    QTest::mouseMove(list, start + QPoint(0, ReorderablePageList::rowHeight * 3 / 2));
    settle();
    capture(QStringLiteral("reader-reorder-dragging"));

    EXPECT_TRUE(list->dragging());
    expectSound();
    expectCentred(QStringLiteral("reader-reorder-dialog"));
    // The height follows the window, whereas the width is the same 390 that the other dialogs'
    // fields have.
    const QRect scroll = rectOf(QStringLiteral("reader-reorder-scroll"));
    EXPECT_EQ(scroll.width(), 390);
    EXPECT_EQ(scroll.height(), 480) << "0.6 of the 800-high window";
    QTest::mouseRelease(list, Qt::LeftButton, {}, start + QPoint(0, ReorderablePageList::rowHeight * 3 / 2));
    // The order holds zero-based page indexes. Index 1 travels one and a half rows and lands two
    // places on, so {0, 1, 2, 3} becomes {0, 2, 3, 1}; later rows lie outside the drag and are not
    // compared.
    EXPECT_EQ(list->order().mid(0, 4), (QList<qint64>{0, 2, 3, 1}));
}

TEST_F(ReaderPageOperationsScreen, RotateDialogWithItsThreeTurns)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Planos.pdf"), 5));
    actions_.push_back(tab->rotatePdf());
    waitFor(QStringLiteral("reader-rotate-dialog"));
    auto* degrees = find<QComboBox>(QStringLiteral("reader-rotate-degrees"));
    ASSERT_NE(degrees, nullptr);
    // Index 1 is the second turn, 180°, so the capture shows a choice other than the default.
    degrees->setCurrentIndex(1);
    settle();
    capture(QStringLiteral("reader-rotate-dialog"));

    expectSound();
    expectCentred(QStringLiteral("reader-rotate-dialog"));
    // The prefilled range spans the whole document, so confirming it untouched turns all five
    // pages.
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("reader-rotate-pages"))->text(), QStringLiteral("1-5"));
    EXPECT_LT(rectOf(QStringLiteral("reader-rotate-pages")).bottom(), rectOf(QStringLiteral("reader-rotate-degrees")).top());
    EXPECT_EQ(rectOf(QStringLiteral("reader-rotate-pages")).width(), 390);
    EXPECT_EQ(rectOf(QStringLiteral("reader-rotate-degrees")).width(), 390);
}

TEST_F(ReaderPageOperationsScreen, SplitOfABookmarkedDocumentSaysWhyAfterAnEarlierEdit)
{
    // The extra objects are numbered from 4: the catalog's 4 0 R is the outline root and 5 0 R its
    // single bookmark. Changing their order breaks these references.
    const QByteArray marked = labelledPdf("M", 4, "/Outlines 4 0 R",
                                          {"<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>", "<< /Title (Uno) /Parent 4 0 R >>"});
    ReaderDocumentPage* tab = showTab(run(repository().importStream(singleChunk(marked), QStringLiteral("Manual con marcadores.pdf"))));
    // An earlier operation of the tab: the page turned, staged as a draft.
    QTest::mouseClick(find(QStringLiteral("reader-desktop-rotate-button")), Qt::LeftButton);
    // All three conditions matter: the draft exists, the tab has loaded it, and the operation has
    // let go of the tab. A split asked for while the tab is busy would do nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab->stagedFile().has_value() && tab->isDocumentReady() && !tab->fileBusy(); }, 10000));
    // The wait after the split ends at the first snack bar it finds, so one left by the rotation
    // would satisfy it too early.
    SnackBarQueue::of(tab).clearAll();
    settle();
    // The split chosen from the overflow menu, its dialog confirmed by the keyboard.
    QTest::mouseClick(find(QStringLiteral("reader-desktop-overflow-button")), Qt::LeftButton);
    settle();
    QMenu* menu = tab->chrome()->toolbar()->overflowMenu();
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QStringLiteral("split")) {
            // Return triggers the menu's active action, so the entry has to be made active first.
            // It is matched by object name, which does not depend on the displayed text.
            menu->setActiveAction(action);
        }
    }
    QTest::keyClick(menu, Qt::Key_Return);
    waitFor(QStringLiteral("reader-split-dialog"));
    QTest::keyClick(find(QStringLiteral("reader-split-field")), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("snack-bar-text")) != nullptr && !tab->fileBusy(); }, 10000));
    settle();
    capture(QStringLiteral("reader-split-refused"));

    expectSound();
    const QString shown = find<QLabel>(QStringLiteral("snack-bar-text"))->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("No se pueden extraer páginas"))) << shown.toStdString();
    // The single document is the source: neither part was imported, and the turned draft is not in
    // the library.
    EXPECT_EQ(repository().documents().size(), 1);
}

TEST_F(ReaderPageOperationsScreen, SplitDialogAndItsRangeError)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Acta de la asamblea.pdf"), 4));
    actions_.push_back(tab->splitPdf());
    waitFor(QStringLiteral("reader-split-dialog"));
    auto* field = find<QLineEdit>(QStringLiteral("reader-split-field"));
    ASSERT_NE(field, nullptr);
    // Page 9 lies beyond a four-page document, whose last possible cut is after page 3.
    field->setText(QStringLiteral("9"));
    QTest::keyClick(field, Qt::Key_Return);
    // The dialog closes on an out-of-range number too, and the error appears once it has gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("reader-split-dialog")) == nullptr; }, 60'000));
    settle();
    capture(QStringLiteral("reader-split-range-error"));
    expectSound();

    // And the dialog itself, as it opens.
    actions_.push_back(tab->splitPdf());
    waitFor(QStringLiteral("reader-split-dialog"));
    capture(QStringLiteral("reader-split-dialog"));
    expectSound();
    expectCentred(QStringLiteral("reader-split-dialog"));
    EXPECT_LE(rectOf(QStringLiteral("reader-split-hint")).width(), 390);
    EXPECT_LT(rectOf(QStringLiteral("reader-split-hint")).bottom(), rectOf(QStringLiteral("reader-split-field")).top());
}

TEST_F(ReaderPageOperationsScreen, CompressAndWatermarkDialogs)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Catálogo.pdf"), 2));
    actions_.push_back(tab->compressPdf());
    waitFor(QStringLiteral("reader-compress-dialog"));
    capture(QStringLiteral("reader-compress-dialog"));
    expectSound();
    expectCentred(QStringLiteral("reader-compress-dialog"));
    const QRect lossless = rectOf(QStringLiteral("reader-compress-lossless"));
    // From left to right the buttons are cancel, lossless and reduce, and the strict comparisons
    // also rule out overlap.
    EXPECT_LT(rectOf(QStringLiteral("reader-compress-cancel")).right(), lossless.left());
    EXPECT_LT(lossless.right(), rectOf(QStringLiteral("reader-compress-reduce")).left());
    // Ends the compress dialog without a choice, so that the watermark dialog is the one the
    // checks below meet.
    for (DialogOverlay* overlay : DialogOverlay::openOver(&window())) {
        overlay->finish();
    }
    settle();

    actions_.push_back(tab->watermarkPdf());
    waitFor(QStringLiteral("reader-watermark-dialog"));
    // Typing goes to the inner line edit, while the width below is measured on the field around
    // it.
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("reader-watermark-text")), QStringLiteral("CONFIDENCIAL"));
    settle();
    capture(QStringLiteral("reader-watermark-dialog"));
    expectSound();
    expectCentred(QStringLiteral("reader-watermark-dialog"));
    EXPECT_EQ(rectOf(QStringLiteral("reader-watermark-field")).width(), 390);
}

} // namespace
} // namespace app::testing
