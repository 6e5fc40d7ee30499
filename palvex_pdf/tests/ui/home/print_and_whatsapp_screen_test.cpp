// The print-layout dialog and the WhatsApp confirmation over a page of the library.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/pdf_print_layout_dialog.h"
#include "palvex_pdf/ui/kit/whatsapp_copy_dialogs.h"

#include <QAbstractButton>
#include <QTest>

namespace app::testing {
namespace {

// The page count reaches the dialog as the argument 2 of choosePdfPrintLayout; the document is
// added so that the library behind it has a row to draw. The clicks on landscape and on the
// id-card row come back at the end as idCardA4 and true.
TEST_F(ScreenTest, PrintLayoutForTwoPages)
{
    addDocument(QStringLiteral("DNI.pdf"), 2);
    show(new LibraryPage(context()), QSize(1280, 800));
    // The dialog has to be on screen when this call returns, since the clicks below look up its
    // buttons at once. The answer is only collected by run at the end, after the continue button
    // was pressed.
    auto answer = choosePdfPrintLayout(&window(), 2);
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("print-orientation-landscape")), Qt::LeftButton);
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("print-layout-id-card")), Qt::LeftButton);
    capture(QStringLiteral("print-layout-two-pages"));

    expectSound();
    expectCentred(QStringLiteral("print-layout-dialog"));
    const QRect content = rectOf(QStringLiteral("print-layout-content"));
    EXPECT_EQ(content.width(), PdfPrintLayoutDialog::contentWidth);
    const QRect orientation = rectOf(QStringLiteral("print-orientation"));
    EXPECT_EQ(orientation.left(), content.left()) << "the orientation control spans the content";
    EXPECT_EQ(orientation.width(), content.width());
    const QRect original = rectOf(QStringLiteral("print-layout-original"));
    const QRect card = rectOf(QStringLiteral("print-layout-id-card"));
    EXPECT_GE(original.top(), orientation.bottom() + 12) << "a gap of 12 before the rows";
    EXPECT_GT(card.top(), original.bottom());
    EXPECT_EQ(card.width(), content.width());
    EXPECT_TRUE(content.contains(card)) << "nothing scrolls away in a window of this size";
    // QRect::bottom() is the last row inside the rectangle, so a top greater than it means that
    // the two don't share a single row. The actions therefore lie outside the scrolling content.
    EXPECT_GT(rectOf(QStringLiteral("print-layout-continue")).top(), content.bottom());

    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("print-layout-continue")), Qt::LeftButton);
    EXPECT_EQ(run(std::move(answer)), std::optional(PdfPrintOptions{PdfPrintLayout::idCardA4, true}));
}

TEST_F(ScreenTest, PrintLayoutScrollsInASmallWindow)
{
    show(new LibraryPage(context()), QSize(520, 360));
    auto answer = choosePdfPrintLayout(&window(), 2);
    capture(QStringLiteral("print-layout-small-window"));

    expectSound();
    // With 24 pixels kept free above and below, 360 - 48 leaves at most 312 for the dialog; the
    // rows that don't fit have to scroll.
    EXPECT_LE(rectOf(QStringLiteral("print-layout-dialog")).height(), 360 - 2 * 24) << "the dialog keeps off the edges";
    EXPECT_FALSE(rectOf(QStringLiteral("print-layout-continue")).isEmpty()) << "the actions stay reachable";
    // The key goes to whatever holds the focus, so this also needs the focus to be inside the
    // dialog. Escape must give no options at all, not the ones preselected.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(run(std::move(answer)), std::nullopt);
}

TEST_F(ScreenTest, WhatsAppConfirmation)
{
    show(new LibraryPage(context()), QSize(1280, 800));
    auto answer = confirmWhatsAppCopy(&window(), QStringLiteral("Contrato de alquiler 2024.pdf"));
    capture(QStringLiteral("whatsapp-confirm-library"));

    expectSound();
    expectCentred(QStringLiteral("whatsapp-copy-dialog"));
    EXPECT_EQ(rectOf(QStringLiteral("whatsapp-copy-text")).width(), WhatsAppCopyDialog::contentWidth);
    const QRect save = rectOf(QStringLiteral("whatsapp-save-copy"));
    const QRect cancel = rectOf(QStringLiteral("whatsapp-copy-cancel"));
    // Both edges are compared strictly and the tops must be equal, so the two buttons stand side
    // by side in one row with cancel on the left.
    EXPECT_LT(cancel.right(), save.left()) << "the consent is the last action";
    EXPECT_EQ(cancel.top(), save.top());
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("whatsapp-save-copy")), Qt::LeftButton);
    EXPECT_TRUE(run(std::move(answer)));
}

TEST_F(ScreenTest, WhatsAppConfirmationFromTheVaultAndTheSavedCopyWarning)
{
    show(new LibraryPage(context()), QSize(1280, 800));
    // The warning comes first and stays up while the confirmation opens over it, so that both can
    // be measured in one picture.
    showWhatsAppCopySavedWarning(&window(), QStringLiteral("/home/ana/Documentos/Pasaporte.pdf"));
    auto answer = confirmWhatsAppCopy(&window(), QStringLiteral("Pasaporte.pdf"), true);
    capture(QStringLiteral("whatsapp-confirm-vault-and-warning"));

    expectSound();
    const QRect bar = rectOf(QStringLiteral("whatsapp-open-failed"));
    // A bar that ends 16 pixels above the edge of an 800 pixel window fills rows up to 783,
    // because bottom() names the last row inside and not the one after it.
    EXPECT_EQ(bar.bottom(), 800 - 16 - 1) << "the bar stands at the bottom, above the scrim";
    EXPECT_FALSE(bar.intersects(rectOf(QStringLiteral("whatsapp-copy-dialog"))));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Escape answers the confirmation with false, the same as a refusal; the bar that is still
    // showing must not swallow the key.
    EXPECT_FALSE(run(std::move(answer)));
}

} // namespace
} // namespace app::testing
