#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

namespace channels {
class BinaryMessenger;
}

namespace app {

// The WhatsApp hand-off: whether the desktop has WhatsApp, and showing a saved copy beside it
// so the user can drag it into a chat. The host steps are given at construction; the defaults
// call the host's channel "pdf_velmora/whatsapp_guide".
class PdfWhatsAppGuide {
public:
    static constexpr char16_t channelName[] = u"pdf_velmora/whatsapp_guide";

    struct Steps {
        std::function<QCoro::Task<bool>()> isAvailableOnHost;
        // Opens WhatsApp and shows the file (an absolute path) in the file manager.
        std::function<QCoro::Task<void>(QString path)> revealOnHost;
    };

    explicit PdfWhatsAppGuide(Steps steps);
    explicit PdfWhatsAppGuide(channels::BinaryMessenger& messenger);

    static Steps defaultSteps(channels::BinaryMessenger& messenger);

    [[nodiscard]] QCoro::Task<bool> isAvailable() const;
    // FileSystemException "No se encontró la copia PDF" when the copy is gone; host errors pass on.
    [[nodiscard]] QCoro::Task<void> revealPdf(QString path) const;

private:
    Steps steps_;
};

} // namespace app
