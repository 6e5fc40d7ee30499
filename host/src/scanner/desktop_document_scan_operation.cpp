/*
 * Runs one scan session from the search for scanners to a single answer: a PDF, an error or
 * nothing. Device signals and the sheet's controls drive it: the first scanner listed is
 * connected, its flatbed prepared, and each capture gathers bands in raster_ until a finished page
 * joins pages_. save() has those pages rendered in the background, and finish() clears up and
 * replies. The flags scanInProgress_, saving_ and finished_ decide which events still count. The
 * sheet is there only between begin() and finish(), so code that reaches it through ui() must run
 * in between.
 */
#include "scanner/desktop_document_scan_operation.h"

#include "scanner/scan_buffer.h"
#include "scanner/scan_sheet.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace host {

DesktopDocumentScanOperation::DesktopDocumentScanOperation(ScannerSheetCopy copy, std::unique_ptr<ScannerDeviceLayer> layer,
    Reply result, std::function<void()> onFinish, ScanSessionSettings settings)
    : copy_(copy)
    , layer_(std::move(layer))
    , result_(std::move(result))
    , onFinish_(std::move(onFinish))
    , settings_(settings)
    , raster_(copy)
{
    discoveryTimer_.setSingleShot(true);
    sessionTimer_.setSingleShot(true);
    scanTimer_.setSingleShot(true);
    connect(&discoveryTimer_, &QTimer::timeout, this, [this] {
        // The timer is not stopped when a scanner is listed, so the timeout has to check for one
        // itself.
        if (!finished_ && devices_.isEmpty()) {
            discoveryTimedOut_ = true;
            updateStatus();
        }
    });
    // Only tells the user: the connection attempt itself goes on.
    connect(&sessionTimer_, &QTimer::timeout, this, [this] {
        // The selection may have changed since the timer started, and an enabled scan button means
        // the connection was made after all.
        if (!finished_ && selectedDevice_ == sessionTimerDevice_ && !ui().scanButton->isEnabled()) {
            setOverride(QStringLiteral("printerTimeout"));
            updateStatus();
        }
    });
    connect(&scanTimer_, &QTimer::timeout, this, [this] {
        if (finished_ || !scanInProgress_) {
            return;
        }
        if (selectedDevice_) {
            layer_->cancelScan(*selectedDevice_);
        }
        // From here on, late bands and a late completion of this capture are ignored.
        scanInProgress_ = false;
        endCaptureWith(copy_.text(QStringLiteral("scanTimeout")));
    });

    using Layer = ScannerDeviceLayer;
    using Self = DesktopDocumentScanOperation;
    connect(layer_.get(), &Layer::deviceAdded, this, &Self::deviceAdded);
    connect(layer_.get(), &Layer::deviceRemoved, this, &Self::deviceRemoved);
    connect(layer_.get(), &Layer::devicesEnumerated, this, &Self::devicesEnumerated);
    connect(layer_.get(), &Layer::sessionOpened, this, &Self::connectionStep);
    connect(layer_.get(), &Layer::flatbedSelected, this, &Self::connectionStep);
    connect(layer_.get(), &Layer::sessionFailed, this,
        [this](const QString& device, const QString& error) { connectionFailed(device, QStringLiteral("connectFailed"), error); });
    connect(layer_.get(), &Layer::flatbedFailed, this,
        [this](const QString& device, const QString& error) { connectionFailed(device, QStringLiteral("flatbedFailed"), error); });
    connect(layer_.get(), &Layer::noFlatbed, this, &Self::noFlatbed);
    connect(layer_.get(), &Layer::bandReceived, this, &Self::bandReceived);
    connect(layer_.get(), &Layer::scanCompleted, this, &Self::scanCompleted);
    connect(layer_.get(), &Layer::deviceError, this, &Self::deviceError);
    connect(layer_.get(), &Layer::sessionClosed, this, &Self::sessionClosed);
}

DesktopDocumentScanOperation::~DesktopDocumentScanOperation()
{
    // Gone without answering (the channel went first): nothing of the pages stays behind.
    dropPages();
    // finish() clears sheet_, so this applies to a session destroyed while its sheet is still up.
    if (sheet_) {
        sheet_->hide();
        sheet_->deleteLater();
    }
}

void DesktopDocumentScanOperation::begin(QWidget* parentWindow)
{
    parentWindow_ = parentWindow;
    auto* sheet = new ScanSheet(copy_, parentWindow);
    sheet_ = sheet;
    sheet->onCancel = [this] { cancel(); };
    // Qt emits activated only for a choice made by the user, so setCurrentIndex() in
    // updateDeviceMenu() does not come back through selectDevice().
    connect(sheet->deviceMenu, &QComboBox::activated, this, &DesktopDocumentScanOperation::selectDevice);
    connect(sheet->scanButton, &QPushButton::clicked, this, &DesktopDocumentScanOperation::scan);
    connect(sheet->retryButton, &QPushButton::clicked, this, &DesktopDocumentScanOperation::retryConnection);
    connect(sheet->cancelButton, &QPushButton::clicked, this, &DesktopDocumentScanOperation::cancel);
    connect(sheet->saveButton, &QPushButton::clicked, this, &DesktopDocumentScanOperation::save);
    // The main window taking the sheet with it when it goes is the end of the session.
    connect(sheet, &QObject::destroyed, this, [this] {
        // Cleared first so that finish() does not touch a sheet that is being destroyed. After an
        // ordinary finish() the flag prevents a second one.
        sheet_ = nullptr;
        if (!finished_) {
            finish({});
        }
    });
    sheet->open();
    // The sheet must be in place before the search starts, because a reported device goes straight
    // to its controls.
    layer_->startDiscovery();
    scheduleDiscoveryTimeout();
}

// --- Discovery and the device list ----------------------------------------------------------

void DesktopDocumentScanOperation::scheduleDiscoveryTimeout()
{
    discoveryTimer_.start(settings_.discoveryTimeout);
}

void DesktopDocumentScanOperation::deviceAdded(const ScannerDevice& device)
{
    if (finished_) {
        return;
    }
    if (saving_) {
        // Additions and removals share one list, so replaying it keeps their order: a scanner
        // removed and then added again ends up listed.
        heldListChanges_.emplace_back(device);
        return;
    }
    // The name identifies a device. A second report of a listed name keeps the first entry; if the
    // selected scanner had vanished during a capture, the report also withdraws its pending
    // removal.
    const bool listed = std::any_of(devices_.begin(), devices_.end(), [&device](const ScannerDevice& d) { return d.name == device.name; });
    if (!listed) {
        devices_.append(device);
    } else if (selectedVanished_ && selectedDevice_ == device.name) {
        selectedVanished_ = false;
    }
    updateDeviceMenu();
}

void DesktopDocumentScanOperation::deviceRemoved(const QString& name)
{
    if (finished_) {
        return;
    }
    if (saving_) {
        heldListChanges_.emplace_back(name);
        return;
    }
    // A scanner may drop out of the list while it is busy capturing: the capture goes on, and the
    // device goes only when it has ended.
    if (scanInProgress_ && selectedDevice_ == name) {
        selectedVanished_ = true;
        return;
    }
    removeListedDevice(name);
}

void DesktopDocumentScanOperation::removeListedDevice(const QString& name)
{
    if (selectedDevice_ == name) {
        layer_->cancelScan(name);
        if (layer_->hasOpenSession(name)) {
            layer_->closeSession(name);
        }
        // Without a selection, updateDeviceMenu() connects to the first scanner left, and
        // connectTo() clears the message set below. With A and B listed and A lost, the session
        // moves on to B; with only A listed, the list becomes empty and "disconnected" stays on
        // the sheet.
        selectedDevice_.reset();
        ui().scanButton->setEnabled(false);
        setOverride(QStringLiteral("disconnected"));
    }
    devices_.removeIf([&name](const ScannerDevice& d) { return d.name == name; });
    updateDeviceMenu();
}

void DesktopDocumentScanOperation::forgetVanishedDevice()
{
    if (selectedVanished_ && selectedDevice_) {
        selectedVanished_ = false;
        removeListedDevice(*selectedDevice_);
    }
}

void DesktopDocumentScanOperation::devicesEnumerated()
{
    updateStatus();
}

void DesktopDocumentScanOperation::updateDeviceMenu()
{
    const std::optional<QString> remembered = selectedDevice_;
    QComboBox* menu = ui().deviceMenu;
    menu->clear();
    if (devices_.isEmpty()) {
        selectedDevice_.reset();
        ui().scanButton->setEnabled(false);
        menu->addItem(copy_.text(QStringLiteral("noScanner")));
        menu->setEnabled(false);
        updateStatus();
        return;
    }
    // The search has found something, so its timeout no longer calls for the retry button.
    discoveryTimedOut_ = false;
    for (const ScannerDevice& device : std::as_const(devices_)) {
        const QString name = device.displayName();
        menu->addItem(name.isEmpty() ? copy_.text(QStringLiteral("scanner")) : name);
    }
    const auto found = remembered
        ? std::find_if(devices_.cbegin(), devices_.cend(), [&remembered](const ScannerDevice& d) { return d.name == *remembered; })
        : devices_.cend();
    // The position can change while the device stays the same. With A and B listed and B selected,
    // losing A gives index 0, which is still B, so no new connection is made.
    const auto index = found == devices_.cend() ? 0 : static_cast<int>(found - devices_.cbegin());
    menu->setCurrentIndex(index);
    // The first scanner reported is the one chosen at first; losing it moves to the first listed.
    if (!remembered || devices_.at(index).name != *remembered) {
        connectTo(devices_.at(index));
    }
    menu->setEnabled(!saving_ && devices_.size() >= 2);
    updateStatus();
}

void DesktopDocumentScanOperation::selectDevice(int index)
{
    if (finished_ || saving_ || scanInProgress_ || index < 0 || index >= devices_.size()) {
        return;
    }
    connectTo(devices_.at(index));
}

// --- Connection -------------------------------------------------------------------------------

void DesktopDocumentScanOperation::connectTo(const ScannerDevice& device)
{
    if (finished_) {
        return;
    }
    // Moving to another scanner first ends the capture and the session of the previous one.
    // Choosing the same scanner again leaves its session open.
    if (selectedDevice_ && *selectedDevice_ != device.name) {
        layer_->cancelScan(*selectedDevice_);
        if (layer_->hasOpenSession(*selectedDevice_)) {
            layer_->closeSession(*selectedDevice_);
        }
    }
    // Set before the layer is asked, because connectionStep() and connectionFailed() drop answers
    // for a device that is not selected.
    selectedDevice_ = device.name;
    ui().scanButton->setEnabled(false);
    statusMessageOverride_.reset();
    const QString name = device.displayName();
    ui().statusLabel->setText(copy_.text(QStringLiteral("connectingNamed"),
        { { QStringLiteral("name"), name.isEmpty() ? copy_.text(QStringLiteral("scannerLower")) : name } }));
    ui().retryButton->setVisible(false);
    sessionTimerDevice_ = device.name;
    sessionTimer_.start(settings_.sessionTimeout);
    // With a session already open only the flatbed remains to be checked.
    if (layer_->hasOpenSession(device.name)) {
        prepareSelectedDevice();
    } else {
        layer_->openSession(device.name);
    }
}

void DesktopDocumentScanOperation::connectionStep(const QString& device)
{
    if (isSelected(device)) {
        prepareSelectedDevice();
    }
}

void DesktopDocumentScanOperation::connectionFailed(const QString& device, const QString& key, const QString& error)
{
    if (isSelected(device)) {
        // Otherwise the session timeout would later replace this error with its more general
        // message.
        sessionTimer_.stop();
        setOverride(key, { { QStringLiteral("error"), error } });
        updateStatus();
    }
}

void DesktopDocumentScanOperation::noFlatbed(const QString& device)
{
    // The session timer keeps running: the scan button stays off, so it will say so too.
    if (isSelected(device)) {
        setOverride(QStringLiteral("noFlatbed"));
        updateStatus();
    }
}

void DesktopDocumentScanOperation::prepareSelectedDevice()
{
    // Each call does the next step still missing. After openSession(), sessionOpened leads here
    // and the flatbed is requested; flatbedSelected then leads here again, finds it ready and
    // enables scanning.
    if (!selectedDevice_ || finished_ || saving_ || !layer_->hasOpenSession(*selectedDevice_)) {
        return;
    }
    // Selecting the flatbed and applying the scan parameters is one request to the layer; its
    // answer brings the session back here.
    if (!layer_->isFlatbedReady(*selectedDevice_)) {
        layer_->prepareFlatbed(*selectedDevice_);
        return;
    }
    sessionTimer_.stop();
    statusMessageOverride_.reset();
    // Being connected is not enough: with 25 pages held, a scanner that has just become ready
    // still cannot scan.
    ui().scanButton->setEnabled(canScanMore());
    ui().retryButton->setVisible(false);
    updateStatus();
}

void DesktopDocumentScanOperation::retryConnection()
{
    if (finished_ || saving_ || scanInProgress_) {
        return;
    }
    if (selectedDevice_) {
        const auto found = std::find_if(devices_.cbegin(), devices_.cend(), [this](const ScannerDevice& d) { return d.name == *selectedDevice_; });
        // The layer is addressed by name alone, so the name is enough to try again when the list
        // has no such entry.
        connectTo(found == devices_.cend() ? ScannerDevice { *selectedDevice_, {}, {} } : *found);
        return;
    }
    // With no scanner selected, a retry means a new search with its own full wait.
    discoveryTimedOut_ = false;
    statusMessageOverride_.reset();
    layer_->stopDiscovery();
    layer_->startDiscovery();
    scheduleDiscoveryTimeout();
    updateStatus();
}

// --- Capture ----------------------------------------------------------------------------------

bool DesktopDocumentScanOperation::selectedHasOpenSession() const
{
    return selectedDevice_ && layer_->hasOpenSession(*selectedDevice_);
}

bool DesktopDocumentScanOperation::canScanMore() const
{
    // This decides both the state of the scan button and whether scan() goes ahead. With 24 pages
    // held one more capture is allowed, with 25 none.
    return selectedHasOpenSession() && layer_->isFlatbedReady(*selectedDevice_) && !saving_ && !finished_ && !scanInProgress_
        && pages_.size() < static_cast<std::size_t>(kMaxPages);
}

bool DesktopDocumentScanOperation::fits(const ScanPageShape& shape) const
{
    // The JPEG bytes may add up to 167,772,160 (160 MiB); a sum of exactly that is still accepted.
    if (pages_.size() >= static_cast<std::size_t>(kMaxPages) || sourceByteCount_ + static_cast<std::int64_t>(shape.jpegBytes) > kMaxSourceBytes) {
        return false;
    }
    // The new page is tried on a copy of the shapes, so a refusal leaves the held ones as they
    // were.
    std::vector<ScanPageShape> all = shapes_;
    all.push_back(shape);
    return scanPdfLength(all) <= settings_.pdfByteLimit;
}

void DesktopDocumentScanOperation::scan()
{
    if (!canScanMore()) {
        return;
    }
    // The flag and the empty raster come before the request, since bands count only during a
    // capture and must not join data from an earlier one.
    scanInProgress_ = true;
    statusMessageOverride_.reset();
    ui().scanButton->setEnabled(false);
    ui().deviceMenu->setEnabled(false);
    raster_.clearRaster();
    // One wait covers the whole capture; arriving bands do not restart it.
    scanTimer_.start(settings_.scanTimeout);
    updateStatus();
    layer_->scan(*selectedDevice_);
}

void DesktopDocumentScanOperation::bandReceived(const QString& device, const ScanBandPtr& band)
{
    if (!isSelected(device) || !scanInProgress_) {
        return;
    }
    // A returned message means the band was refused, and the whole capture is given up with it.
    if (std::optional<QString> message = raster_.acceptBand(*band)) {
        layer_->cancelScan(device);
        scanInProgress_ = false;
        endCaptureWith(message);
    }
}

void DesktopDocumentScanOperation::scanCompleted(const QString& device, const QString& error)
{
    if (!isSelected(device) || !scanInProgress_) {
        return;
    }
    scanInProgress_ = false;
    std::optional<QString> message;
    // A page is taken only when the device reported no error, the raster could be finished and the
    // shape of the result can be read. The first of these to fail picks the message.
    std::optional<app::SecureBytes> page = error.isEmpty() ? raster_.finishRaster() : std::nullopt;
    const std::optional<ScanPageShape> shape = page ? scanPageShape(page->span()) : std::nullopt;
    if (!error.isEmpty()) {
        message = copy_.text(QStringLiteral("scanFailed"), { { QStringLiteral("error"), error } });
    } else if (!shape) {
        message = copy_.text(QStringLiteral("incompletePage"));
    } else if (!fits(*shape)) {
        // Refused, not fatal: the pages held so far stay and still make a PDF within the limit.
        message = copy_.text(QStringLiteral("tooLarge"));
    } else {
        // The byte count, the pages and the shapes change together, because fits() judges the next
        // page by all three.
        sourceByteCount_ += static_cast<std::int64_t>(page->size());
        pages_.push_back(std::move(*page));
        shapes_.push_back(*shape);
        ui().saveButton->setEnabled(true);
    }
    if (page && !page->empty()) {
        // A refused page is not in pages_, so dropPages() would not reach it.
        dropScanBuffer(*page);
    }
    endCaptureWith(message);
}

void DesktopDocumentScanOperation::endCaptureWith(const std::optional<QString>& message)
{
    // Successful captures end here too: without a message the override is cleared and the page
    // count can show. Callers lower scanInProgress_ first, or canScanMore() would keep the scan
    // button off.
    scanTimer_.stop();
    raster_.clearRaster();
    statusMessageOverride_ = message;
    ui().scanButton->setEnabled(canScanMore());
    ui().deviceMenu->setEnabled(devices_.size() >= 2);
    forgetVanishedDevice();
    updateStatus();
}

// --- Device trouble ---------------------------------------------------------------------------

void DesktopDocumentScanOperation::deviceError(const QString& device, const QString& error)
{
    if (!isSelected(device)) {
        return;
    }
    // The error can come while connecting or during a capture, so both waits end here. Pages
    // already held are kept.
    sessionTimer_.stop();
    scanTimer_.stop();
    scanInProgress_ = false;
    ui().scanButton->setEnabled(false);
    raster_.clearRaster();
    setOverride(QStringLiteral("scannerError"),
        { { QStringLiteral("error"), error.isEmpty() ? copy_.text(QStringLiteral("unknown")) : error } });
    forgetVanishedDevice();
    updateStatus();
}

void DesktopDocumentScanOperation::sessionClosed(const QString& device, const QString& error)
{
    if (!isSelected(device)) {
        return;
    }
    // The device stays selected, so retryConnection() connects to the same scanner again.
    ui().scanButton->setEnabled(false);
    if (error.isEmpty()) {
        setOverride(QStringLiteral("disconnectedRetry"));
    } else {
        setOverride(QStringLiteral("disconnectedError"), { { QStringLiteral("error"), error } });
    }
    updateStatus();
}

// --- Status -----------------------------------------------------------------------------------

void DesktopDocumentScanOperation::setOverride(const QString& key, const QHash<QString, QString>& replacements)
{
    statusMessageOverride_ = copy_.text(key, replacements);
}

void DesktopDocumentScanOperation::setStatusText(const QString& key)
{
    ui().statusLabel->setText(copy_.text(key));
}

void DesktopDocumentScanOperation::updateStatus()
{
    if (finished_ || saving_) {
        return;
    }
    ui().retryButton->setVisible((statusMessageOverride_ || discoveryTimedOut_) && !scanInProgress_);
    // A problem outranks the other states. With two pages held and an override set, the label
    // shows the override, and the count returns once that is cleared.
    if (statusMessageOverride_) {
        ui().statusLabel->setText(*statusMessageOverride_);
    } else if (scanInProgress_) {
        setStatusText(QStringLiteral("scanning"));
    } else if (!pages_.empty()) {
        ui().statusLabel->setText(copy_.text(pages_.size() == 1 ? QStringLiteral("pageScanned") : QStringLiteral("pagesScanned"),
            { { QStringLiteral("count"), QString::number(pages_.size()) } }));
    } else if (!devices_.isEmpty()) {
        // The scan button's state doubles as the sign that the connection is complete.
        setStatusText(ui().scanButton->isEnabled() ? QStringLiteral("ready") : QStringLiteral("connecting"));
    } else {
        setStatusText(discoveryTimedOut_ ? QStringLiteral("notDetected") : QStringLiteral("searchingNetwork"));
    }
}

// --- Saving, cancelling and the answer -------------------------------------------------------

void DesktopDocumentScanOperation::save()
{
    if (finished_ || saving_ || scanInProgress_ || pages_.empty()) {
        return;
    }
    // From here on cancel(), scan() and the device menu have no effect, and changes to the device
    // list are held back.
    saving_ = true;
    ui().cancelButton->setEnabled(false);
    ui().saveButton->setEnabled(false);
    ui().deviceMenu->setEnabled(false);
    // Written directly, because updateStatus() leaves the label alone while saving.
    setStatusText(QStringLiteral("preparing"));
    ui().scanButton->setEnabled(false);
    render();
}

QCoro::Task<> DesktopDocumentScanOperation::render()
{
    // The operation can be destroyed while the PDF is being made, so after the wait its members
    // are reached only through self. The rendered result belongs to the coroutine and can still be
    // dropped then.
    const QPointer<DesktopDocumentScanOperation> self(this);
    RenderResult rendered = co_await renderPDFInBackground(pages_, copy_, settings_.savedPdfByteLimit);
    if (!self || self->finished_) {
        if (rendered.pdf) {
            dropScanBuffer(*rendered.pdf);
        }
        co_return;
    }
    if (rendered.pdf) {
        self->finish({ std::move(*rendered.pdf) });
    } else if (rendered.code == u"scan_too_large") {
        // Only a PDF that is too long brings the user back to the sheet; other failures end the
        // session with their error.
        self->resumeAfterSave({ rendered.code, rendered.message });
    } else {
        self->finish({ ScanOutcome::Error { rendered.code, rendered.message } });
    }
}

void DesktopDocumentScanOperation::resumeAfterSave(const ScanOutcome::Error& error)
{
    // Lowered before the replay, or deviceAdded() and deviceRemoved() would put the changes
    // straight back into the held list.
    saving_ = false;
    ui().cancelButton->setEnabled(true);
    ui().saveButton->setEnabled(!pages_.empty());
    for (auto& change : std::exchange(heldListChanges_, {})) {
        if (const auto* added = std::get_if<ScannerDevice>(&change)) {
            deviceAdded(*added);
        } else {
            deviceRemoved(std::get<QString>(change));
        }
    }
    ui().deviceMenu->setEnabled(devices_.size() >= 2);
    ui().scanButton->setEnabled(canScanMore());
    // Set after the replay, which may connect to another scanner and so clear the override.
    statusMessageOverride_ = error.message;
    updateStatus();
}

void DesktopDocumentScanOperation::cancel()
{
    if (finished_ || saving_) {
        return;
    }
    if (selectedDevice_) {
        layer_->cancelScan(*selectedDevice_);
    }
    // An empty outcome is the answer for a cancelled session.
    finish({});
}

void DesktopDocumentScanOperation::dropPages()
{
    for (app::SecureBytes& page : pages_) {
        dropScanBuffer(page);
    }
    pages_.clear();
    shapes_.clear();
    sourceByteCount_ = 0;
}

void DesktopDocumentScanOperation::finish(ScanOutcome outcome)
{
    // The session answers once. A PDF that arrives after that has no receiver and is dropped here.
    if (finished_) {
        if (auto* pdf = std::get_if<app::SecureBytes>(&outcome.value)) {
            dropScanBuffer(*pdf);
        }
        return;
    }
    // Raised first so that events set off by the clean-up are ignored: isSelected() is false from
    // now on and cancel() returns at once.
    finished_ = true;
    discoveryTimer_.stop();
    sessionTimer_.stop();
    scanTimer_.stop();
    raster_.clearRaster();
    if (selectedDevice_) {
        layer_->cancelScan(*selectedDevice_);
        if (layer_->hasOpenSession(*selectedDevice_)) {
            layer_->closeSession(*selectedDevice_);
        }
    }
    layer_->stopDiscovery();
    // This also removes the connections made to lambdas, since they were given this object as
    // their context.
    disconnect(layer_.get(), nullptr, this, nullptr);
    if (ScanSheet* sheet = sheet_) {
        sheet_ = nullptr;
        // The sheet lives on until the event loop deletes it, so its callback into this object is
        // taken away first.
        sheet->onCancel = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
    selectedDevice_.reset();
    devices_.clear();
    heldListChanges_.clear();
    dropPages();
    // Taken out of result_ before the call, so the reply cannot run twice even if it leads back
    // here. The pages and device state are already cleared by then.
    if (Reply reply = std::exchange(result_, nullptr)) {
        reply(std::move(outcome));
    }
    if (onFinish_) {
        onFinish_();
    }
}

} // namespace host
