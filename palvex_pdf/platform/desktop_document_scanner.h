#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <channels/encodable_value.h>

#include <QCoroTask>
#include <QString>

#include <optional>

namespace channels {
class BinaryMessenger;
}

namespace app {

// Asks the host to scan paper from an attached scanner into a PDF.
class DesktopDocumentScanner {
public:
    static constexpr char16_t channelName[] = u"pdf_velmora/desktop_document_scanner";

    explicit DesktopDocumentScanner(channels::BinaryMessenger& messenger) : messenger_(messenger) {}

    // The scanned PDF, or nothing when the user cancelled. The host shows its scanning sheet in
    // the given language. An answer that is not a PDF is wiped before FormatException is raised;
    // the host's own errors (such as "scan_in_progress") arrive as channels::PlatformException.
    [[nodiscard]] QCoro::Task<std::optional<SecureBytes>> scanToPdfBytes(QString languageCode) const;

private:
    channels::BinaryMessenger& messenger_;
};

namespace detail {
// Checks the host's answer and takes its bytes; the answer's buffer is zero-filled on every
// path, so no copy of a scanned page stays behind in it.
std::optional<SecureBytes> takeScannedPdf(channels::EncodableValue& answer);
} // namespace detail

} // namespace app
