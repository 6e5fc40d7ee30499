// The home's merges: the source dialog, the merge dialog with three documents chosen and the page
// merge dialog with five entries and a refused page text, in windows 700 and 1000 tall (the
// dialogs' heights follow the window within their bounds).
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/home/merge_dialog.h"
#include "palvex_pdf/ui/home/page_merge_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace app::testing {
namespace {

// Both dialog scenarios take the window height as a parameter, and the short tests at the end run
// them at 700 and 1000. At 700 a dialog's height is a share of the window, at 1000 it has hit its
// upper bound, so the pair covers both cases.
class MergeScreenTest : public ScreenTest {
protected:
    // The home in a window `height` tall with `documents` in its library, the first of `pages`
    // pages and each further one a page longer (the library keeps one document per content).
    LibraryPage* home(int height, const QStringList& documents, int pages = 1)
    {
        // With the default start, four names get 1, 2, 3 and 4 pages. Equal documents would
        // collapse into one entry, and the positions the tests use would no longer exist.
        for (const QString& name : documents) {
            addDocument(name, pages++);
        }
        auto* page = new LibraryPage(context());
        show(page, QSize(1280, height));
        return page;
    }
    // The dialog opened last over the window, or null when none is open or when it is of another
    // type. It does not wait, so the dialog must already be up when this is called.
    template <typename T> T* top() const
    {
        const auto open = DialogOverlay::openOver(&window());
        return open.empty() ? nullptr : qobject_cast<T*>(open.back()->dialog());
    }
    // Logical height times scale gives real pixels: at scale 2, 700 needs 1400 and fits while 1000
    // needs 2000 and is skipped.
    static bool fitsTheScreen(int height) { return height * scale() <= 1600; }

    void mergeDialogWithThreeChosen(int height)
    {
        // A skip returns from this helper alone, so a test that calls it must have nothing after
        // the call.
        if (!fitsTheScreen(height)) {
            GTEST_SKIP() << "a window " << height << " tall does not fit the 1600-pixel virtual screen at scale " << scale();
        }
        LibraryPage* page = home(height, {QStringLiteral("Contrato de alquiler 2026.pdf"), QStringLiteral("Factura luz diciembre.pdf"),
                                          QStringLiteral("Manual del lavarropas con un nombre muy largo para ver cómo se acorta en la lista.pdf"),
                                          QStringLiteral("DNI.pdf")});
        // The task stays suspended while the dialog is open, so it is kept here and run to its end
        // once the dialog has finished.
        auto merging = page->mergePdfs();
        auto* dialog = top<detail::MergeDialog>();
        ASSERT_NE(dialog, nullptr);
        const QList<LibraryDocument> documents = repository().documents();
        // Positions in the repository's own order, ticked out of sequence; the document at 1 stays
        // unticked, so the order box holds three rows out of four candidates.
        for (const int i : {2, 0, 3}) {
            dialog->findChild<QCheckBox*>(QStringLiteral("merge-candidate-") + documents[i].id())->click();
        }
        settle();
        capture(QStringLiteral("library-merge-three-chosen-%1").arg(height));

        expectSound();
        expectCentred(QStringLiteral("merge-dialog"));
        // A window of 700 gives 490, one of 1000 would give 700 and is held at 540.
        EXPECT_EQ(rectOf(QStringLiteral("merge-content")).size(), QSize(570, std::clamp(qRound(height * 0.70), 300, 540)));
        EXPECT_EQ(rectOf(QStringLiteral("merge-order-row-2")).height(), rectOf(QStringLiteral("merge-order-row-0")).height());
        EXPECT_TRUE(dialog->mergeButton()->isEnabled());
        // The candidates take three fifths of the lists' room, the order two fifths.
        const double candidates = rectOf(QStringLiteral("merge-candidates")).height();
        const double order = rectOf(QStringLiteral("merge-order-box")).height();
        EXPECT_NEAR(candidates / (candidates + order), 0.6, 0.02);
        dialog->finish();
        run(std::move(merging));
    }

    void pageMergeDialogWithErrorAndFiveEntries(int height)
    {
        if (!fitsTheScreen(height)) {
            GTEST_SKIP() << "a window " << height << " tall does not fit the 1600-pixel virtual screen at scale " << scale();
        }
        LibraryPage* page = home(height, {QStringLiteral("Informe trimestral.pdf")}, 5);
        auto merging = page->mergeSelectedPages();
        auto* dialog = top<PageMergeDialog>();
        ASSERT_NE(dialog, nullptr);
        // The add button stays disabled until the page count has been read, which happens
        // asynchronously, so pages cannot be added before this wait succeeds.
        ASSERT_TRUE(QTest::qWaitFor([dialog] { return dialog->addButton()->isEnabled(); }, 60'000));
        dialog->pagesField()->setText(QStringLiteral("1,3-5"));
        dialog->addButton()->click();
        dialog->pagesField()->setText(QStringLiteral("2"));
        dialog->addButton()->click();
        // The document has five pages, so 4-9 is refused as a whole: pages 4 and 5 are not taken
        // either, and the count below stays at four from the first text plus one from the second.
        dialog->pagesField()->setText(QStringLiteral("4-9"));
        dialog->addButton()->click();
        dialog->pagesField()->setFocus();
        settle();
        capture(QStringLiteral("library-page-merge-error-five-%1").arg(height));

        expectSound();
        expectCentred(QStringLiteral("page-merge-dialog"));
        EXPECT_EQ(rectOf(QStringLiteral("page-merge-content")).size(), QSize(630, std::clamp(qRound(height * 0.72), 360, 620)));
        EXPECT_EQ(dialog->chosen().size(), 5);
        EXPECT_TRUE(dialog->pageError().has_value());
        // Row 4 is the fifth, counted from zero. The height condition makes this bind in the tall
        // window; in the short one the row may be scrolled out of view.
        EXPECT_FALSE(rectOf(QStringLiteral("page-merge-row-4")).isEmpty() && height >= 1000) << "five rows fit the tall window";
        EXPECT_TRUE(dialog->createButton()->isEnabled());
        dialog->finish();
        run(std::move(merging));
    }
};

TEST_F(MergeScreenTest, MergeSourceDialogWithOneDocument)
{
    LibraryPage* page = home(700, {QStringLiteral("Contrato.pdf")});
    auto asking = page->chooseMergeSource(false);
    settle();
    capture(QStringLiteral("library-merge-source-one-document"));

    expectSound();
    expectCentred(QStringLiteral("merge-source-dialog"));
    EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("merge-source-saved"))->isEnabled());
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("merge-source-files"))->isEnabled());
    DialogOverlay::openOver(&window()).back()->finish();
    run(std::move(asking));
}

TEST_F(MergeScreenTest, PageMergeSourceListStaysInsideTheWindow)
{
    QStringList names;
    // Far more names than the list can show at once, so an unbounded popup would run past the
    // window's edge.
    for (int i = 1; i <= 30; ++i) {
        names.append(QStringLiteral("Documento número %1 de la Biblioteca.pdf").arg(i));
    }
    LibraryPage* page = home(700, names);
    auto merging = page->mergeSelectedPages();
    auto* dialog = top<PageMergeDialog>();
    ASSERT_NE(dialog, nullptr);
    auto* source = find<QComboBox>(QStringLiteral("page-merge-source"));
    ASSERT_NE(source, nullptr);
    QTest::mouseClick(source, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([source] { return source->view()->isVisible(); }, 5000));
    settle();
    capture(QStringLiteral("library-page-merge-source-list"));

    // The popup is a window of its own, so both rectangles are taken to global coordinates before
    // they are compared.
    const QRect list(source->view()->window()->mapToGlobal(QPoint()), source->view()->window()->size());
    const QRect windowArea(window().mapToGlobal(QPoint()), window().size());
    EXPECT_TRUE(windowArea.contains(list)) << "list " << list.y() << "+" << list.height() << " in a window " << windowArea.height() << " high";
    EXPECT_LT(list.height(), windowArea.height() / 2) << "a few entries, scrolling through the rest";
    source->hidePopup();
    dialog->finish();
    run(std::move(merging));
}

TEST_F(MergeScreenTest, MergeDialogThreeChosenWindow700) { mergeDialogWithThreeChosen(700); }

TEST_F(MergeScreenTest, MergeDialogThreeChosenWindow1000) { mergeDialogWithThreeChosen(1000); }

TEST_F(MergeScreenTest, PageMergeDialogErrorAndFiveEntriesWindow700) { pageMergeDialogWithErrorAndFiveEntries(700); }

TEST_F(MergeScreenTest, PageMergeDialogErrorAndFiveEntriesWindow1000) { pageMergeDialogWithErrorAndFiveEntries(1000); }

} // namespace
} // namespace app::testing
