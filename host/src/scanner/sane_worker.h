#pragma once

// The SANE side of SaneDeviceLayer: lives on the one thread that makes every libsane call.

#include "scanner/scan_band.h"
#include "scanner/scanner_device_layer.h"

#include "palvex_pdf/core/secure_bytes.h"

#include <sane/sane.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <optional>

class QThread;
class QTimer;

namespace host::detail {

// The process's SANE thread, started on first use; libsane is initialised on it once, and left
// (sane_exit) when the application object goes away.
QThread* saneThread();

// sane_read calls made in this process.
extern std::atomic<std::int64_t> saneReadCalls;

class SaneWorker : public QObject {
    Q_OBJECT

public:
    // Bands the worker sends before the layer has taken them; reading waits beyond that, so a
    // fast scanner never fills memory faster than the session takes the rows.
    static constexpr int kMaxBandsInFlight = 4;
    static constexpr std::int64_t kMaxBandBytes = 1 << 20;

    SaneWorker() = default;
    ~SaneWorker() override;

    void startDiscovery(int pollMilliseconds);
    void stopDiscovery();
    void openSession(const QString& device);
    void prepareFlatbed(const QString& device);
    void scan(const QString& device, quint64 scanId);
    void cancelScan(const QString& device);
    void closeSession(const QString& device);
    void bandTaken();
    // Stops looking for devices, ends the scan, closes every session and deletes the worker.
    void shutdown();

    QString setOption(const QString& device, const QString& name, const QVariant& value);
    QVariant option(const QString& device, const QString& name);

signals:
    void deviceAdded(const host::ScannerDevice& device);
    void deviceRemoved(const QString& device);
    void devicesEnumerated();
    void sessionOpened(const QString& device);
    void sessionFailed(const QString& device, const QString& error);
    void flatbedSelected(const QString& device);
    void noFlatbed(const QString& device);
    void flatbedFailed(const QString& device, const QString& error);
    void bandReceived(const QString& device, quint64 scanId, const host::ScanBandPtr& band);
    void scanCompleted(const QString& device, quint64 scanId, const QString& error);
    void deviceError(const QString& device, const QString& error);

private:
    struct Capture {
        QString device;
        SANE_Handle handle = nullptr;
        quint64 id = 0;
        SANE_Parameters parameters {};
        RasterInfo geometry;
        bool invert = false;
        std::int64_t rowsPerBand = 1;
        std::int64_t nextRow = 0;
        app::SecureBytes band;
        std::size_t filled = 0;
        bool waiting = false;
    };

    void poll();
    void closeAll();
    [[nodiscard]] SANE_Handle handleFor(const QString& device);
    // Starts the next frame of the capture; false when the capture ended with an error.
    bool startFrame();
    void readBand();
    void scheduleRead();
    void sendRows(std::int64_t rows);
    void endFrame();
    void failCapture(SANE_Status status);
    void endCapture();

    QTimer* pollTimer_ = nullptr;
    bool enumerated_ = false;
    QList<ScannerDevice> listed_;
    // SANE's own bytes for each listed name, which need not be valid UTF-8.
    QHash<QString, QByteArray> rawNames_;
    QHash<QString, SANE_Handle> handles_;
    std::optional<Capture> capture_;
    int bandsInFlight_ = 0;
    bool readScheduled_ = false;
};

} // namespace host::detail
