// The reader tab's file-action dialogs over a real tab: the rename dialog telling why a name is
// refused, the choice between a library folder and the vault, and the print layout of a two-page
// PDF with its card row.
#include "reader_tab_screen.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/shell/navigator.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace app::testing {
namespace {

using ReaderFileActionsScreen = ReaderTabScreen;

// Checks the refusal by text and by geometry. Nothing confirms a valid name, so the rename is
// still waiting for an answer when the checks run, and its task is kept in `actions_` instead of
// being run to its end.
TEST_F(ReaderFileActionsScreen, RenameDialogTellsWhyANameIsRefused)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Informe trimestral de ventas.pdf"), 1));
    actions_.push_back(tab->renamePdf());
    waitFor(QStringLiteral("reader-rename-dialog"));
    auto* field = find<QLineEdit>(QStringLiteral("reader-rename-field"));
    ASSERT_NE(field, nullptr);
    // The colon is what gets refused. Setting the text shows no message yet that the test relies
    // on; the Return key below asks for the check.
    field->setText(QStringLiteral("Informe: ventas"));
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    capture(QStringLiteral("reader-rename-invalid-name"));

    expectSound();
    expectCentred(QStringLiteral("reader-rename-dialog"));
    auto* error = find<QLabel>(QStringLiteral("reader-rename-error"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), AppStrings::spanish().t(QStringLiteral("reader.invalidName")));
    // The message stands under the field, the fixed suffix beside it.
    const QRect fieldRect = rectOf(QStringLiteral("reader-rename-field"));
    EXPECT_GE(rectOf(QStringLiteral("reader-rename-error")).top(), fieldRect.bottom());
    const QRect suffix = rectOf(QStringLiteral("reader-rename-suffix"));
    EXPECT_GE(suffix.left(), fieldRect.right());
    // Two pixels of tolerance let field and suffix differ slightly in height and still count as
    // one row.
    EXPECT_NEAR(suffix.center().y(), fieldRect.center().y(), 2);
}

// Checks the stacking of the destination dialog from top to bottom: library row, vault row, cancel
// button. No row is clicked, so the document stays where it is.
TEST_F(ReaderFileActionsScreen, MoveDestinationOffersALibraryFolderOrTheVault)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Escritura.pdf"), 1));
    actions_.push_back(tab->chooseMoveDestination());
    waitFor(QStringLiteral("reader-move-destination-dialog"));
    // The pointer rests on the library row before the capture, so the picture is taken with that
    // row hovered.
    QTest::mouseMove(find(QStringLiteral("reader-move-destination-library")), QPoint(40, 20));
    settle();
    capture(QStringLiteral("reader-move-destination"));

    expectSound();
    expectCentred(QStringLiteral("reader-move-destination-dialog"));
    const QRect library = rectOf(QStringLiteral("reader-move-destination-library"));
    const QRect vault = rectOf(QStringLiteral("reader-move-destination-vault"));
    EXPECT_EQ(library.width(), 360);
    EXPECT_EQ(vault.width(), 360);
    EXPECT_LT(library.bottom(), vault.top());
    EXPECT_GT(rectOf(QStringLiteral("reader-move-destination-cancel")).top(), vault.bottom());
}

// The PDF has to have two pages, because the card row is not offered for one or three and the
// lookup of the card button would then fail.
TEST_F(ReaderFileActionsScreen, PrintLayoutOfATwoPagePdfHasTheCardRow)
{
    ReaderDocumentPage* tab = showTab(addDocument(QStringLiteral("Documento de identidad.pdf"), 2));
    actions_.push_back(tab->print());
    waitFor(QStringLiteral("print-layout-dialog"));
    auto* card = find<QAbstractButton>(QStringLiteral("print-layout-id-card"));
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton);
    settle();
    capture(QStringLiteral("reader-print-layout-card"));

    expectSound();
    expectCentred(QStringLiteral("print-layout-dialog"));
    // The click selects the card layout and leaves the dialog open, so the checked state can still
    // be read and nothing has been confirmed for printing.
    EXPECT_TRUE(card->isChecked());
    EXPECT_LT(rectOf(QStringLiteral("print-layout-original")).bottom(), rectOf(QStringLiteral("print-layout-id-card")).top());
}

} // namespace
} // namespace app::testing
