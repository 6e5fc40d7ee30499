/*
 * Answers scan requests from the channel by running one scan session at a time over the window of
 * its view. A call is checked for its method name, a running session and a visible window, in that
 * order, and then gets a new operation with a device layer of its own. The operation reports
 * through two callbacks: one turns the outcome into the channel's answer, the other gives up
 * activeScan_ so that the next call can start. The handler shares ownership of the channel and so
 * keeps it alive.
 */
#include "scanner/desktop_document_scanner_channel.h"

#include "engine_view.h"
#include "scanner/sane_device_layer.h"
#include "scanner/scan_buffer.h"

namespace host {

namespace {

using channels::EncodableValue;
using channels::MethodResultPtr;

// The request's language: a missing or unusable code, or arguments that are not a map, mean
// Spanish.
ScannerSheetCopy copyFor(const EncodableValue& arguments)
{
    const auto* map = arguments.asMap();
    const EncodableValue* code = map != nullptr ? channels::findKey(*map, u"languageCode") : nullptr;
    const QString* text = code != nullptr ? code->asString() : nullptr;
    return ScannerSheetCopy(text != nullptr ? *text : QString());
}

void answer(const MethodResultPtr& result, ScanOutcome outcome)
{
    if (auto* pdf = std::get_if<app::SecureBytes>(&outcome.value)) {
        EncodableValue bytes(channels::Uint8List(pdf->span().begin(), pdf->span().end()));
        // The PDF exists twice at this point, so the scan's own buffer is dropped before the
        // answer goes out. The second copy is wiped after success has returned, since wiping it
        // earlier would hand over erased bytes.
        dropScanBuffer(*pdf);
        result->success(bytes);
        app::SecureBytes::wipe(*bytes.asBytes());
    } else if (const auto* error = std::get_if<ScanOutcome::Error>(&outcome.value)) {
        result->error(error->code, error->message);
    } else {
        result->success();
    }
}

} // namespace

DesktopDocumentScannerChannel::DesktopDocumentScannerChannel(QWidget* view, LayerFactory layers, ScanSessionSettings settings)
    : view_(view), layers_(std::move(layers)), settings_(settings)
{
}

DesktopDocumentScannerChannel::~DesktopDocumentScannerChannel() = default;

channels::MethodCallHandler DesktopDocumentScannerChannel::handlerFor(std::shared_ptr<DesktopDocumentScannerChannel> channel)
{
    return [channel](const channels::MethodCall& call, MethodResultPtr result) { channel->handle(call, result); };
}

void DesktopDocumentScannerChannel::handle(const channels::MethodCall& call, const MethodResultPtr& result)
{
    if (call.method != QLatin1String("scanToPdfBytes")) {
        result->notImplemented();
        return;
    }
    const ScannerSheetCopy copy = copyFor(call.arguments);
    if (activeScan_) {
        result->error(QStringLiteral("scan_in_progress"), copy.text(QStringLiteral("inProgress")));
        return;
    }
    QWidget* window = view_ ? view_->window() : nullptr;
    // view_ turns null when the widget is destroyed, which counts as having no window.
    if (window == nullptr || !window->isVisible()) {
        result->error(QStringLiteral("scanner_unavailable"), copy.text(QStringLiteral("windowUnavailable")));
        return;
    }
    activeScan_ = std::make_unique<DesktopDocumentScanOperation>(
        copy, layers_(), [result](ScanOutcome outcome) { answer(result, std::move(outcome)); },
        [this] {
            // release() empties activeScan_ at once, so a new scan may start before the event loop
            // deletes the old operation.
            if (activeScan_) {
                activeScan_.release()->deleteLater();
            }
        },
        settings_);
    // Begun only after the assignment, so a session that finishes inside begin still finds itself
    // in activeScan_ and is released.
    activeScan_->begin(window);
}

HostChannelService DesktopDocumentScannerChannel::hostService()
{
    return { channelName, [](EngineView& view) {
                view.createChannel(channelName)
                    .setMethodCallHandler(handlerFor(std::make_shared<DesktopDocumentScannerChannel>(
                        &view, [] { return std::make_unique<SaneDeviceLayer>(); })));
            } };
}

} // namespace host
