// The scan session over a device layer that misbehaves on purpose: scanners that offer only a
// feeder or never get ready, that close or fail without a word, that leave the list while chosen
// or while capturing; and the page limits, where a page that does not fit is refused and the
// session keeps its pages, and a PDF too long at saving leaves the sheet open.
#include "scanner/dropped_buffers.h"
#include "scanner/scan_session_fixture.h"

#include <QSignalSpy>

namespace host {
namespace {

using testing::FakeScannerDeviceLayer;
using testing::kFirst;
using testing::kSecond;

class ScanOperationTest : public testing::ScanSessionFixture { };

TEST_F(ScanOperationTest, AFeederOnlyScannerSaysSoAndThenThatThePrinterDidNotAnswer)
{
    // Long enough that the feeder's answer (two turns of the event loop) comes first even on a
    // loaded machine, as it does against the real 18 seconds.
    ScanSessionSettings settings;
    settings.sessionTimeout = std::chrono::milliseconds(2'000);
    FakeScannerDeviceLayer& layer = startFake({ kFirst }, settings);
    layer.behaviour[kFirst.name].flatbed = FakeScannerDeviceLayer::Flatbed::feederOnly;

    ASSERT_TRUE(waitForStatus(text("noFlatbed")));
    EXPECT_FALSE(enabled("scanButton"));
    EXPECT_TRUE(shown("retryButton"));
    // One scanner: nothing to choose.
    EXPECT_FALSE(enabled("deviceMenu"));
    // The timer only changes what the user reads: the device stays chosen and its session open.
    ASSERT_TRUE(waitForStatus(text("printerTimeout")));
    EXPECT_EQ(operation->selectedDevice(), kFirst.name);
    EXPECT_TRUE(layer.hasOpenSession(kFirst.name));
    EXPECT_FALSE(layer.calls.contains(QStringLiteral("close ") + kFirst.name));
}

TEST_F(ScanOperationTest, TheConnectionTimerNeverFiresOnceTheScannerIsReady)
{
    ScanSessionSettings settings;
    settings.sessionTimeout = std::chrono::milliseconds(200);
    startFake({ kFirst }, settings);
    ASSERT_TRUE(waitForStatus(text("ready")));
    QTest::qWait(400);
    EXPECT_EQ(status(), text("ready"));
    EXPECT_FALSE(shown("retryButton"));
}

TEST_F(ScanOperationTest, DeviceTroubleShowsItsMessageAndKeepsThePages)
{
    const struct {
        const char* label;
        std::function<void(FakeScannerDeviceLayer&)> trouble;
        const char* key;
        QString error;
    } cases[] = {
        { "closed with an error", [](FakeScannerDeviceLayer& l) { emit l.sessionClosed(kFirst.name, QStringLiteral("Device busy")); },
            "disconnectedError", QStringLiteral("Device busy") },
        { "closed without an error", [](FakeScannerDeviceLayer& l) { emit l.sessionClosed(kFirst.name, QString()); },
            "disconnectedRetry", {} },
        { "device error without a description", [](FakeScannerDeviceLayer& l) { emit l.deviceError(kFirst.name, QString()); },
            "scannerError", QStringLiteral("unknown") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeScannerDeviceLayer& layer = startFake({ kFirst });
        ASSERT_NO_FATAL_FAILURE(scanOnePage());
        ASSERT_EQ(operation->pageCount(), 1);
        c.trouble(layer);
        EXPECT_EQ(status(), text(c.key, { { QStringLiteral("error"), c.error } }));
        EXPECT_FALSE(enabled("scanButton"));
        EXPECT_TRUE(shown("retryButton"));
        EXPECT_TRUE(enabled("saveButton"));
        EXPECT_EQ(operation->pageCount(), 1);
        // The retry connects the same scanner again.
        click("retryButton");
        ASSERT_TRUE(waitForStatus(text("pageScanned", { { QStringLiteral("count"), QStringLiteral("1") } })));
        EXPECT_TRUE(enabled("scanButton"));
        EXPECT_FALSE(shown("retryButton"));
    }
}

TEST_F(ScanOperationTest, LosingTheChosenScannerMovesToTheNextListed)
{
    FakeScannerDeviceLayer& layer = startFake({ kFirst, kSecond });
    ASSERT_TRUE(waitForStatus(text("ready")));
    ASSERT_EQ(operation->selectedDevice(), kFirst.name);
    EXPECT_TRUE(enabled("deviceMenu"));

    layer.remove(kFirst.name);
    EXPECT_EQ(operation->selectedDevice(), kSecond.name);
    EXPECT_TRUE(layer.calls.contains(QStringLiteral("close ") + kFirst.name));
    EXPECT_EQ(widget<QComboBox>("deviceMenu")->count(), 1);
    EXPECT_FALSE(enabled("deviceMenu"));
    ASSERT_TRUE(waitForStatus(text("ready")));
    EXPECT_TRUE(layer.calls.contains(QStringLiteral("open ") + kSecond.name));

    // With none left: the pop-up says so, the message stays, and retry searches again.
    layer.remove(kSecond.name);
    EXPECT_EQ(operation->selectedDevice(), std::nullopt);
    EXPECT_EQ(widget<QComboBox>("deviceMenu")->currentText(), text("noScanner"));
    EXPECT_EQ(status(), text("disconnected"));
    ASSERT_TRUE(shown("retryButton"));
    const auto searches = layer.calls.count(QStringLiteral("startDiscovery"));
    click("retryButton");
    EXPECT_EQ(layer.calls.count(QStringLiteral("startDiscovery")), searches + 1);
    EXPECT_EQ(status(), text("searchingNetwork"));
    layer.add(kSecond);
    ASSERT_TRUE(waitForStatus(text("ready")));
}

TEST_F(ScanOperationTest, AScannerThatLeavesTheListDuringACaptureStillDeliversThePage)
{
    FakeScannerDeviceLayer& layer = startFake({ kFirst, kSecond });
    layer.behaviour[kFirst.name].scansByThemselves = false;
    ASSERT_TRUE(waitForStatus(text("ready")));
    click("scanButton");
    ASSERT_TRUE(operation->isScanning());

    layer.remove(kFirst.name);
    EXPECT_TRUE(operation->isScanning());
    EXPECT_EQ(operation->selectedDevice(), kFirst.name);
    EXPECT_FALSE(shown("retryButton"));
    EXPECT_FALSE(layer.calls.contains(QStringLiteral("cancel ") + kFirst.name));
    // Neither retry nor the pop-up can move the session while it captures.
    EXPECT_FALSE(enabled("deviceMenu"));

    layer.sendPage(kFirst.name);
    EXPECT_EQ(operation->pageCount(), 1);
    // Then the scanner goes, and the session moves to the one left.
    EXPECT_EQ(operation->selectedDevice(), kSecond.name);
    ASSERT_TRUE(waitForStatus(text("pageScanned", { { QStringLiteral("count"), QStringLiteral("1") } })));
}

TEST_F(ScanOperationTest, AnEmptyListIsNotDetectedAfterTheDiscoveryTimeAndTheSearchGoesOn)
{
    // Long enough that the empty first listing is seen before the time runs out, even on a loaded
    // machine.
    ScanSessionSettings settings;
    settings.discoveryTimeout = std::chrono::milliseconds(1'000);
    FakeScannerDeviceLayer& layer = startFake({}, settings);
    EXPECT_EQ(status(), text("searching"));
    EXPECT_EQ(widget<QComboBox>("deviceMenu")->currentText(), text("searchingShort"));
    ASSERT_TRUE(waitForStatus(text("searchingNetwork")));
    ASSERT_TRUE(waitForStatus(text("notDetected")));
    EXPECT_TRUE(shown("retryButton"));
    EXPECT_FALSE(layer.calls.contains(QStringLiteral("stopDiscovery")));
    // A scanner reported later is still taken.
    layer.add(kFirst);
    ASSERT_TRUE(waitForStatus(text("ready")));
    EXPECT_FALSE(shown("retryButton"));
}

TEST_F(ScanOperationTest, TwentyFivePagesAreTheLastTheSessionTakes)
{
    FakeScannerDeviceLayer& layer = startFake({ kFirst });
    layer.behaviour[kFirst.name].pageWidth = 100;
    layer.behaviour[kFirst.name].pageHeight = 100;
    for (int page = 1; page <= 25; ++page) {
        ASSERT_NO_FATAL_FAILURE(scanOnePage());
        ASSERT_EQ(operation->pageCount(), page);
    }
    EXPECT_FALSE(enabled("scanButton"));
    EXPECT_EQ(status(), text("pagesScanned", { { QStringLiteral("count"), QStringLiteral("25") } }));
    const auto scans = layer.calls.count(QStringLiteral("scan ") + kFirst.name);
    click("scanButton");
    EXPECT_EQ(layer.calls.count(QStringLiteral("scan ") + kFirst.name), scans);
    EXPECT_FALSE(operation->isScanning());
}

TEST_F(ScanOperationTest, APageOverTheBudgetIsRefusedAndTheEarlierPagesAreSaved)
{
    // The budget lets exactly two of these pages in: the PDF they make is as long as it may be.
    const std::size_t pageBytes = testing::noisePageBytes(300, 300);
    const ScanPageShape shape { pageBytes, 300, 300, 1 };
    const std::vector<ScanPageShape> two { shape, shape };
    ScanSessionSettings settings;
    settings.pdfByteLimit = scanPdfLength(two);
    settings.savedPdfByteLimit = settings.pdfByteLimit;
    FakeScannerDeviceLayer& layer = startFake({ kFirst }, settings);
    layer.behaviour[kFirst.name].pageWidth = 300;
    layer.behaviour[kFirst.name].pageHeight = 300;

    testing::DroppedBuffers dropped;
    for (int page = 0; page < 3; ++page) {
        ASSERT_NO_FATAL_FAILURE(scanOnePage());
    }
    EXPECT_EQ(operation->pageCount(), 2);
    EXPECT_EQ(status(), text("tooLarge"));
    // The refused page is zeroed at once (beside the encoder's own buffer of each page); the
    // session goes on.
    EXPECT_EQ(std::count(dropped.sizes.begin(), dropped.sizes.end(), pageBytes), 3 + 1);
    EXPECT_TRUE(dropped.allZero);
    EXPECT_TRUE(enabled("scanButton"));
    EXPECT_TRUE(enabled("saveButton"));
    EXPECT_EQ(finishes, 0);

    click("saveButton");
    ASSERT_TRUE(waitFor([this] { return outcome.has_value(); }));
    const auto* pdf = std::get_if<app::SecureBytes>(&outcome->value);
    ASSERT_NE(pdf, nullptr);
    EXPECT_EQ(pdf->size(), settings.pdfByteLimit);
    EXPECT_EQ(finishes, 1);
}

TEST_F(ScanOperationTest, APdfTooLongAtSavingLeavesTheSheetOpenWithItsPages)
{
    ScanSessionSettings settings;
    settings.savedPdfByteLimit = 1000;
    FakeScannerDeviceLayer& layer = startFake({ kFirst, kSecond }, settings);
    ASSERT_NO_FATAL_FAILURE(scanOnePage());
    ASSERT_NO_FATAL_FAILURE(scanOnePage());
    click("saveButton");
    EXPECT_TRUE(operation->isSaving());
    EXPECT_EQ(status(), text("preparing"));
    // A scanner that leaves meanwhile is not forgotten.
    layer.remove(kSecond.name);
    ASSERT_TRUE(waitFor([this] { return !operation->isSaving(); }));

    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(finishes, 0);
    ASSERT_NE(operation->sheet(), nullptr);
    EXPECT_TRUE(operation->sheet()->isVisible());
    EXPECT_EQ(status(), text("pdfTooLarge"));
    EXPECT_EQ(operation->pageCount(), 2);
    EXPECT_TRUE(enabled("saveButton"));
    EXPECT_TRUE(enabled("cancelButton"));
    EXPECT_TRUE(enabled("scanButton"));
    EXPECT_EQ(widget<QComboBox>("deviceMenu")->count(), 1);
    EXPECT_FALSE(enabled("deviceMenu"));

    click("cancelButton");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(outcome->value));
}

TEST_F(ScanOperationTest, FinishingAnswersOnceClosesTheDeviceAndIgnoresWhatComesAfter)
{
    FakeScannerDeviceLayer& layer = startFake({ kFirst });
    ASSERT_NO_FATAL_FAILURE(scanOnePage());
    QPointer<ScanSheet> sheet = operation->sheet();
    const std::size_t pageBytes = testing::noisePageBytes();
    testing::DroppedBuffers dropped;
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(outcome->value));
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(operation->pageCount(), 0);
    EXPECT_EQ(std::count(dropped.sizes.begin(), dropped.sizes.end(), pageBytes), 1);
    EXPECT_TRUE(dropped.allZero);
    EXPECT_TRUE(layer.calls.contains(QStringLiteral("close ") + kFirst.name));
    EXPECT_TRUE(layer.calls.contains(QStringLiteral("stopDiscovery")));
    ASSERT_TRUE(waitFor([&sheet] { return sheet.isNull(); }));

    // Late answers of the device change nothing and reply nothing more.
    outcome.reset();
    emit layer.scanCompleted(kFirst.name, QString());
    emit layer.deviceError(kFirst.name, QStringLiteral("late"));
    layer.add(kSecond);
    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(finishes, 1);
}

TEST_F(ScanOperationTest, ClosingTheMainWindowEndsTheSessionWithNothing)
{
    startFake({ kFirst });
    ASSERT_TRUE(waitForStatus(text("ready")));
    operation->sheet()->deleteLater();
    ASSERT_TRUE(waitFor([this] { return outcome.has_value(); }));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(outcome->value));
    EXPECT_EQ(finishes, 1);
}

} // namespace
} // namespace host
