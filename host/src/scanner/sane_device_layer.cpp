/*
 * Passes each request to a worker on the SANE thread as a queued call, and relays the worker's
 * signals to the layer's own listeners. Most signals go straight through, but bands and
 * completions carry a scan id that is compared with activeScans_ first. doScan hands out the id,
 * cancelling or closing removes it, and completion removes it too, so late events of an ended scan
 * stop here.
 */
#include "scanner/sane_device_layer.h"

#include "scanner/sane_worker.h"

#include <QThread>

namespace host {

SaneDeviceLayer::SaneDeviceLayer(QObject* parent, std::chrono::milliseconds pollInterval)
    : ScannerDeviceLayer(parent), worker_(new detail::SaneWorker()), pollInterval_(pollInterval)
{
    worker_->moveToThread(detail::saneThread());
    using Worker = detail::SaneWorker;
    // The worker lives on another thread, so these signals are queued and received on the layer's
    // thread. activeScans_ is touched only there and needs no lock.
    connect(worker_, &Worker::deviceAdded, this, &ScannerDeviceLayer::deviceAdded);
    connect(worker_, &Worker::deviceRemoved, this, &ScannerDeviceLayer::deviceRemoved);
    connect(worker_, &Worker::devicesEnumerated, this, &ScannerDeviceLayer::devicesEnumerated);
    connect(worker_, &Worker::sessionOpened, this, &ScannerDeviceLayer::sessionOpened);
    connect(worker_, &Worker::sessionFailed, this, &ScannerDeviceLayer::sessionFailed);
    connect(worker_, &Worker::flatbedSelected, this, &ScannerDeviceLayer::flatbedSelected);
    connect(worker_, &Worker::noFlatbed, this, &ScannerDeviceLayer::noFlatbed);
    connect(worker_, &Worker::flatbedFailed, this, &ScannerDeviceLayer::flatbedFailed);
    connect(worker_, &Worker::deviceError, this, &ScannerDeviceLayer::deviceError);
    connect(worker_, &Worker::bandReceived, this, &SaneDeviceLayer::onBand);
    connect(worker_, &Worker::scanCompleted, this, &SaneDeviceLayer::onScanCompleted);
}

SaneDeviceLayer::~SaneDeviceLayer()
{
    // The worker closes its sessions and goes on its own thread; nothing it still sends reaches
    // this object, whose connections end with it.
    detail::SaneWorker* worker = worker_;
    // Posted without waiting, so the destructor is not held up by a blocking read. Calls queued to
    // the worker earlier run before it.
    QMetaObject::invokeMethod(worker, [worker] { worker->shutdown(); });
}

void SaneDeviceLayer::startDiscovery()
{
    // The lambda captures the worker and not the layer, which may be gone when the queued call
    // runs. The other requests do the same.
    detail::SaneWorker* worker = worker_;
    const auto interval = static_cast<int>(pollInterval_.count());
    QMetaObject::invokeMethod(worker, [worker, interval] { worker->startDiscovery(interval); });
}

void SaneDeviceLayer::stopDiscovery()
{
    detail::SaneWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker] { worker->stopDiscovery(); });
}

void SaneDeviceLayer::doOpenSession(const QString& device)
{
    detail::SaneWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, device] { worker->openSession(device); });
}

void SaneDeviceLayer::doPrepareFlatbed(const QString& device)
{
    detail::SaneWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, device] { worker->prepareFlatbed(device); });
}

void SaneDeviceLayer::doScan(const QString& device)
{
    const quint64 id = nextScanId_++;
    activeScans_.insert(device, id);
    detail::SaneWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, device, id] { worker->scan(device, id); });
}

void SaneDeviceLayer::doCancelScan(const QString& device)
{
    // Removed here and not on the worker's thread, so bands already on their way to this thread
    // are dropped from now on.
    activeScans_.remove(device);
    detail::SaneWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, device] { worker->cancelScan(device); });
}

void SaneDeviceLayer::doCloseSession(const QString& device)
{
    activeScans_.remove(device);
    detail::SaneWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, device] { worker->closeSession(device); });
}

void SaneDeviceLayer::onBand(const QString& device, quint64 scanId, const host::ScanBandPtr& band)
{
    detail::SaneWorker* worker = worker_;
    // Reported before the id is checked, so the worker also hears of bands that are then dropped.
    QMetaObject::invokeMethod(worker, [worker] { worker->bandTaken(); });
    // A device without an entry yields 0, which matches no scan because ids start at 1. If scan 1
    // is cancelled and scan 2 started on the same device, a late band tagged 1 fails against 2.
    if (activeScans_.value(device) == scanId) {
        emit bandReceived(device, band);
    }
}

void SaneDeviceLayer::onScanCompleted(const QString& device, quint64 scanId, const QString& error)
{
    if (activeScans_.value(device) == scanId) {
        // Removed before the signal, so a listener that starts the next scan from it keeps its new
        // entry.
        activeScans_.remove(device);
        emit scanCompleted(device, error);
    }
}

QString SaneDeviceLayer::setOptionForTesting(const QString& device, const QString& option, const QVariant& value)
{
    QString status;
    detail::SaneWorker* worker = worker_;
    // Blocking keeps the local status alive while the worker writes to it by reference. Called
    // from the SANE thread itself, this would deadlock.
    QMetaObject::invokeMethod(
        worker, [worker, &status, device, option, value] { status = worker->setOption(device, option, value); },
        Qt::BlockingQueuedConnection);
    return status;
}

QVariant SaneDeviceLayer::optionForTesting(const QString& device, const QString& option)
{
    QVariant value;
    detail::SaneWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker, [worker, &value, device, option] { value = worker->option(device, option); }, Qt::BlockingQueuedConnection);
    return value;
}

std::int64_t SaneDeviceLayer::readCallsForTesting()
{
    return detail::saneReadCalls.load();
}

} // namespace host
