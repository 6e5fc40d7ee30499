/*
 * Drives scanners through libsane and reports to its user by signals. Calls reach the worker on
 * one dedicated thread, which `saneThread` starts and a post routine stops. A device must be
 * opened before it can be prepared, scanned or asked for options, as those look its handle up in
 * `handles_`. A scan is a single `Capture` that moves from `startFrame` through queued `readBand`
 * calls to `endFrame`, frame after frame, while `bandsInFlight_` holds reading back until
 * `bandTaken` reports bands as consumed.
 */
#include "scanner/sane_worker.h"

#include "scanner/sane_band_format.h"
#include "scanner/sane_options.h"
#include "scanner/scan_buffer.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

namespace host::detail {

std::atomic<std::int64_t> saneReadCalls { 0 };

namespace {

QThread* theThread = nullptr;
// Runs calls on the SANE thread when no worker exists.
QObject* theAnchor = nullptr;
// Touched only on the SANE thread.
std::optional<SANE_Status> initStatus;

// The first result is kept, a failure included, so later calls return it without trying
// `sane_init` again until `stopSaneThread` resets it.
SANE_Status ensureSane()
{
    if (!initStatus) {
        SANE_Int version = 0;
        initStatus = sane_init(&version, nullptr);
    }
    return *initStatus;
}

QString statusText(SANE_Status status)
{
    return QString::fromUtf8(sane_strstatus(status));
}

// Runs as the application object is destroyed. The blocking call needs the SANE thread's event
// loop still turning, so `sane_exit` has to come before `quit`, and the caller must be on another
// thread or it would wait for itself.
void stopSaneThread()
{
    QMetaObject::invokeMethod(
        theAnchor,
        [] {
            // An empty optional compares unequal, so a process that never initialised SANE skips
            // `sane_exit`.
            if (initStatus == SANE_STATUS_GOOD) {
                sane_exit();
            }
            initStatus.reset();
        },
        Qt::BlockingQueuedConnection);
    theThread->quit();
    theThread->wait();
    // Objects of a finished thread may be deleted from any thread.
    delete theAnchor;
    theAnchor = nullptr;
    delete theThread;
    theThread = nullptr;
}

} // namespace

QThread* saneThread()
{
    static std::once_flag started;
    std::call_once(started, [] {
        theThread = new QThread();
        theThread->setObjectName(QStringLiteral("sane"));
        theAnchor = new QObject();
        // Moved before the thread starts, so that calls invoked on the anchor run on the SANE
        // thread.
        theAnchor->moveToThread(theThread);
        theThread->start();
        qAddPostRoutine(stopSaneThread);
    });
    return theThread;
}

SaneWorker::~SaneWorker()
{
    closeAll();
}

// Cancels the running capture before its handle is closed, and emits no `scanCompleted` for it.
// Clearing `handles_` makes a second call harmless: `shutdown` runs this first and the destructor
// runs it again.
void SaneWorker::closeAll()
{
    if (capture_) {
        sane_cancel(capture_->handle);
        endCapture();
    }
    for (const SANE_Handle handle : std::as_const(handles_)) {
        sane_close(handle);
    }
    handles_.clear();
}

// May be called again to restart polling. `listed_` is kept, so devices already announced are not
// announced a second time, but `devicesEnumerated` is emitted once more. The first poll runs at
// once instead of after one interval.
void SaneWorker::startDiscovery(int pollMilliseconds)
{
    if (pollTimer_ == nullptr) {
        pollTimer_ = new QTimer(this);
        connect(pollTimer_, &QTimer::timeout, this, &SaneWorker::poll);
    }
    enumerated_ = false;
    pollTimer_->start(pollMilliseconds);
    poll();
}

void SaneWorker::stopDiscovery()
{
    if (pollTimer_ != nullptr) {
        pollTimer_->stop();
    }
}

// Compares the new list with the last one and emits only the differences. With A and B listed
// before and B and C found now, A is removed, C is added and B stays silent. A failed listing
// leaves `listed_` as it was, so no device is reported gone.
void SaneWorker::poll()
{
    const SANE_Device** devices = nullptr;
    // Network backends may take seconds here: this is why the list is read on this thread.
    if (ensureSane() == SANE_STATUS_GOOD && sane_get_devices(&devices, SANE_FALSE) == SANE_STATUS_GOOD && devices != nullptr) {
        QList<ScannerDevice> found;
        QHash<QString, QByteArray> raw;
        for (const SANE_Device** device = devices; *device != nullptr; ++device) {
            const QString name = QString::fromUtf8((*device)->name);
            // Names are the identity of a device here, so the first entry with a name wins and
            // later ones are dropped.
            if (raw.contains(name)) {
                continue;
            }
            raw.insert(name, QByteArray((*device)->name));
            found.append({ name, QString::fromUtf8((*device)->vendor), QString::fromUtf8((*device)->model) });
        }
        const auto listedIn = [](const QList<ScannerDevice>& list, const QString& name) {
            return std::any_of(list.begin(), list.end(), [&name](const ScannerDevice& d) { return d.name == name; });
        };
        const QList<ScannerDevice> before = std::exchange(listed_, found);
        // Merged rather than replaced: a device that has left the list can still be opened by its
        // original bytes.
        rawNames_.insert(raw);
        for (const ScannerDevice& device : before) {
            if (!listedIn(found, device.name)) {
                emit deviceRemoved(device.name);
            }
        }
        for (const ScannerDevice& device : found) {
            if (!listedIn(before, device.name)) {
                emit deviceAdded(device);
            }
        }
    }
    // Emitted after the first attempt even when it failed, and after its `deviceAdded` signals, so
    // a listener waiting for the first list is released either way.
    if (!enumerated_) {
        enumerated_ = true;
        emit devicesEnumerated();
    }
}

// A missing session gives null and has already been reported through `deviceError`, so callers
// just return.
SANE_Handle SaneWorker::handleFor(const QString& device)
{
    const SANE_Handle handle = handles_.value(device, nullptr);
    if (handle == nullptr) {
        emit deviceError(device, statusText(SANE_STATUS_INVAL));
    }
    return handle;
}

// Opening a device twice confirms the existing session, without a second `sane_open`.
void SaneWorker::openSession(const QString& device)
{
    if (handles_.contains(device)) {
        emit sessionOpened(device);
        return;
    }
    SANE_Status status = ensureSane();
    SANE_Handle handle = nullptr;
    if (status == SANE_STATUS_GOOD) {
        // A device that was not listed by a poll is opened by the UTF-8 form of its name.
        status = sane_open(rawNames_.value(device, device.toUtf8()).constData(), &handle);
    }
    if (status != SANE_STATUS_GOOD || handle == nullptr) {
        // A good status without a handle is reported as invalid, since the text for a good status
        // would not describe a failure.
        emit sessionFailed(device, statusText(status == SANE_STATUS_GOOD ? SANE_STATUS_INVAL : status));
        return;
    }
    handles_.insert(device, handle);
    emit sessionOpened(device);
}

void SaneWorker::prepareFlatbed(const QString& device)
{
    const SANE_Handle handle = handleFor(device);
    if (handle == nullptr) {
        return;
    }
    const FlatbedPreparation prepared = prepareSaneFlatbed(handle);
    switch (prepared.outcome) {
    case FlatbedOutcome::selected:
        emit flatbedSelected(device);
        break;
    case FlatbedOutcome::noFlatbed:
        emit noFlatbed(device);
        break;
    case FlatbedOutcome::failed:
        emit flatbedFailed(device, statusText(prepared.status));
        break;
    }
}

// There is one capture for all devices: a new scan ends the running one, whichever device it is
// on, without `scanCompleted` for the old id.
void SaneWorker::scan(const QString& device, quint64 scanId)
{
    const SANE_Handle handle = handleFor(device);
    if (handle == nullptr) {
        return;
    }
    if (capture_) {
        sane_cancel(capture_->handle);
        endCapture();
    }
    capture_.emplace();
    capture_->device = device;
    capture_->handle = handle;
    capture_->id = scanId;
    if (startFrame()) {
        scheduleRead();
    }
}

// Parameters are read after `sane_start`, when SANE guarantees them for the frame. On failure
// `capture_` is already gone when this returns, so callers must not touch it.
bool SaneWorker::startFrame()
{
    Capture& capture = *capture_;
    SANE_Status status = sane_start(capture.handle);
    if (status == SANE_STATUS_GOOD) {
        status = sane_get_parameters(capture.handle, &capture.parameters);
    }
    // `bytes_per_line` is a divisor here and in `endFrame`, so zero must not get past this point.
    if (status == SANE_STATUS_GOOD && (capture.parameters.bytes_per_line <= 0 || capture.parameters.pixels_per_line <= 0)) {
        status = SANE_STATUS_INVAL;
    }
    if (status != SANE_STATUS_GOOD) {
        failCapture(status);
        return false;
    }
    capture.geometry = saneBandGeometry(capture.parameters);
    capture.invert = saneBandNeedsInversion(capture.parameters);
    // As many whole rows as fit in `kMaxBandBytes`: at 2550 bytes a row, 1048576 / 2550 gives 411.
    // A row longer than the limit would give 0 and is raised to one row per band.
    capture.rowsPerBand = std::max<std::int64_t>(1, kMaxBandBytes / capture.parameters.bytes_per_line);
    capture.nextRow = 0;
    capture.filled = 0;
    // Zeroes what the previous frame left in the buffer, such as a partial last row.
    dropScanBuffer(capture.band);
    capture.band = app::SecureBytes(static_cast<std::size_t>(capture.rowsPerBand * capture.parameters.bytes_per_line));
    return true;
}

// At most one read is queued at a time. One left over from a replaced capture simply serves the
// new one.
void SaneWorker::scheduleRead()
{
    if (!readScheduled_) {
        readScheduled_ = true;
        QMetaObject::invokeMethod(this, &SaneWorker::readBand, Qt::QueuedConnection);
    }
}

// Fills one band and queues the next read. The capture may have ended while this call was queued,
// hence the check.
void SaneWorker::readBand()
{
    readScheduled_ = false;
    if (!capture_ || capture_->waiting) {
        return;
    }
    // With four bands out, reading parks here without queueing another call; `bandTaken` is what
    // starts it again.
    if (bandsInFlight_ >= kMaxBandsInFlight) {
        capture_->waiting = true;
        return;
    }
    Capture& capture = *capture_;
    // One band per turn of the event loop, so a cancel, a close or a poll waits at most one band.
    while (capture.filled < capture.band.size()) {
        SANE_Int length = 0;
        ++saneReadCalls;
        const auto wanted = static_cast<SANE_Int>(std::min<std::size_t>(capture.band.size() - capture.filled, INT_MAX));
        const SANE_Status status = sane_read(capture.handle, capture.band.data() + capture.filled, wanted, &length);
        if (status == SANE_STATUS_EOF) {
            endFrame();
            return;
        }
        if (status != SANE_STATUS_GOOD) {
            // After an error a backend may hang on another read: the scan ends here. (A
            // cancelled status never follows our own cancel: nothing is read after it.)
            failCapture(status);
            return;
        }
        // Short reads are normal, so the loop goes on from `filled`. The clamp keeps a backend's
        // odd length, negative or above `wanted`, from moving `filled` outside the buffer.
        capture.filled += static_cast<std::size_t>(std::clamp(length, 0, wanted));
    }
    sendRows(capture.rowsPerBand);
    scheduleRead();
}

// Hands the first `rows` rows over as a shared band and prepares an empty buffer for the next. The
// rows must be complete in `capture.band`.
void SaneWorker::sendRows(std::int64_t rows)
{
    Capture& capture = *capture_;
    const std::int64_t bytesPerRow = capture.parameters.bytes_per_line;
    auto band = std::make_shared<ScanBand>();
    band->geometry = capture.geometry;
    band->startRow = capture.nextRow;
    band->rowCount = rows;
    band->dataSize = rows * bytesPerRow;
    capture.band.resize(static_cast<std::size_t>(rows * bytesPerRow));
    // Inverted in place before the move, because the band is read-only once shared.
    if (capture.invert) {
        for (std::size_t i = 0; i < capture.band.size(); ++i) {
            capture.band[i] = static_cast<std::uint8_t>(~capture.band[i]);
        }
    }
    band->data = std::move(capture.band);
    capture.band = app::SecureBytes(static_cast<std::size_t>(capture.rowsPerBand * bytesPerRow));
    capture.nextRow += rows;
    capture.filled = 0;
    // Counted before the signal, so that a receiver answering at once with `bandTaken` finds the
    // band included.
    ++bandsInFlight_;
    emit bandReceived(capture.device, capture.id, band);
}

// Sends the remaining whole rows: 5200 bytes at 2550 a row make 2 rows. Then it either starts the
// next frame, whose rows count from 0 again, or completes the scan.
void SaneWorker::endFrame()
{
    Capture& capture = *capture_;
    // A row cut short at the end of the data is not sent: the page then lacks it.
    const auto rows = static_cast<std::int64_t>(capture.filled) / capture.parameters.bytes_per_line;
    if (rows > 0) {
        sendRows(rows);
    }
    if (!capture.parameters.last_frame) {
        if (startFrame()) {
            scheduleRead();
        }
        return;
    }
    // A complete scan is ended with sane_cancel as well.
    sane_cancel(capture.handle);
    // Copied because `endCapture` destroys the capture. The signal comes last, when the worker is
    // ready for another scan, and an empty error means success.
    const QString device = capture.device;
    const quint64 id = capture.id;
    endCapture();
    emit scanCompleted(device, id, QString());
}

void SaneWorker::failCapture(SANE_Status status)
{
    sane_cancel(capture_->handle);
    const QString device = capture_->device;
    const quint64 id = capture_->id;
    endCapture();
    emit scanCompleted(device, id, statusText(status));
}

void SaneWorker::endCapture()
{
    dropScanBuffer(capture_->band);
    capture_.reset();
}

// Ends the scan without `scanCompleted`. Bands already sent still count in `bandsInFlight_` until
// they are taken.
void SaneWorker::cancelScan(const QString& device)
{
    if (capture_ && capture_->device == device) {
        sane_cancel(capture_->handle);
        endCapture();
    }
}

// The scan must end before its handle is closed. An unknown device yields a null handle and
// nothing is closed.
void SaneWorker::closeSession(const QString& device)
{
    cancelScan(device);
    if (const SANE_Handle handle = handles_.take(device)) {
        sane_close(handle);
    }
}

// Expected once for each `bandReceived`, also for bands of a scan that has ended, because the
// count spans captures.
void SaneWorker::bandTaken()
{
    --bandsInFlight_;
    if (capture_ && capture_->waiting && bandsInFlight_ < kMaxBandsInFlight) {
        capture_->waiting = false;
        scheduleRead();
    }
}

void SaneWorker::shutdown()
{
    stopDiscovery();
    // Closed now rather than when the deferred deletion comes: a session that follows at once may
    // open the same device, which SANE refuses while it is open.
    closeAll();
    deleteLater();
}

// Returns an empty string on success and an error text otherwise. The option's own type, not that
// of `value`, decides the conversion; types without a case keep the invalid status.
QString SaneWorker::setOption(const QString& device, const QString& name, const QVariant& value)
{
    const SANE_Handle handle = handles_.value(device, nullptr);
    const std::optional<SaneOptions::Option> found = handle ? SaneOptions(handle).find(name.toUtf8().constData()) : std::nullopt;
    if (!found) {
        return statusText(SANE_STATUS_INVAL);
    }
    const SaneOptions options(handle);
    SANE_Status status = SANE_STATUS_INVAL;
    switch (found->descriptor->type) {
    case SANE_TYPE_BOOL:
        status = options.setWord(*found, value.toBool() ? SANE_TRUE : SANE_FALSE);
        break;
    case SANE_TYPE_INT:
        status = options.setWord(*found, value.toInt());
        break;
    case SANE_TYPE_FIXED:
        // SANE's fixed-point words have 16 fraction bits, so 1.5 is stored as 98304.
        status = options.setWord(*found, SANE_FIX(value.toDouble()));
        break;
    case SANE_TYPE_STRING:
        status = options.setString(*found, value.toString().toUtf8());
        break;
    default:
        break;
    }
    return status == SANE_STATUS_GOOD ? QString() : statusText(status);
}

// An invalid `QVariant` stands for a missing session, an unknown option or a value that could not
// be read.
QVariant SaneWorker::option(const QString& device, const QString& name)
{
    const SANE_Handle handle = handles_.value(device, nullptr);
    const std::optional<SaneOptions::Option> found = handle ? SaneOptions(handle).find(name.toUtf8().constData()) : std::nullopt;
    if (!found) {
        return {};
    }
    const SaneOptions options(handle);
    if (found->descriptor->type == SANE_TYPE_STRING) {
        const std::optional<QByteArray> text = options.string(*found);
        return text ? QVariant(QString::fromUtf8(*text)) : QVariant();
    }
    const std::optional<SANE_Word> word = options.word(*found);
    if (!word) {
        return {};
    }
    switch (found->descriptor->type) {
    case SANE_TYPE_BOOL:
        return QVariant(*word != SANE_FALSE);
    case SANE_TYPE_FIXED:
        return QVariant(SANE_UNFIX(*word));
    default:
        return QVariant(static_cast<int>(*word));
    }
}

} // namespace host::detail
