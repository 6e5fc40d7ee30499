#pragma once

#include "host_channels.h"
#include "scanner/desktop_document_scan_operation.h"

#include <channels/method_channel.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace host {

// The channel "pdf_velmora/desktop_document_scanner": "scanToPdfBytes" shows the scanning sheet on
// the main window in the request's language ("en", "pt", anything else Spanish; the channel has
// no required argument and never answers "invalid_arguments") and answers with the scanned PDF,
// with nothing when the user cancelled, or with the session's error. One session at a time.
class DesktopDocumentScannerChannel {
public:
    static inline const QString channelName = QStringLiteral("pdf_velmora/desktop_document_scanner");

    // Each session gets a device layer of its own, closed with it.
    using LayerFactory = std::function<std::unique_ptr<ScannerDeviceLayer>()>;

    DesktopDocumentScannerChannel(QWidget* view, LayerFactory layers, ScanSessionSettings settings = {});
    ~DesktopDocumentScannerChannel();
    DesktopDocumentScannerChannel(const DesktopDocumentScannerChannel&) = delete;
    DesktopDocumentScannerChannel& operator=(const DesktopDocumentScannerChannel&) = delete;

    static channels::MethodCallHandler handlerFor(std::shared_ptr<DesktopDocumentScannerChannel> channel);
    static HostChannelService hostService();

    // The running session, or null.
    [[nodiscard]] DesktopDocumentScanOperation* activeScan() const { return activeScan_.get(); }

private:
    void handle(const channels::MethodCall& call, const channels::MethodResultPtr& result);

    QPointer<QWidget> view_;
    LayerFactory layers_;
    ScanSessionSettings settings_;
    // Released when the session finishes, after its answer, and deleted once its own call has
    // returned. A session still running when the channel goes is deleted with it, unanswered.
    std::unique_ptr<DesktopDocumentScanOperation> activeScan_;
};

} // namespace host
