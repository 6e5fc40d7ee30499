// Guards the whole road of a PDF picked from the computer to paper: the open panel, the layout
// dialog without the card row, the application's A4 sheet and the host's print channel, ending in
// a real CUPS queue with every page on A4.
#include "conversion/support/conversion_fixtures.h"
#include "print/a4_print_channel.h"
#include "print/cups_peer.h"
#include "support/run_task.h"
#include "support/scripted_file_panels.h"

#include "palvex_pdf/ui/account/global_pdf_actions.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"

#include <channels/method_channel.h>

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QPrinter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace host {
namespace {

// Null while no dialog is open, so callers check it before looking for a button inside.
QWidget* openDialog(QWidget* window)
{
    const auto open = app::DialogOverlay::openOver(window);
    return open.empty() ? nullptr : open.back()->dialog();
}

TEST(PickedPdfPrintTest, ALetterPdfPickedFromTheComputerReachesTheQueueOnA4)
{
    const std::optional<testing::CupsPrintPeer> cups = testing::cupsPrintPeer();
    if (!cups) {
        GTEST_SKIP() << "no CUPS peer (scripts/peers start) or no pdfinfo";
    }
    const QString queue = cups->queue;

    QWidget window;
    window.resize(900, 600);
    // Owned by the window through its parent. It is the widget the actions start from, while the
    // dialogs are looked up over the window.
    auto* screen = new QWidget(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Needs no variable: the window owns it, and SnackBarQueue::of finds it again when the test
    // checks for messages.
    new app::SnackBarQueue(&window);

    // The host's print dialog: the user picks the test queue and prints.
    int printDialogs = 0;
    // Accepts within the call, so the print job needs no further step from the test.
    auto service = std::make_shared<A4PrintChannel>(&window, [&](QPrinter& printer, QWidget*, std::function<void(bool)> done) {
        ++printDialogs;
        printer.setPrinterName(queue);
        done(true);
    });
    channels::InProcessMessenger messenger;
    channels::MethodChannel printHost(messenger.host(), A4PrintChannel::channelName);
    printHost.setMethodCallHandler(A4PrintChannel::handlerFor(service));

    app::testing::ScriptedFilePanels panels;
    // The actions reach the host only through the application end of the messenger, so the print
    // call passes through the same channel handler as any other.
    const app::GlobalPdfActions actions({panels, app::PdfExporter(messenger.application(), panels, screen),
                                         app::PdfWhatsAppGuide(messenger.application()), app::PdfPrinter(messenger.application())});

    QTemporaryDir folder;
    // The capital extension shows that a picked file is taken whatever the case of its ending, and
    // the random number makes its printed copy easy to tell from others.
    const QString name = QStringLiteral("Carta-%1.PDF").arg(QRandomGenerator::global()->generate());
    const QString picked = folder.filePath(name);
    // Both pages are Letter, 612 by 792 points, which the host's channel refuses as they are. A
    // printed job therefore proves that the application laid them out on A4 first.
    const QByteArray letter = testing::pdfWithPages({{QStringLiteral("uno"), 612, 792}, {QStringLiteral("dos"), 612, 792}});
    testing::writeFile(picked, letter);
    // The answer is prepared before the action starts, as the panel is scripted and nobody is
    // there to choose.
    panels.choose(picked);

    auto done = actions.printPickedPdf(screen);
    // Waits for the button as well as the dialog, since the next lines use the dialog without a
    // null check.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return openDialog(&window) != nullptr && openDialog(&window)->findChild<QAbstractButton*>(QStringLiteral("print-layout-continue")) != nullptr;
    }, 60'000));
    // Two pages, yet no card row: the picked file's pages are not counted.
    EXPECT_EQ(openDialog(&window)->findChild<QAbstractButton*>(QStringLiteral("print-layout-id-card")), nullptr);
    QTest::mouseClick(openDialog(&window)->findChild<QAbstractButton*>(QStringLiteral("print-layout-continue")), Qt::LeftButton);
    // Only now can the task end: it was waiting for the click above.
    app::testing::run(std::move(done));

    EXPECT_EQ(printDialogs, 1);
    // An empty text means that no message was shown, so the action did not report a failure.
    EXPECT_EQ(app::SnackBarQueue::of(&window).currentText(), QString());
    // The running mark is shared by all instances and has to be cleared, or it would still be set
    // for whatever asks next.
    EXPECT_FALSE(app::GlobalPdfActions::isRunning());
    EXPECT_EQ(testing::readFile(picked), letter) << "the picked file is printed where it is, never changed";

    const QString printed = testing::waitForPrintedFile(cups->outputFolder, name);
    ASSERT_FALSE(printed.isEmpty()) << "cups-pdf wrote nothing for " << name.toStdString();
    const QString info = testing::toolOutput(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                                        QStringLiteral("2"), printed});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2")))) << info.toStdString();
    // Counted because the loop by itself would also pass if pdfinfo wrote no size lines at all.
    int a4Pages = 0;
    for (const QString& line : info.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("Page ")) && line.contains(QStringLiteral(" size:"))) {
            EXPECT_TRUE(line.contains(QStringLiteral("(A4)"))) << line.toStdString();
            ++a4Pages;
        }
    }
    EXPECT_EQ(a4Pages, 2);
    // The queue receives pictures of the pages: each must carry the page's ink, not a blank sheet.
    QTemporaryDir pictures;
    (void)testing::toolOutput(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("60"), QStringLiteral("-gray"), printed,
                                                          pictures.filePath(QStringLiteral("page"))});
    const QStringList pages = QDir(pictures.path()).entryList({QStringLiteral("page*.pgm")}, QDir::Files, QDir::Name);
    // Checked before the loop, which would find nothing wrong in an empty list.
    ASSERT_EQ(pages.size(), 2);
    for (const QString& page : pages) {
        const QImage image(pictures.filePath(page));
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Counts pixels darker than middle grey, so faint shading at the edges of letters
                // is left out.
                dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
            }
        }
        // At 60 dots per inch an A4 page has about 496 by 702 pixels. Forty dark ones are a very
        // small share, enough to tell a short text from an empty sheet without depending on how it
        // is drawn.
        EXPECT_GT(dark, 40) << page.toStdString() << " is blank";
    }
}

} // namespace
} // namespace host
