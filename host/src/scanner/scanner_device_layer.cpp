/*
 * Tracks which devices have an open session and a ready flatbed by listening to the layer's own
 * signals. These connections are made in the constructor, before a listener can add its own, so
 * the state is already updated when that listener's slot runs.
 */
#include "scanner/scanner_device_layer.h"

namespace host {

QString ScannerDevice::displayName() const
{
    if (vendor.isEmpty() || model.isEmpty()) {
        return vendor.isEmpty() ? model : vendor;
    }
    return vendor + u' ' + model;
}

ScannerDeviceLayer::ScannerDeviceLayer(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<host::ScannerDevice>();
    qRegisterMetaType<host::ScanBandPtr>();
    connect(this, &ScannerDeviceLayer::sessionOpened, this, [this](const QString& device) { openSessions_.insert(device); });
    connect(this, &ScannerDeviceLayer::sessionFailed, this, [this](const QString& device) { forget(device); });
    connect(this, &ScannerDeviceLayer::sessionClosed, this, [this](const QString& device) { forget(device); });
    connect(this, &ScannerDeviceLayer::flatbedSelected, this, [this](const QString& device) {
        // A selection that arrives after closeSession is ignored.
        if (openSessions_.contains(device)) {
            readyFlatbeds_.insert(device);
        }
    });
}

void ScannerDeviceLayer::prepareFlatbed(const QString& device)
{
    // Readiness is dropped before the request, so an earlier selection cannot count for the new
    // one.
    readyFlatbeds_.remove(device);
    doPrepareFlatbed(device);
}

void ScannerDeviceLayer::closeSession(const QString& device)
{
    forget(device);
    doCloseSession(device);
}

void ScannerDeviceLayer::forget(const QString& device)
{
    openSessions_.remove(device);
    readyFlatbeds_.remove(device);
}

} // namespace host
