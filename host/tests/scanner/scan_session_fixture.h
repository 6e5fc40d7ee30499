#pragma once

#include "scanner/desktop_document_scan_operation.h"
#include "scanner/fake_scanner_device_layer.h"
#include "scanner/scan_sheet.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace host::testing {

// One scan session on a window of its own, driven through the sheet's real widgets. The answer
// and the number of onFinish calls are kept.
class ScanSessionFixture : public ::testing::Test {
protected:
    ScanSessionFixture()
    {
        window.setObjectName(QStringLiteral("mainWindow"));
        window.resize(1000, 760);
    }

    void SetUp() override
    {
        parentWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parentWindow));
    }

    // Starts a session over `layer` in `language`.
    void start(std::unique_ptr<ScannerDeviceLayer> layer, ScanSessionSettings settings = {}, const QString& language = QStringLiteral("en"))
    {
        copy = ScannerSheetCopy(language);
        operation = std::make_unique<DesktopDocumentScanOperation>(
            copy, std::move(layer), [this](ScanOutcome answer) { outcome = std::move(answer); }, [this] { ++finishes; }, settings);
        operation->begin(parentWindow);
    }
    // Starts a session over a fake layer listing `devices`; the fake stays reachable as `fake`.
    FakeScannerDeviceLayer& startFake(QList<ScannerDevice> devices, ScanSessionSettings settings = {},
        const QString& language = QStringLiteral("en"))
    {
        auto layer = std::make_unique<FakeScannerDeviceLayer>(std::move(devices));
        fake = layer.get();
        start(std::move(layer), settings, language);
        return *fake;
    }

    template <typename T = QWidget> T* widget(const char* name) const
    {
        EXPECT_NE(operation->sheet(), nullptr) << "the sheet is closed";
        return operation->sheet() != nullptr ? operation->sheet()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    [[nodiscard]] QString status() const { return widget<QLabel>("statusLabel")->text(); }
    [[nodiscard]] bool enabled(const char* name) const { return widget(name)->isEnabled(); }
    [[nodiscard]] bool shown(const char* name) const { return widget(name)->isVisible(); }
    [[nodiscard]] QString text(const char* key, const QHash<QString, QString>& replacements = {}) const
    {
        return copy.text(QString::fromLatin1(key), replacements);
    }

    static bool waitFor(const std::function<bool()>& condition, int milliseconds = 20'000)
    {
        return QTest::qWaitFor(condition, milliseconds);
    }
    bool waitForStatus(const QString& expected, int milliseconds = 20'000)
    {
        return waitFor([&] { return operation->sheet() != nullptr && status() == expected; }, milliseconds);
    }
    void click(const char* name) { QTest::mouseClick(widget<QPushButton>(name), Qt::LeftButton); }
    // Scans one page with the scan button and waits until the capture has ended.
    void scanOnePage()
    {
        ASSERT_TRUE(waitFor([this] { return enabled("scanButton"); })) << status().toStdString();
        click("scanButton");
        ASSERT_TRUE(waitFor([this] { return !operation->isScanning(); }));
    }

    QWidget window;
    // The window the sheet opens on; a fixture of its own may point it elsewhere.
    QWidget* parentWindow = &window;
    ScannerSheetCopy copy;
    FakeScannerDeviceLayer* fake = nullptr;
    std::unique_ptr<DesktopDocumentScanOperation> operation;
    std::optional<ScanOutcome> outcome;
    int finishes = 0;
};

inline const ScannerDevice kFirst { QStringLiteral("fake:0"), QStringLiteral("Acme"), QStringLiteral("Flatbed One") };
inline const ScannerDevice kSecond { QStringLiteral("fake:1"), QStringLiteral("Acme"), QStringLiteral("Flatbed Two") };

} // namespace host::testing
