#pragma once

#include "scanner/scan_raster.h"
#include "scanner/scanner_device_layer.h"

#include <QStringList>
#include <QTimer>

#include <map>

namespace host::testing {

// A device layer for what SANE's test backend cannot show: scanners that offer only a feeder,
// that never answer, that close or vanish. It answers as the real layer does, later on the event
// loop, and by default every device opens, has a flatbed and scans an 8-bit grey page of noise
// (which JPEG cannot shrink much) in one band. What it was asked is logged in `calls`.
class FakeScannerDeviceLayer : public ScannerDeviceLayer {
public:
    enum class Flatbed { selected, feederOnly, failed, silent };
    struct Behaviour {
        // Empty: the session opens; otherwise it fails with this error.
        QString openError;
        bool answersOpen = true;
        Flatbed flatbed = Flatbed::selected;
        // Scans run by themselves; otherwise the test ends them with sendPage or completeScan.
        bool scansByThemselves = true;
        int pageWidth = 120;
        int pageHeight = 120;
    };

    explicit FakeScannerDeviceLayer(QList<ScannerDevice> devices = {}) : listed_(std::move(devices)) {}

    std::map<QString, Behaviour> behaviour;
    QStringList calls;

    void startDiscovery() override
    {
        calls << QStringLiteral("startDiscovery");
        later([this] {
            for (const ScannerDevice& device : std::as_const(listed_)) {
                emit deviceAdded(device);
            }
            emit devicesEnumerated();
        });
    }
    void stopDiscovery() override { calls << QStringLiteral("stopDiscovery"); }

    void add(const ScannerDevice& device)
    {
        listed_.append(device);
        emit deviceAdded(device);
    }
    void remove(const QString& name)
    {
        listed_.removeIf([&name](const ScannerDevice& d) { return d.name == name; });
        emit deviceRemoved(name);
    }

    // The page of the running scan in one band, then its end.
    void sendPage(const QString& device)
    {
        const Behaviour& how = behaviour[device];
        emit bandReceived(device, noisePage(how.pageWidth, how.pageHeight));
        emit scanCompleted(device, QString());
    }
    void completeScan(const QString& device, const QString& error) { emit scanCompleted(device, error); }

    // The band of a grey page of noise, the same every time for the same size.
    static ScanBandPtr noisePage(int width, int height)
    {
        auto band = std::make_shared<ScanBand>();
        band->geometry = RasterInfo { width, height, width, 8, 8, 1, kPixelDataTypeGray, false };
        band->rowCount = height;
        band->dataSize = static_cast<std::int64_t>(width) * height;
        band->data.emplace(static_cast<std::size_t>(band->dataSize));
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < band->data->size(); ++i) {
            state = state * 1664525u + 1013904223u;
            (*band->data)[i] = static_cast<std::uint8_t>(state >> 24);
        }
        return band;
    }

protected:
    void doOpenSession(const QString& device) override
    {
        calls << QStringLiteral("open ") + device;
        const Behaviour how = behaviour[device];
        if (!how.answersOpen) {
            return;
        }
        later([this, device, how] {
            if (how.openError.isEmpty()) {
                emit sessionOpened(device);
            } else {
                emit sessionFailed(device, how.openError);
            }
        });
    }
    void doPrepareFlatbed(const QString& device) override
    {
        calls << QStringLiteral("prepare ") + device;
        const Flatbed flatbed = behaviour[device].flatbed;
        later([this, device, flatbed] {
            switch (flatbed) {
            case Flatbed::selected:
                emit flatbedSelected(device);
                break;
            case Flatbed::feederOnly:
                emit noFlatbed(device);
                break;
            case Flatbed::failed:
                emit flatbedFailed(device, QStringLiteral("Device busy"));
                break;
            case Flatbed::silent:
                break;
            }
        });
    }
    void doScan(const QString& device) override
    {
        calls << QStringLiteral("scan ") + device;
        if (behaviour[device].scansByThemselves) {
            later([this, device] { sendPage(device); });
        }
    }
    void doCancelScan(const QString& device) override { calls << QStringLiteral("cancel ") + device; }
    void doCloseSession(const QString& device) override { calls << QStringLiteral("close ") + device; }

private:
    template <typename F> void later(F work) { QTimer::singleShot(0, this, std::move(work)); }

    QList<ScannerDevice> listed_;
};

// The length of the JPEG page a session holds for the fake's noise page of this size.
inline std::size_t noisePageBytes(int width = 120, int height = 120)
{
    ScanRaster raster { ScannerSheetCopy() };
    if (raster.acceptBand(*FakeScannerDeviceLayer::noisePage(width, height))) {
        return 0;
    }
    return raster.finishRaster().value_or(app::SecureBytes()).size();
}

} // namespace host::testing
