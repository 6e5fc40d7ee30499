// The home's scan through the host's real scanner channel and SANE's test backend, as a new user
// meets it: the sheet opens over the home in the interface's language, a scanned page saved to the
// library becomes one document that opens in the reader, and a scan cancelled at the scanner
// leaves the home as it was, with no dialog and no document.
#include "scanner/desktop_document_scanner_channel.h"
#include "scanner/sane_device_layer.h"
#include "scanner/sane_test_backend.h"
#include "scanner/scanner_sheet_copy.h"
#include "ui/home/library_home_fixture.h"

#include "palvex_pdf/platform/desktop_document_scanner.h"

#include <channels/method_channel.h>

#include <QLabel>
#include <QPdfDocument>
#include <QPushButton>

namespace host {
namespace {

class HomeScanSaneTest : public app::testing::LibraryHomeFixture {
protected:
    void SetUp() override
    {
        if (testing::useSaneTestBackend().isEmpty()) {
            GTEST_SKIP() << "SANE's test backend is needed (Debian package libsane1)";
        }
        show(QSize(1280, 800));
        service_ = std::make_shared<DesktopDocumentScannerChannel>(window.get(), [this] {
            auto layer = std::make_unique<SaneDeviceLayer>();
            layer_ = layer.get();
            return layer;
        });
        channel_.setMethodCallHandler(DesktopDocumentScannerChannel::handlerFor(service_));
    }
    void TearDown() override
    {
        close();
        service_.reset();
    }

    [[nodiscard]] QWidget* sheet() const { return service_->activeScan() != nullptr ? service_->activeScan()->sheet() : nullptr; }
    [[nodiscard]] QPushButton* sheetButton(const char* name) const
    {
        return sheet() != nullptr ? sheet()->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    }
    [[nodiscard]] std::string sheetStatus() const
    {
        const auto* label = sheet() != nullptr ? sheet()->findChild<QLabel*>(QStringLiteral("statusLabel")) : nullptr;
        return label != nullptr ? label->text().toStdString() : std::string("no sheet");
    }
    // Opens the sheet from the home and waits until the first scanner is ready, read at a low
    // resolution so that the page stays small.
    void openReadySheet()
    {
        click(QStringLiteral("home-quick-scan"));
        HOME_WAIT_FOR(sheetButton("scanButton") != nullptr && sheetButton("scanButton")->isEnabled());
        for (const auto& [name, value] : QList<std::pair<QString, QVariant>>{{QStringLiteral("read-return-value"), QStringLiteral("Default")},
                                                                            {QStringLiteral("read-delay"), false},
                                                                            {QStringLiteral("resolution"), 75}}) {
            ASSERT_EQ(layer_->setOptionForTesting(QStringLiteral("test:0"), name, value), QString()) << name.toStdString();
        }
    }
    template <typename T = QAbstractButton> T* inDialog(const QString& name) const
    {
        return topDialog() != nullptr ? topDialog()->findChild<T*>(name) : nullptr;
    }

    channels::MethodChannel channel_{messenger.host(), DesktopDocumentScannerChannel::channelName};
    std::shared_ptr<DesktopDocumentScannerChannel> service_;
    SaneDeviceLayer* layer_ = nullptr;
};

TEST_F(HomeScanSaneTest, AScannedPageSavedToTheLibraryOpensAndAScanCancelledAtTheScannerLeavesNothing)
{
    ASSERT_NO_FATAL_FAILURE(openReadySheet());
    EXPECT_EQ(sheetButton("cancelButton")->text(), ScannerSheetCopy(QStringLiteral("es")).text(QStringLiteral("cancel")))
        << "the sheet speaks the interface's language";
    QTest::mouseClick(sheetButton("scanButton"), Qt::LeftButton);
    HOME_WAIT_FOR(service_->activeScan() != nullptr && service_->activeScan()->pageCount() == 1 && !service_->activeScan()->isScanning());
    ASSERT_TRUE(sheetButton("saveButton")->isEnabled()) << sheetStatus();
    QTest::mouseClick(sheetButton("saveButton"), Qt::LeftButton);

    HOME_WAIT_FOR(inDialog(QStringLiteral("home-scan-save-library")) != nullptr);
    EXPECT_EQ(sheet(), nullptr) << "the sheet closed with its answer";
    inDialog(QStringLiteral("home-scan-save-library"))->click();
    HOME_WAIT_FOR(inDialog(QStringLiteral("folder-picker-root")) != nullptr);
    inDialog(QStringLiteral("folder-picker-root"))->click();
    HOME_WAIT_FOR(reader() != nullptr && !home->isBusy());
    ASSERT_EQ(repository.documents().size(), 1);
    const app::LibraryDocument stored = repository.documents().first();
    EXPECT_TRUE(stored.name().startsWith(QStringLiteral("Escaneo "))) << stored.name().toStdString();
    EXPECT_EQ(tabIds(*reader()), QStringList{stored.id()});
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(repository.documentPath(stored)), QPdfDocument::Error::None);
    EXPECT_EQ(pdf.pageCount(), 1);
    pdf.close();
    navigator->pop();
    HOME_WAIT_FOR(navigator->currentPage() == home);

    // Cancelled at the scanner: back on the home, nothing asked, nothing added.
    ASSERT_NO_FATAL_FAILURE(openReadySheet());
    QTest::mouseClick(sheetButton("cancelButton"), Qt::LeftButton);
    HOME_WAIT_FOR(sheet() == nullptr && !home->isBusy());
    EXPECT_EQ(topDialog(), nullptr);
    EXPECT_EQ(repository.documents().size(), 1);
    EXPECT_EQ(navigator->currentPage(), home);
    flushMessages();
    EXPECT_EQ(shownMessages, QStringList());
}

} // namespace
} // namespace host
