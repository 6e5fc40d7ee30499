#pragma once

#include "scanner/scan_band.h"

#include <QObject>
#include <QSet>
#include <QString>

namespace host {

// A scanner as the device layer reports it. `name` identifies it (for SANE its device name); a
// person sees vendor and model.
struct ScannerDevice {
    QString name;
    QString vendor;
    QString model;

    // "vendor model", either alone when the other is empty, or empty when both are.
    [[nodiscard]] QString displayName() const;
    friend bool operator==(const ScannerDevice&, const ScannerDevice&) = default;
};

// The scanners a scan session can reach and what it can ask of one. Every operation returns at
// once; its answer arrives later as a signal on the thread that owns the layer (the GUI thread),
// always for the device the operation named. A session can rely on:
// - discovery: deviceAdded and deviceRemoved as the list changes, devicesEnumerated after each
//   first complete look that follows startDiscovery;
// - openSession: sessionOpened or sessionFailed;
// - prepareFlatbed (select the flatbed and apply the scan parameters): flatbedSelected, noFlatbed
//   (every source is a document feeder) or flatbedFailed;
// - scan: bandReceived for each band, then scanCompleted exactly once, its error empty on success;
// - cancelScan and closeSession: nothing further arrives for the cancelled scan;
// - sessionClosed and deviceError: the device's own trouble, at any time.
// An operation on a device without an open session is answered with deviceError.
class ScannerDeviceLayer : public QObject {
    Q_OBJECT

public:
    explicit ScannerDeviceLayer(QObject* parent = nullptr);

    virtual void startDiscovery() = 0;
    virtual void stopDiscovery() = 0;

    void openSession(const QString& device) { doOpenSession(device); }
    void prepareFlatbed(const QString& device);
    void scan(const QString& device) { doScan(device); }
    void cancelScan(const QString& device) { doCancelScan(device); }
    void closeSession(const QString& device);

    // What the answers delivered so far say: a session is open from sessionOpened until
    // closeSession, sessionClosed or sessionFailed; the flatbed is ready from flatbedSelected until
    // the session ends or is prepared again.
    [[nodiscard]] bool hasOpenSession(const QString& device) const { return openSessions_.contains(device); }
    [[nodiscard]] bool isFlatbedReady(const QString& device) const { return readyFlatbeds_.contains(device); }

signals:
    void deviceAdded(const host::ScannerDevice& device);
    void deviceRemoved(const QString& device);
    void devicesEnumerated();
    void sessionOpened(const QString& device);
    void sessionFailed(const QString& device, const QString& error);
    void sessionClosed(const QString& device, const QString& error);
    void flatbedSelected(const QString& device);
    void noFlatbed(const QString& device);
    void flatbedFailed(const QString& device, const QString& error);
    void bandReceived(const QString& device, const host::ScanBandPtr& band);
    void scanCompleted(const QString& device, const QString& error);
    void deviceError(const QString& device, const QString& error);

protected:
    virtual void doOpenSession(const QString& device) = 0;
    virtual void doPrepareFlatbed(const QString& device) = 0;
    virtual void doScan(const QString& device) = 0;
    virtual void doCancelScan(const QString& device) = 0;
    virtual void doCloseSession(const QString& device) = 0;

private:
    void forget(const QString& device);

    QSet<QString> openSessions_;
    QSet<QString> readyFlatbeds_;
};

} // namespace host

Q_DECLARE_METATYPE(host::ScannerDevice)
