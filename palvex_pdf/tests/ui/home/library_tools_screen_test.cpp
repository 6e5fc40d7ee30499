// The tools hub at the desktop size and in a narrow window, the dialog of a failed office
// conversion and the choice of where a scan goes.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/platform/desktop_document_scanner.h"
#include "palvex_pdf/ui/home/conversion_error_dialog.h"
#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/home/tools_hub.h"

#include <channels/binary_messenger.h>
#include <channels/method_channel.h>
#include <pdf_document/pdf_blank_document.h>

#include <QAbstractButton>

namespace app::testing {
namespace {

TEST_F(ScreenTest, ToolsHubAtTheDesktopSize)
{
    auto* home = new LibraryPage(context());
    show(home, QSize(1280, 800));
    (void)home->openTools();
    settle();
    ASSERT_NE(qobject_cast<ToolsHub*>(navigator().currentPage()), nullptr);
    capture(QStringLiteral("tools-hub-1280"));

    expectSound();
    // The grid's width depends on a capped column, not on the window's 1280 pixels.
    EXPECT_EQ(rectOf(QStringLiteral("tools-grid")).width(), 1132) << "1180 less 24 on each side";
    // The ninth card has index 8, and 8 % 4 is 0, so it lies in the same column as the first card.
    EXPECT_EQ(rectOf(QStringLiteral("tools-card-powerPointToPdf")).left(), rectOf(QStringLiteral("tools-card-pdfToWord")).left())
        << "four a row: the 9th card starts the third row";
    // The twelfth card, index 11, still falls in the third row (11 / 4 is 2), level with index 8.
    // Five columns would part the two.
    EXPECT_EQ(rectOf(QStringLiteral("tools-card-mergePdf")).top(), rectOf(QStringLiteral("tools-card-powerPointToPdf")).top());
    EXPECT_GE(rectOf(QStringLiteral("tools-card-pdfToWord")).height(), 174);
    EXPECT_FALSE(rectOf(QStringLiteral("tools-what-do")).isEmpty());
}

TEST_F(ScreenTest, ToolsHubInANarrowWindow)
{
    auto* home = new LibraryPage(context());
    show(home, QSize(560, 800));
    (void)home->openTools();
    settle();
    ASSERT_NE(qobject_cast<ToolsHub*>(navigator().currentPage()), nullptr);
    capture(QStringLiteral("tools-hub-560"));

    expectSound();
    const QRect first = rectOf(QStringLiteral("tools-card-pdfToWord"));
    const QRect second = rectOf(QStringLiteral("tools-card-wordToPdf"));
    EXPECT_EQ(first.top(), second.top()) << "two a row from an inner width of 480";
    // QRect::right() is the last pixel inside the rectangle, so the gap needs one more subtracted:
    // a card covering 0 to 232 and a next one starting at 247 leave 247 - 232 - 1 = 14.
    EXPECT_EQ(second.left() - first.right() - 1, 14);
}

TEST_F(ScreenTest, ConversionErrorDialog)
{
    auto* home = new LibraryPage(context());
    show(home, QSize(1280, 800));
    (void)showConversionErrorDialog(
        home, std::make_exception_ptr(FileSystemException(QStringLiteral("No se pudo generar el PDF"),
                                                          QStringLiteral("/tmp/convertido-1790000000000000.pdf"), 0)));
    settle();
    capture(QStringLiteral("tools-conversion-error"));

    expectSound();
    expectCentred(QStringLiteral("home-conversion-error"));
    // An empty rectangle would mean that the message or the button got no room in the dialog, even
    // if the widget exists.
    EXPECT_FALSE(rectOf(QStringLiteral("home-conversion-error-message")).isEmpty());
    EXPECT_FALSE(rectOf(QStringLiteral("home-conversion-error-close")).isEmpty());
}

TEST_F(ScreenTest, ScanDestinationDialog)
{
    channels::MethodChannel scanner(messenger().host(), QString::fromUtf16(DesktopDocumentScanner::channelName));
    // The handler has to be in place before scanPdf() is called, as it plays the scanner's side of
    // the channel. It answers at once with a one-page A4 document, which takes the home straight
    // to the question of the destination.
    scanner.setMethodCallHandler([](const channels::MethodCall&, const channels::MethodResultPtr& result) {
        const pdf::Bytes pdf = pdf::PdfBlankDocument::create(pdf::PdfPageSize::a4, 1);
        result->success(channels::EncodableValue(channels::Uint8List(pdf.begin(), pdf.end())));
    });
    auto* home = new LibraryPage(context());
    show(home, QSize(1280, 800));
    (void)home->scanPdf();
    settle();
    capture(QStringLiteral("tools-scan-destination"));

    expectSound();
    expectCentred(QStringLiteral("home-scan-destination"));
    const QRect view = rectOf(QStringLiteral("home-scan-view-only"));
    const QRect vault = rectOf(QStringLiteral("home-scan-save-vault"));
    const QRect library = rectOf(QStringLiteral("home-scan-save-library"));
    // Two comparisons are enough for the order of three buttons: view before vault and vault
    // before library also puts view before library.
    EXPECT_LT(view.left(), vault.left());
    EXPECT_LT(vault.left(), library.left()) << "view, vault, library";
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("home-scan-save-library"))->isEnabled());
}

} // namespace
} // namespace app::testing
