// The scan sheet over SANE's test backend (two devices in a private configuration), driven through
// its real widgets: the first scanner is connected and the other can be chosen, closing the first;
// a page becomes the first of the PDF; a jammed read and a capture that takes too long keep the
// pages held; and "Use scan" answers an A4 PDF that poppler reads.
#include "scanner/sane_device_layer.h"
#include "scanner/sane_test_backend.h"
#include "scanner/scan_session_fixture.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace host {
namespace {

const QString kTest0 = QStringLiteral("test:0");
const QString kTest1 = QStringLiteral("test:1");

class ScanSessionSaneTest : public testing::ScanSessionFixture {
protected:
    void SetUp() override
    {
        if (testing::useSaneTestBackend().isEmpty()) {
            GTEST_SKIP() << "SANE's test backend is needed (Debian package libsane1)";
        }
        ScanSessionFixture::SetUp();
    }

    // A session on the test backend; `layer` stays reachable to set the backend's test options.
    void startSane(ScanSessionSettings settings = {})
    {
        auto owned = std::make_unique<SaneDeviceLayer>();
        layer = owned.get();
        start(std::move(owned), settings);
        ASSERT_TRUE(waitForStatus(text("ready"))) << status().toStdString();
    }

    // The test backend keeps its options from one session to the next: each test starts from the
    // same ones, at a resolution that keeps the pages small.
    void setOptions(const QString& device, const QList<std::pair<QString, QVariant>>& options)
    {
        const QList<std::pair<QString, QVariant>> defaults { { QStringLiteral("read-return-value"), QStringLiteral("Default") },
            { QStringLiteral("read-delay"), false }, { QStringLiteral("resolution"), 75 } };
        for (const auto& [name, value] : defaults + options) {
            ASSERT_EQ(layer->setOptionForTesting(device, name, value), QString()) << name.toStdString();
        }
    }

    SaneDeviceLayer* layer = nullptr;
};

TEST_F(ScanSessionSaneTest, TheFirstScannerIsConnectedAndChoosingTheSecondClosesIt)
{
    ASSERT_NO_FATAL_FAILURE(startSane());
    EXPECT_EQ(operation->selectedDevice(), kTest0);
    auto* menu = widget<QComboBox>("deviceMenu");
    ASSERT_TRUE(waitFor([menu] { return menu->count() == 2; }));
    EXPECT_TRUE(menu->isEnabled());
    EXPECT_EQ(menu->itemText(0), QStringLiteral("Noname frontend-tester"));
    EXPECT_TRUE(layer->hasOpenSession(kTest0));

    menu->setFocus();
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(operation->selectedDevice(), kTest1);
    EXPECT_FALSE(layer->hasOpenSession(kTest0));
    EXPECT_EQ(status(), text("connectingNamed", { { QStringLiteral("name"), QStringLiteral("Noname frontend-tester") } }));
    ASSERT_TRUE(waitForStatus(text("ready")));
    EXPECT_TRUE(layer->hasOpenSession(kTest1));
    EXPECT_TRUE(layer->isFlatbedReady(kTest1));
}

TEST_F(ScanSessionSaneTest, CapturesKeepTheirPagesThroughAJamAndATimeoutAndSaveAnA4Pdf)
{
    ASSERT_NO_FATAL_FAILURE(startSane());
    ASSERT_NO_FATAL_FAILURE(setOptions(kTest0, { { QStringLiteral("test-picture"), QStringLiteral("Color pattern") } }));
    // Read at 300 dpi in colour; the page stays small by the resolution set after preparing.
    EXPECT_EQ(layer->optionForTesting(kTest0, QStringLiteral("mode")), QVariant(QStringLiteral("Color")));

    ASSERT_NO_FATAL_FAILURE(scanOnePage());
    EXPECT_EQ(operation->pageCount(), 1);
    EXPECT_EQ(status(), text("pageScanned", { { QStringLiteral("count"), QStringLiteral("1") } }));
    EXPECT_TRUE(enabled("saveButton"));
    EXPECT_TRUE(enabled("scanButton"));

    ASSERT_NO_FATAL_FAILURE(setOptions(kTest0, { { QStringLiteral("read-return-value"), QStringLiteral("SANE_STATUS_JAMMED") } }));
    ASSERT_NO_FATAL_FAILURE(scanOnePage());
    EXPECT_EQ(status(), text("scanFailed", { { QStringLiteral("error"), QStringLiteral("Document feeder jammed") } }));
    EXPECT_EQ(operation->pageCount(), 1);
    EXPECT_TRUE(enabled("saveButton"));
    EXPECT_TRUE(enabled("scanButton"));
    EXPECT_TRUE(shown("retryButton"));

    // Each read waits a fifth of a second: the capture outlasts its time limit, shortened only now
    // so that a loaded machine never runs the earlier captures into it.
    ScanSessionSettings settings;
    settings.scanTimeout = std::chrono::milliseconds(200);
    operation->setSettingsForTesting(settings);
    ASSERT_NO_FATAL_FAILURE(setOptions(kTest0, { { QStringLiteral("read-delay"), true },
                                                   { QStringLiteral("read-delay-duration"), 200'000 } }));
    ASSERT_NO_FATAL_FAILURE(scanOnePage());
    EXPECT_EQ(status(), text("scanTimeout"));
    EXPECT_EQ(operation->pageCount(), 1);
    EXPECT_TRUE(enabled("saveButton"));
    ASSERT_NO_FATAL_FAILURE(setOptions(kTest0, {}));

    click("saveButton");
    EXPECT_FALSE(enabled("cancelButton"));
    ASSERT_TRUE(waitFor([this] { return outcome.has_value(); }));
    const auto* pdf = std::get_if<app::SecureBytes>(&outcome->value);
    ASSERT_NE(pdf, nullptr);
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    if (pdfinfo.isEmpty()) {
        GTEST_SKIP() << "pdfinfo is needed (Debian package poppler-utils)";
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("scan.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf->view().data(), static_cast<qint64>(pdf->size()));
    file.close();
    QProcess info;
    info.start(pdfinfo, { path });
    ASSERT_TRUE(info.waitForFinished(60'000));
    const QString output = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(output.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << output.toStdString();
    EXPECT_TRUE(output.contains(QRegularExpression(QStringLiteral("Page size:\\s+595.28 x 841.89 pts \\(A4\\)")))) << output.toStdString();
}

} // namespace
} // namespace host
