// Scanning through SANE's test backend, two devices in a private configuration: the device list,
// the flatbed and the scan parameters, pages captured band by band on the SANE thread and made
// into JPEG pages, the frame formats that give no page, read errors that end a scan at once, and
// cancelling.
#include "scanner/sane_device_layer.h"
#include "scanner/sane_test_backend.h"
#include "scanner/scan_raster.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>

#include <functional>

namespace host {
namespace {

// Drives SaneDeviceLayer against a simulated scanner and checks what comes back to the main
// thread. The fixture supplies a fresh layer, and openPrepared opens the device, resets leftover
// options, prepares the flatbed and sets the test's own options, in that order. A Capture then
// stands in for a session: it starts a scan, feeds the bands to a ScanRaster and records how the
// scan ended. Results arrive as signals, so the tests wait with waitUntil, which keeps the event
// loop running.
const QString kDevice = QStringLiteral("test:0");

// Processes this thread's events in slices of up to 50 ms until the condition holds, giving up
// after 120 seconds. A plain sleep would not do, because results queued from the SANE thread are
// delivered only while events are processed.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120'000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Asked once more, so a condition met in the last slice before the time limit still counts.
    return done();
}

// One scan as a session takes it: every band into the raster; the first rejected band cancels.
struct Capture {
    explicit Capture(SaneDeviceLayer& scanning) : layer(scanning), raster(ScannerSheetCopy(QStringLiteral("en")))
    {
        QObject::connect(&scanning, &ScannerDeviceLayer::bandReceived, &context, [this](const QString& device, const ScanBandPtr& band) {
            ++bands;
            // A band must hold whole rows, its buffer must be exactly as long as it says, and it
            // may pass 1 MiB only when it is a single row. One bad band leaves the flag false for
            // the rest of the scan.
            wholeRows = wholeRows && band->data && band->dataSize == band->rowCount * band->geometry.bytesPerRow
                && static_cast<std::int64_t>(band->data->size()) == band->dataSize
                && (band->dataSize <= (1 << 20) || band->rowCount == 1);
            // Bands that still arrive after a rejection are counted but not offered to the raster,
            // and the scan is cancelled just once.
            if (rejection) {
                return;
            }
            rejection = raster.acceptBand(*band);
            if (rejection) {
                layer.cancelScan(device);
            }
        });
        QObject::connect(&scanning, &ScannerDeviceLayer::scanCompleted, &context, [this](const QString&, const QString& error) {
            completions.append(error);
        });
    }

    // Scans and waits for the end of the scan or the first rejected band.
    void run()
    {
        layer.scan(kDevice);
        // The rejection has to end the wait too: a cancelled scan reports no completion, so
        // waiting for that alone would run into the time limit.
        EXPECT_TRUE(waitUntil([this] { return !completions.isEmpty() || rejection; }));
    }

    SaneDeviceLayer& layer;
    // Receiver of both connections. It is destroyed with the Capture, which disconnects the
    // lambdas holding its this pointer before they could run on a dead object.
    QObject context;
    ScanRaster raster;
    int bands = 0;
    bool wholeRows = true;
    std::optional<QString> rejection;
    // One entry per completion signal, empty for success. Comparing with a list of one empty text
    // therefore checks both that the scan succeeded and that it ended once.
    QStringList completions;
};

class SaneDeviceLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the layer is made, since SANE must find the private configuration when it
        // is initialised. Skipping here also keeps the test body from running with a null layer.
        if (testing::useSaneTestBackend().isEmpty()) {
            GTEST_SKIP() << "SANE's test backend is needed (Debian package libsane1)";
        }
        layer = std::make_unique<SaneDeviceLayer>();
    }

    // The test device with its session open and the flatbed prepared, then `options` set. The
    // test backend keeps its options from one session to the next: what earlier tests changed is
    // set back first.
    void openPrepared(const QList<std::pair<QString, QVariant>>& options = {})
    {
        // The spy exists before the request, as it records only signals sent after its
        // construction. A failed ASSERT leaves just this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        QSignalSpy opened(layer.get(), &ScannerDeviceLayer::sessionOpened);
        layer->openSession(kDevice);
        ASSERT_TRUE(waitUntil([&] { return opened.count() == 1; }));
        EXPECT_TRUE(layer->hasOpenSession(kDevice));
        const QList<std::pair<QString, QVariant>> defaults { { QStringLiteral("hand-scanner"), false },
            { QStringLiteral("read-return-value"), QStringLiteral("Default") }, { QStringLiteral("test-picture"), QStringLiteral("Solid black") } };
        for (const auto& [name, value] : defaults) {
            ASSERT_EQ(layer->setOptionForTesting(kDevice, name, value), QString()) << name.toStdString();
        }
        QSignalSpy selected(layer.get(), &ScannerDeviceLayer::flatbedSelected);
        layer->prepareFlatbed(kDevice);
        ASSERT_TRUE(waitUntil([&] { return selected.count() == 1; }));
        EXPECT_TRUE(layer->isFlatbedReady(kDevice));
        // Active in colour mode only, which preparing chose.
        ASSERT_EQ(layer->setOptionForTesting(kDevice, QStringLiteral("three-pass"), false), QString());
        // Set last so that they replace what preparing chose, for example 75 dpi instead of 300.
        for (const auto& [name, value] : options) {
            ASSERT_EQ(layer->setOptionForTesting(kDevice, name, value), QString()) << name.toStdString();
        }
    }

    std::unique_ptr<SaneDeviceLayer> layer;
};

TEST_F(SaneDeviceLayerTest, BothTestDevicesAreListed)
{
    // Both spies are in place before discovery starts. The added devices are counted only once the
    // enumeration has been reported as finished.
    QSignalSpy added(layer.get(), &ScannerDeviceLayer::deviceAdded);
    QSignalSpy enumerated(layer.get(), &ScannerDeviceLayer::devicesEnumerated);
    layer->startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return enumerated.count() == 1; }));
    ASSERT_EQ(added.count(), 2);
    const auto first = added.at(0).at(0).value<ScannerDevice>();
    EXPECT_EQ(first.name, QStringLiteral("test:0"));
    EXPECT_EQ(first.displayName(), QStringLiteral("Noname frontend-tester"));
    EXPECT_EQ(added.at(1).at(0).value<ScannerDevice>().name, QStringLiteral("test:1"));
    layer->stopDiscovery();
}

TEST_F(SaneDeviceLayerTest, AColourPageAt300DpiClippedToTheGlass)
{
    // A coloured picture is needed for the last check: the default solid black would give a grey
    // image even from a colour scan.
    ASSERT_NO_FATAL_FAILURE(openPrepared({ { QStringLiteral("test-picture"), QStringLiteral("Color pattern") } }));
    // The configuration file starts the device at Gray, 50 dpi and an area of 80 by 100 mm, so
    // colour, 300 dpi and the 200 mm edges below are the work of prepareFlatbed.
    EXPECT_EQ(layer->optionForTesting(kDevice, QStringLiteral("mode")), QVariant(QStringLiteral("Color")));
    EXPECT_EQ(layer->optionForTesting(kDevice, QStringLiteral("resolution")), QVariant(300.0));
    EXPECT_EQ(layer->optionForTesting(kDevice, QStringLiteral("depth")), QVariant(8));
    // A4 does not fit the test backend's 200 mm glass either way.
    EXPECT_EQ(layer->optionForTesting(kDevice, QStringLiteral("br-x")), QVariant(200.0));
    EXPECT_EQ(layer->optionForTesting(kDevice, QStringLiteral("br-y")), QVariant(200.0));
    EXPECT_EQ(layer->optionForTesting(kDevice, QStringLiteral("tl-x")), QVariant(0.0));

    Capture capture(*layer);
    capture.run();
    ASSERT_EQ(capture.completions, QStringList { QString() });
    EXPECT_EQ(capture.rejection, std::nullopt);
    EXPECT_TRUE(capture.wholeRows);
    // A colour row of 2362 pixels takes at least 7086 bytes, so 1 MiB holds at most 147 rows and
    // the page needs 17 bands or more.
    EXPECT_GT(capture.bands, 10);
    const std::optional<app::SecureBytes> page = capture.raster.finishRaster();
    ASSERT_TRUE(page.has_value());
    const QImage image = QImage::fromData(page->view(), "JPEG");
    // 200 mm at 300 dpi.
    EXPECT_EQ(image.size(), QSize(2362, 2362));
    EXPECT_FALSE(image.isGrayscale());
}

TEST_F(SaneDeviceLayerTest, OneBitGreyPagesLookAsScanimageShowsThem)
{
    for (const QString& picture : { QStringLiteral("Solid black"), QStringLiteral("Solid white") }) {
        layer = std::make_unique<SaneDeviceLayer>();
        ASSERT_NO_FATAL_FAILURE(openPrepared({ { QStringLiteral("mode"), QStringLiteral("Gray") }, { QStringLiteral("depth"), 1 },
            { QStringLiteral("test-picture"), picture } }));
        Capture capture(*layer);
        capture.run();
        ASSERT_EQ(capture.completions, QStringList { QString() });
        // Without a finished page this becomes a null image, which then fails the size comparison
        // below.
        const QImage ours = QImage::fromData(capture.raster.finishRaster().value_or(app::SecureBytes()).view(), "JPEG");

        // scanimage is a separate process that starts from the configuration file, so mode, depth,
        // resolution and the full 200 mm area are all spelled out to match the layer's scan.
        const QImage theirs = QImage::fromData(testing::runScanimage({ QStringLiteral("-d"), kDevice, QStringLiteral("--format=pnm"),
            QStringLiteral("--mode"), QStringLiteral("Gray"), QStringLiteral("--depth"), QStringLiteral("1"), QStringLiteral("--resolution"),
            QStringLiteral("300"), QStringLiteral("-l"), QStringLiteral("0"), QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-x"),
            QStringLiteral("200"), QStringLiteral("-y"), QStringLiteral("200"), QStringLiteral("--test-picture"), picture }));
        ASSERT_FALSE(theirs.isNull()) << "scanimage";
        ASSERT_EQ(ours.size(), theirs.size()) << picture.toStdString();
        int different = 0;
        // Every seventh pixel both ways, about 114,000 of a page 2362 pixels square. The tolerance
        // of 8 grey levels leaves room for JPEG loss, while black and white swapped would differ
        // by about 255.
        for (int y = 0; y < ours.height(); y += 7) {
            for (int x = 0; x < ours.width(); x += 7) {
                different += std::abs(qGray(ours.pixel(x, y)) - qGray(theirs.pixel(x, y))) > 8 ? 1 : 0;
            }
        }
        EXPECT_EQ(different, 0) << picture.toStdString();
    }
}

TEST_F(SaneDeviceLayerTest, FramesThatMakeNoPage)
{
    // A hand scanner does not know the page's height: its first band is refused.
    {
        ASSERT_NO_FATAL_FAILURE(openPrepared({ { QStringLiteral("hand-scanner"), true }, { QStringLiteral("resolution"), 75 } }));
        Capture capture(*layer);
        capture.run();
        // The texts can be compared because the Capture's raster was also given the English copy.
        EXPECT_EQ(capture.rejection, ScannerSheetCopy(QStringLiteral("en")).text(QStringLiteral("invalidImage")));
        EXPECT_FALSE(capture.raster.hasRaster());
    }
    // 16 bits per sample, and the three frames of a three-pass scanner, are taken but give no page.
    const QList<QList<std::pair<QString, QVariant>>> settings {
        { { QStringLiteral("depth"), 16 }, { QStringLiteral("resolution"), 75 } },
        { { QStringLiteral("three-pass"), true }, { QStringLiteral("resolution"), 75 } },
    };
    for (const auto& options : settings) {
        // The new layer is built before the old one is destroyed. The previous Capture, which
        // refers to the old layer, has already gone out of scope.
        layer = std::make_unique<SaneDeviceLayer>();
        ASSERT_NO_FATAL_FAILURE(openPrepared(options));
        Capture capture(*layer);
        capture.run();
        EXPECT_EQ(capture.completions, QStringList { QString() }) << options.front().first.toStdString();
        EXPECT_EQ(capture.rejection, std::nullopt);
        // The bands were accepted and the scan ended normally; only finishRaster tells that there
        // is no page.
        EXPECT_TRUE(capture.raster.hasRaster());
        EXPECT_EQ(capture.raster.finishRaster(), std::nullopt) << options.front().first.toStdString();
    }
}

TEST_F(SaneDeviceLayerTest, AReadErrorEndsTheScanWithItsStatusAndNothingMoreIsRead)
{
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        { "SANE_STATUS_IO_ERROR", "Error during device I/O" },
        { "SANE_STATUS_JAMMED", "Document feeder jammed" },
    };
    for (const auto& c : cases) {
        layer = std::make_unique<SaneDeviceLayer>();
        // The status stays set in the backend after the session, and the next openPrepared puts it
        // back to Default.
        ASSERT_NO_FATAL_FAILURE(openPrepared({ { QStringLiteral("read-return-value"), QString::fromLatin1(c.value) } }));
        // The counter is shared by all layers of the process, so only the difference counts.
        const std::int64_t readsBefore = SaneDeviceLayer::readCallsForTesting();
        Capture capture(*layer);
        capture.run();
        EXPECT_EQ(capture.completions, QStringList { QString::fromLatin1(c.text) });
        EXPECT_EQ(capture.bands, 0);
        // A call that waits for the SANE thread: any read queued behind the error would have run.
        (void)layer->optionForTesting(kDevice, QStringLiteral("mode"));
        QCoreApplication::processEvents();
        // Exactly one read: the one that returned the error.
        EXPECT_EQ(SaneDeviceLayer::readCallsForTesting() - readsBefore, 1) << c.value;
        EXPECT_EQ(capture.completions.size(), 1);
    }
}

TEST_F(SaneDeviceLayerTest, PreparingSelectsTheFlatbedAgainAfterTheFeeder)
{
    QSignalSpy opened(layer.get(), &ScannerDeviceLayer::sessionOpened);
    layer->openSession(kDevice);
    ASSERT_TRUE(waitUntil([&] { return opened.count() == 1; }));
    // Chosen after opening and before preparing, so the Flatbed found at the end cannot be left
    // over from earlier. openPrepared would have prepared the flatbed too soon.
    ASSERT_EQ(layer->setOptionForTesting(kDevice, QStringLiteral("source"), QStringLiteral("Automatic Document Feeder")), QString());
    QSignalSpy selected(layer.get(), &ScannerDeviceLayer::flatbedSelected);
    layer->prepareFlatbed(kDevice);
    ASSERT_TRUE(waitUntil([&] { return selected.count() == 1; }));
    EXPECT_EQ(layer->optionForTesting(kDevice, QStringLiteral("source")), QVariant(QStringLiteral("Flatbed")));
}

TEST_F(SaneDeviceLayerTest, ACancelledScanSendsNothingMoreAndTheNextOneRuns)
{
    ASSERT_NO_FATAL_FAILURE(openPrepared({ { QStringLiteral("resolution"), 150 } }));
    Capture first(*layer);
    // Qt calls slots in the order they were connected, so the Capture has counted the band before
    // this one cancels.
    QObject::connect(layer.get(), &ScannerDeviceLayer::bandReceived, &first.context, [this](const QString& device) {
        layer->cancelScan(device);
    });
    // Not through run(), which would wait for a completion that a cancelled scan does not send.
    layer->scan(kDevice);
    ASSERT_TRUE(waitUntil([&] { return first.bands > 0; }));
    const int bandsAtCancel = first.bands;
    (void)layer->optionForTesting(kDevice, QStringLiteral("mode"));
    // Delivers whatever the SANE thread had queued before it saw the cancel; a late band or
    // completion would show in the checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(first.bands, bandsAtCancel);
    EXPECT_TRUE(first.completions.isEmpty());

    // Removes the cancelling slot along with the first Capture's own; left connected, it would
    // cancel the second scan at its first band.
    QObject::disconnect(layer.get(), nullptr, &first.context, nullptr);
    Capture second(*layer);
    second.run();
    EXPECT_EQ(second.completions, QStringList { QString() });
    EXPECT_TRUE(second.raster.finishRaster().has_value());

    // Without a session every request is answered, with a device error.
    QSignalSpy errors(layer.get(), &ScannerDeviceLayer::deviceError);
    layer->closeSession(kDevice);
    EXPECT_FALSE(layer->hasOpenSession(kDevice));
    layer->prepareFlatbed(kDevice);
    ASSERT_TRUE(waitUntil([&] { return errors.count() == 1; }));
    EXPECT_EQ(errors.at(0).at(1).toString(), QStringLiteral("Invalid argument"));
}

} // namespace
} // namespace host
