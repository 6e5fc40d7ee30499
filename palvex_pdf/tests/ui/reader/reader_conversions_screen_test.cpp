// A reader tab's conversions on screen: the page-image preview on its second page, the table
// preview of a workbook with a header row and shaded rows, and the Word status bar with the review
// notice above it.
#include "reader_tab_screen.h"

#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/reader/reader_conversion_previews.h"
#include "support/test_support.h"

#include <QApplication>
#include <QTableView>

namespace app::testing {
namespace {

// A table of four columns and eight rows.
QByteArray salesTablePdf()
{
    return tablePdf({{"Mes", "Ventas", "Costes", "Margen"}, {"enero", "120", "80", "40"}, {"febrero", "90", "70", "20"},
                     {"marzo", "150", "90", "60"}, {"abril", "110", "85", "25"}, {"mayo", "130", "95", "35"},
                     {"junio", "160", "100", "60"}, {"julio", "140", "90", "50"}});
}

class ReaderConversionsScreen : public ReaderTabScreen {
protected:
    // Conversions take some seconds under the sanitizers.
    void waitLong(const QString& name)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return find(name) != nullptr; }, 60000)) << name.toStdString();
        settle();
    }
};

TEST_F(ReaderConversionsScreen, PageImagePreviewOnItsSecondPage)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Informe anual.pdf"), 3));
    actions_.push_back(tab->exportImages(QStringLiteral("png")));
    waitLong(QStringLiteral("reader-image-preview"));
    auto* next = find<QAbstractButton>(QStringLiteral("reader-image-preview-next"));
    ASSERT_NE(next, nullptr);
    QTest::mouseClick(next, Qt::LeftButton);
    settle();
    capture(QStringLiteral("reader-image-preview"));

    expectSound();
    expectCentred(QStringLiteral("reader-image-preview"));
    EXPECT_EQ(rectOf(QStringLiteral("reader-image-preview")).size(), QSize(1000, 700));
    // The page fills the space above the row of arrows, the actions below the error line.
    EXPECT_LT(rectOf(QStringLiteral("reader-image-preview-image")).bottom(), rectOf(QStringLiteral("reader-image-preview-counter")).top());
    EXPECT_GT(rectOf(QStringLiteral("reader-image-preview-image")).height(), 450);
    EXPECT_LT(rectOf(QStringLiteral("reader-image-preview-counter")).bottom(), rectOf(QStringLiteral("reader-preview-save")).top());

    // From the keyboard: the focus is held by the preview's overlay, not the page behind it, and
    // Escape closes the preview and ends the guard.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_NE(DialogOverlay::of(focused), nullptr) << focused->objectName().toStdString();
    QTest::keyClick(focused, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tab->flags().exporting; }, 60'000)) << "the preview closed";
}

TEST_F(ReaderConversionsScreen, TablePreviewWithItsSheetChooser)
{
    const LibraryDocument document = run(repository().importStream(singleChunk(salesTablePdf()), QStringLiteral("Ventas.pdf")));
    ReaderDocumentPage* tab = showTab(document);
    actions_.push_back(tab->exportOffice());
    waitLong(QStringLiteral("reader-excel-preview"));
    capture(QStringLiteral("reader-excel-preview"));

    expectSound();
    expectCentred(QStringLiteral("reader-excel-preview"));
    EXPECT_EQ(rectOf(QStringLiteral("reader-excel-preview")).size(), QSize(1000, 660));
    auto* grid = find<QTableView>(QStringLiteral("reader-excel-grid"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->width(), 760) << "four columns of 190";
    EXPECT_LT(rectOf(QStringLiteral("reader-excel-sheet")).bottom(), rectOf(QStringLiteral("reader-excel-area")).top());
    EXPECT_LT(rectOf(QStringLiteral("reader-excel-area")).bottom(), rectOf(QStringLiteral("reader-preview-save")).top());
}

TEST_F(ReaderConversionsScreen, WordStatusAndReviewNotice)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Escaneo.pdf"), 1));
    tab->wordStatus = QStringLiteral("Word ya se está abriendo…");
    tab->showWordReviewWarning = true;
    tab->rebuild();
    settle();
    capture(QStringLiteral("reader-word-status"));

    expectSound();
    const QRect notice = rectOf(QStringLiteral("reader-word-review-bar"));
    const QRect status = rectOf(QStringLiteral("reader-word-status-bar"));
    ASSERT_FALSE(notice.isEmpty());
    ASSERT_FALSE(status.isEmpty());
    EXPECT_LE(notice.bottom(), status.top());
    EXPECT_TRUE(notice.contains(rectOf(QStringLiteral("reader-word-review-dismiss"))));
}

} // namespace
} // namespace app::testing
