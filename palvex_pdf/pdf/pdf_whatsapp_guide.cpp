#include "palvex_pdf/pdf/pdf_whatsapp_guide.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/platform/host_call.h"

#include <channels/method_channel.h>

#include <QFileInfo>

#include <cerrno>

namespace app {
namespace {

QCoro::Task<bool> askAvailable(channels::BinaryMessenger& messenger)
{
    QCoro::Task<bool> call = invokeHostForBool(messenger, QString::fromUtf16(PdfWhatsAppGuide::channelName),
                                               QStringLiteral("isAvailable"), channels::EncodableValue());
    co_return co_await std::move(call);
}

QCoro::Task<void> askReveal(channels::BinaryMessenger& messenger, QString path)
{
    const channels::MethodChannel channel(messenger, QString::fromUtf16(PdfWhatsAppGuide::channelName));
    QCoro::Task<channels::EncodableValue> call =
        channel.invokeMethod(QStringLiteral("revealPdf"), channels::makeMap({{QStringLiteral("path"), std::move(path)}}));
    co_await std::move(call);
}

} // namespace

PdfWhatsAppGuide::PdfWhatsAppGuide(Steps steps) : steps_(std::move(steps)) {}

PdfWhatsAppGuide::PdfWhatsAppGuide(channels::BinaryMessenger& messenger) : steps_(defaultSteps(messenger)) {}

PdfWhatsAppGuide::Steps PdfWhatsAppGuide::defaultSteps(channels::BinaryMessenger& messenger)
{
    return {[&messenger] { return askAvailable(messenger); },
            [&messenger](QString path) { return askReveal(messenger, std::move(path)); }};
}

QCoro::Task<bool> PdfWhatsAppGuide::isAvailable() const
{
    QCoro::Task<bool> call = steps_.isAvailableOnHost();
    co_return co_await std::move(call);
}

QCoro::Task<void> PdfWhatsAppGuide::revealPdf(QString path) const
{
    const QFileInfo file(path);
    if (!file.exists()) {
        throw FileSystemException(QStringLiteral("No se encontró la copia PDF"), path, ENOENT);
    }
    QCoro::Task<void> call = steps_.revealOnHost(file.absoluteFilePath());
    co_await std::move(call);
}

} // namespace app
