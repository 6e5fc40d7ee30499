#pragma once

#include "host_channels.h"
#include "share/file_manager_reveal.h"

#include <channels/method_channel.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace host {

// The channel "pdf_velmora/whatsapp_guide": whether WhatsApp is installed (a WhatsApp desktop
// entry in the XDG data folders, looked up afresh on every call), and handing an exported PDF to
// it: WhatsApp is launched with `gio launch` and the file shown selected in the file manager, from
// where the user drags it into a chat. The file stays the application's: nothing is copied or
// deleted here.
class WhatsAppGuideChannel {
public:
    static inline const QString channelName = QStringLiteral("pdf_velmora/whatsapp_guide");

    struct Settings {
        QString gio = QStringLiteral("/usr/bin/gio");
        // Environment of `gio launch` and of the desktop entry look-up.
        QStringList environment;
        FileManagerReveal::Settings reveal;
        std::chrono::milliseconds launchLimit{std::chrono::seconds(10)};
    };

    explicit WhatsAppGuideChannel(Settings settings) : settings_(std::move(settings)) {}

    [[nodiscard]] static Settings defaultSettings();
    static channels::MethodCallHandler handlerFor(std::shared_ptr<WhatsAppGuideChannel> channel);
    static HostChannelService hostService();

private:
    void handle(const channels::MethodCall& call, const channels::MethodResultPtr& result);
    void reveal(const QString& whatsApp, const QString& file, const channels::MethodResultPtr& result);

    Settings settings_;
};

} // namespace host
