// Guards printing a library document from the home end to end: the layout dialog without the
// card row (the home never counts pages), the stored file read and handed to the host's print
// channel, and a real CUPS queue receiving every page on A4.
#include "conversion/support/conversion_fixtures.h"
#include "print/a4_print_channel.h"
#include "print/cups_peer.h"
#include "ui/home/library_home_fixture.h"

#include <channels/method_channel.h>

#include <QPrinter>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace host {
namespace {

class HomePrintTest : public app::testing::LibraryHomeFixture {};

// Looks only in the last dialog listed over the window. Null means either no dialog or no such
// button, so the test can poll with it while the dialog is still being opened.
QAbstractButton* homeDialogButton(QWidget* window, const QString& name)
{
    const auto open = app::DialogOverlay::openOver(window);
    return open.empty() ? nullptr : open.back()->dialog()->findChild<QAbstractButton*>(name);
}

TEST_F(HomePrintTest, ALibraryDocumentReachesTheQueueWithEveryPageOnA4)
{
    const std::optional<testing::CupsPrintPeer> cups = testing::cupsPrintPeer();
    if (!cups) {
        GTEST_SKIP() << "no CUPS peer (scripts/peers start) or no pdfinfo";
    }
    const QString queue = cups->queue;
    show();
    int printDialogs = 0;
    // Answers inside the call, as if the user had picked the test queue and accepted at once; no
    // callback is left to serve later.
    auto service = std::make_shared<A4PrintChannel>(window.get(), [&](QPrinter& printer, QWidget*, std::function<void(bool)> done) {
        ++printDialogs;
        printer.setPrinterName(queue);
        done(true);
    });
    channels::MethodChannel printHost(messenger.host(), A4PrintChannel::channelName);
    printHost.setMethodCallHandler(A4PrintChannel::handlerFor(service));

    const QString name = QStringLiteral("Informe-%1.pdf").arg(QRandomGenerator::global()->generate());
    const app::LibraryDocument document = addDocument(name, 3);
    // Held and not awaited yet: the task needs the layout dialog answered, and the click that does
    // so comes from this same function. Running it to its end here would wait forever.
    QCoro::Task<> printing = home->printDocument(document);
    HOME_WAIT_FOR(homeDialogButton(window.get(), QStringLiteral("print-layout-continue")) != nullptr);
    EXPECT_EQ(homeDialogButton(window.get(), QStringLiteral("print-layout-id-card")), nullptr) << "the home offers no card layout";
    QTest::mouseClick(homeDialogButton(window.get(), QStringLiteral("print-layout-continue")), Qt::LeftButton);
    app::testing::run(std::move(printing));
    // Exactly one, so the document was neither stopped before the host's dialog nor sent twice.
    EXPECT_EQ(printDialogs, 1);

    const QString printed = testing::waitForPrintedFile(cups->outputFolder, name);
    ASSERT_FALSE(printed.isEmpty()) << "cups-pdf wrote nothing for " << name.toStdString();
    // Without a page range pdfinfo reports one size, that of the first page; the count is what
    // covers the other two.
    const QString info = testing::toolOutput(QStringLiteral("pdfinfo"), {printed});
    // The word boundary keeps a count such as 30 from passing for 3.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\b")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
}

} // namespace
} // namespace host
