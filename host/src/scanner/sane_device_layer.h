#pragma once

#include "scanner/scanner_device_layer.h"

#include <QHash>
#include <QVariant>

#include <chrono>
#include <cstdint>

namespace host {

namespace detail {
class SaneWorker;
}

// Scanners through SANE. Every libsane call of the process is made on one dedicated thread (the
// device list of a network backend can take seconds, a read blocks until the scanner sends);
// answers come back to the layer's thread. While discovery runs the device list is read again at
// each poll interval, and changes become deviceAdded and deviceRemoved. A scan is read in bands of
// whole rows, at most 1 MiB each; 1-bit grey bands are inverted to white-is-1. A read that fails
// ends the scan with sane_cancel and the status text, and nothing more is read.
class SaneDeviceLayer final : public ScannerDeviceLayer {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval { 2000 };

    explicit SaneDeviceLayer(QObject* parent = nullptr, std::chrono::milliseconds pollInterval = kPollInterval);
    ~SaneDeviceLayer() override;

    void startDiscovery() override;
    void stopDiscovery() override;

    // For tests and benches, with the device's session open: set or read an option by its SANE
    // name, waiting for the SANE thread. The status text of a refusal, empty on success; an
    // invalid value when the option does not exist.
    QString setOptionForTesting(const QString& device, const QString& option, const QVariant& value);
    [[nodiscard]] QVariant optionForTesting(const QString& device, const QString& option);
    // sane_read calls made in this process so far.
    [[nodiscard]] static std::int64_t readCallsForTesting();

protected:
    void doOpenSession(const QString& device) override;
    void doPrepareFlatbed(const QString& device) override;
    void doScan(const QString& device) override;
    void doCancelScan(const QString& device) override;
    void doCloseSession(const QString& device) override;

private:
    void onBand(const QString& device, quint64 scanId, const host::ScanBandPtr& band);
    void onScanCompleted(const QString& device, quint64 scanId, const QString& error);

    detail::SaneWorker* worker_;
    std::chrono::milliseconds pollInterval_;
    // The scan whose events are passed on, per device; events of a cancelled scan are dropped.
    QHash<QString, quint64> activeScans_;
    quint64 nextScanId_ = 1;
};

} // namespace host
