#pragma once

#include "scanner/scan_pdf_assembly.h"
#include "scanner/scan_raster.h"
#include "scanner/scan_sheet.h"
#include "scanner/scanner_device_layer.h"
#include "scanner/scanner_sheet_copy.h"

#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace host {

// How long a session waits, and how long the PDF it answers may be. Tests shorten the waits.
struct ScanSessionSettings {
    // No scanner listed this long after a search started: the user is told, the search goes on.
    std::chrono::milliseconds discoveryTimeout { 12'000 };
    // A chosen scanner not ready this long after the connection began: the user is told, the
    // attempt goes on.
    std::chrono::milliseconds sessionTimeout { 18'000 };
    // A page capture not ended this long after it started is given up.
    std::chrono::milliseconds scanTimeout { 90'000 };
    // The PDF the held pages make never passes this: a page that would push it over is refused.
    std::size_t pdfByteLimit = kMaxScanPdfBytes;
    // The limit the PDF is made under when saving (the same, unless a test makes it smaller).
    std::size_t savedPdfByteLimit = kMaxScanPdfBytes;
};

// What a session answers, once: the PDF, a channel error, or nothing when the user cancelled.
struct ScanOutcome {
    struct Error {
        QString code;
        QString message;
    };
    std::variant<std::monostate, app::SecureBytes, Error> value;
};

// One scan session: the sheet on the main window, the search for scanners, the connection to the
// chosen one, page captures one at a time, and the one answer. Everything runs on the GUI thread
// and reaches the scanners only through its device layer, whose answers it takes only for the
// device it has selected and never after it has answered. Pages are held as JPEG; every page
// buffer is zeroed when the session ends.
//
// Page limits: at most 25 pages, and the pages held always make a PDF within the byte limit. A
// page that does not fit is refused with "tooLarge" and the session goes on with its pages; a PDF
// that is still too long when saving leaves the sheet open with its pages and "pdfTooLarge".
class DesktopDocumentScanOperation : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxPages = 25;
    static constexpr std::int64_t kMaxSourceBytes = 0xA000000;

    using Reply = std::function<void(ScanOutcome)>;

    DesktopDocumentScanOperation(ScannerSheetCopy copy, std::unique_ptr<ScannerDeviceLayer> layer, Reply result,
        std::function<void()> onFinish, ScanSessionSettings settings = {});
    ~DesktopDocumentScanOperation() override;

    // Shows the sheet on the window and starts the search.
    void begin(QWidget* parentWindow);

    // The sheet while it is shown; tests drive its controls.
    [[nodiscard]] ScanSheet* sheet() const { return sheet_; }
    [[nodiscard]] int pageCount() const { return static_cast<int>(pages_.size()); }
    [[nodiscard]] bool isFinished() const { return finished_; }
    [[nodiscard]] bool isSaving() const { return saving_; }
    [[nodiscard]] bool isScanning() const { return scanInProgress_; }
    [[nodiscard]] std::optional<QString> selectedDevice() const { return selectedDevice_; }
    // The waits and limits from the next time each is used; a test shortens one wait after the
    // steps that must not run into it.
    void setSettingsForTesting(const ScanSessionSettings& settings) { settings_ = settings; }

private:
    // Control actions.
    void selectDevice(int index);
    void scan();
    void retryConnection();
    void cancel();
    void save();

    // The device layer's answers.
    void deviceAdded(const ScannerDevice& device);
    void deviceRemoved(const QString& name);
    void devicesEnumerated();
    // A session opened or a flatbed selected: the next step towards ready.
    void connectionStep(const QString& device);
    // The session or the flatbed could not be had: `key` says which.
    void connectionFailed(const QString& device, const QString& key, const QString& error);
    void noFlatbed(const QString& device);
    void bandReceived(const QString& device, const ScanBandPtr& band);
    void scanCompleted(const QString& device, const QString& error);
    void deviceError(const QString& device, const QString& error);
    void sessionClosed(const QString& device, const QString& error);

    void scheduleDiscoveryTimeout();
    void updateDeviceMenu();
    void connectTo(const ScannerDevice& device);
    void prepareSelectedDevice();
    void updateStatus();
    void finish(ScanOutcome outcome);

    // Whether an answer of the device is one the session takes.
    [[nodiscard]] bool isSelected(const QString& device) const { return !finished_ && selectedDevice_ == device; }
    [[nodiscard]] bool selectedHasOpenSession() const;
    [[nodiscard]] bool canScanMore() const;
    // Whether a page of this shape still fits the PDF with the pages held.
    [[nodiscard]] bool fits(const ScanPageShape& shape) const;
    // The end of a capture that did not take its page: the capture's problem becomes the message.
    void endCaptureWith(const std::optional<QString>& message);
    // The selected device left the list during a capture: now that the capture is over it goes.
    void forgetVanishedDevice();
    void removeListedDevice(const QString& name);
    void setStatusText(const QString& key);
    void setOverride(const QString& key, const QHash<QString, QString>& replacements = {});
    QCoro::Task<> render();
    void resumeAfterSave(const ScanOutcome::Error& error);
    void dropPages();
    [[nodiscard]] ScanSheet& ui() const { return *sheet_; }

    ScannerSheetCopy copy_;
    std::unique_ptr<ScannerDeviceLayer> layer_;
    Reply result_;
    std::function<void()> onFinish_;
    ScanSessionSettings settings_;

    QPointer<ScanSheet> sheet_;
    QPointer<QWidget> parentWindow_;

    QList<ScannerDevice> devices_;
    std::optional<QString> selectedDevice_;
    QTimer discoveryTimer_;
    QTimer sessionTimer_;
    // The device the running session timer was started for.
    QString sessionTimerDevice_;
    QTimer scanTimer_;
    bool discoveryTimedOut_ = false;
    bool scanInProgress_ = false;
    // The selected device left the list while it was capturing.
    bool selectedVanished_ = false;
    ScanRaster raster_;
    std::optional<QString> statusMessageOverride_;
    std::vector<app::SecureBytes> pages_;
    std::vector<ScanPageShape> shapes_;
    std::int64_t sourceByteCount_ = 0;
    bool saving_ = false;
    bool finished_ = false;
    // List changes that arrived while the PDF was being made, applied if the sheet stays open.
    std::vector<std::variant<ScannerDevice, QString>> heldListChanges_;
};

} // namespace host
