// Guards the reader tab's card print end to end: the layout dialog of a two-page library
// document offering the card row, the card sheet made from both pages, and the host's print
// channel ending in a real CUPS queue with one A4 page that carries both faces.
#include "conversion/support/conversion_fixtures.h"
#include "print/a4_print_channel.h"
#include "print/cups_peer.h"
#include "ui/reader/reader_file_actions_fixture.h"

#include <channels/method_channel.h>

#include <QImage>
#include <QPrinter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace host {
namespace {

class ReaderCardPrintTest : public app::testing::ReaderFileActionsFixture {};

// Dark pixels of each half of a page's picture, top half first.
std::pair<int, int> inkByHalf(const QImage& page)
{
    // Each half has its own count, because a total could not tell two faces in their places from
    // one face printed twice as dark.
    int top = 0;
    int bottom = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            // The split is by whole rows: a picture 468 rows high has rows 0 to 233 on top and the
            // rest below. With an odd height the middle row goes to the bottom half.
            if (qGray(page.pixel(x, y)) < 128) {
                (y < page.height() / 2 ? top : bottom) += 1;
            }
        }
    }
    return {top, bottom};
}

TEST_F(ReaderCardPrintTest, ATwoPageDocumentPrintsAsOneA4SheetWithBothFaces)
{
    const std::optional<testing::CupsPrintPeer> cups = testing::cupsPrintPeer();
    if (!cups) {
        GTEST_SKIP() << "no CUPS peer (scripts/peers start) or no pdfinfo";
    }
    const QString queue = cups->queue;
    int printDialogs = 0;
    // Picks the queue and accepts at once, so the click on the continue button is the last thing
    // the test has to do.
    auto service = std::make_shared<A4PrintChannel>(&window, [&](QPrinter& printer, QWidget*, std::function<void(bool)> done) {
        ++printDialogs;
        printer.setPrinterName(queue);
        done(true);
    });
    channels::MethodChannel printHost(messenger.host(), A4PrintChannel::channelName);
    printHost.setMethodCallHandler(A4PrintChannel::handlerFor(service));

    // Both faces of card size are inked, so the sheet shows whether each reached its place.
    const QByteArray ink = "0 0 0 rg 20 20 200 110 re f";
    // The length is taken from the drawing commands themselves, 27 bytes here, so the stream stays
    // valid if they are changed.
    const QByteArray stream = "<< /Length " + QByteArray::number(ink.size()) + " >>\nstream\n" + ink + "\nendstream";
    // The objects are referred to by their place in this list, counted from 1: the pages are 3 and
    // 5 and their contents 4 and 6. Inserting an object would shift these references. A page of
    // 243 by 153 points is about 85.7 by 54 mm, and its black rectangle of 200 by 110 points
    // leaves a border of at least 20.
    const QByteArray card = app::testing::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
                                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 243 153] /Contents 4 0 R >>", stream,
                                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 243 153] /Contents 6 0 R >>", stream});
    const QString name = QStringLiteral("Carnet-%1.pdf").arg(QRandomGenerator::global()->generate());
    // Imported into the library first, since the reader tab opens a stored document and not loose
    // bytes.
    const app::LibraryDocument document = app::testing::run(repository.importStream(app::singleChunk(card), name));
    app::ReaderDocumentPage* tab = openDocument(document);
    QTest::mouseClick(tab->findChild<QAbstractButton*>(QStringLiteral("reader-desktop-print-button")), Qt::LeftButton);
    // The card row has to be chosen before continuing; continuing alone would keep the layout the
    // dialog starts with.
    clickIn(QStringLiteral("print-layout-dialog"), QStringLiteral("print-layout-id-card"));
    clickIn(QStringLiteral("print-layout-dialog"), QStringLiteral("print-layout-continue"));
    // Both are needed: the dialog is counted while the job is still running, and the tab becomes
    // idle only when its action has ended.
    READER_WAIT_FOR(printDialogs == 1 && idle(*tab));
    EXPECT_EQ(message(), QString());

    const QString printed = testing::waitForPrintedFile(cups->outputFolder, name);
    ASSERT_FALSE(printed.isEmpty()) << "cups-pdf wrote nothing for " << name.toStdString();
    const QString info = testing::toolOutput(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                                        QStringLiteral("1"), printed});
    // Two pages went in, so a count of one shows that they were joined on a single sheet. The word
    // boundary keeps 10 or 12 from matching.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
    QTemporaryDir pictures;
    (void)testing::toolOutput(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-gray"), printed,
                                                          pictures.filePath(QStringLiteral("page"))});
    const QStringList pages = QDir(pictures.path()).entryList({QStringLiteral("page*.pgm")}, QDir::Files, QDir::Name);
    ASSERT_EQ(pages.size(), 1);
    const auto [top, bottom] = inkByHalf(QImage(pictures.filePath(pages.front())));
    // At 40 dots per inch a rectangle printed at its actual size would cover about 111 by 61
    // pixels, some 6,800. Asking for 200 leaves wide room for scaling, yet a half without its face
    // still fails.
    EXPECT_GT(top, 200) << "the front face is missing";
    EXPECT_GT(bottom, 200) << "the back face is missing";
}

} // namespace
} // namespace host
