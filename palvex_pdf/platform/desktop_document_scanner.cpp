/*
 * Sends the host a scan request over a method channel and turns the reply into a self-wiping PDF
 * buffer. The public method builds the argument map and passes it to a coroutine, which waits for
 * the answer and gives it to the checking function. A null answer becomes an empty result, and a
 * malformed one becomes an exception.
 */
#include "palvex_pdf/platform/desktop_document_scanner.h"

#include "palvex_pdf/core/errors.h"

#include <channels/method_channel.h>

#include <algorithm>
#include <array>

namespace app {
namespace detail {

std::optional<SecureBytes> takeScannedPdf(channels::EncodableValue& answer)
{
    if (answer.isNull()) {
        return std::nullopt;
    }
    channels::Uint8List* bytes = answer.asBytes();
    static constexpr std::array<std::uint8_t, 5> header{'%', 'P', 'D', 'F', '-'};
    // The size is tested before the comparison, which reads five bytes: a four-byte answer is
    // refused without reading past its end.
    if (bytes == nullptr || bytes->size() < header.size() || !std::equal(header.begin(), header.end(), bytes->begin())) {
        if (bytes != nullptr) {
            SecureBytes::wipe(*bytes);
        }
        throw FormatException(QStringLiteral("El escáner no devolvió un PDF válido."));
    }
    // The copy has to come before the wipe, because both work on the same answer buffer.
    SecureBytes pdf(bytes->data(), bytes->size());
    SecureBytes::wipe(*bytes);
    return pdf;
}

} // namespace detail

namespace {

QCoro::Task<std::optional<SecureBytes>> scan(channels::BinaryMessenger& messenger, channels::EncodableValue arguments)
{
    const channels::MethodChannel channel(messenger, QString::fromUtf16(DesktopDocumentScanner::channelName));
    QCoro::Task<channels::EncodableValue> call = channel.invokeMethod(QStringLiteral("scanToPdfBytes"), std::move(arguments));
    channels::EncodableValue answer = co_await std::move(call);
    co_return detail::takeScannedPdf(answer);
}

} // namespace

// Not a coroutine itself: the argument map is built before the coroutine starts.
QCoro::Task<std::optional<SecureBytes>> DesktopDocumentScanner::scanToPdfBytes(QString languageCode) const
{
    return scan(messenger_, channels::makeMap({{QStringLiteral("languageCode"), std::move(languageCode)}}));
}

} // namespace app
