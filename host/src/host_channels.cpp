/*
 * Keeps the fixed list of channel services and runs each one's registration on the engine view
 * passed in, following the list order.
 */
#include "host_channels.h"

#include "conversion/conversion_channel.h"
#include "engine_view.h"
#include "print/a4_print_channel.h"
#include "scanner/desktop_document_scanner_channel.h"
#include "share/vault_share_channel.h"
#include "share/whatsapp_guide_channel.h"

namespace host {

const std::vector<HostChannelService>& hostChannelServices()
{
    // Built on the first call and kept until the program exits, so the returned reference stays
    // valid for callers.
    static const std::vector<HostChannelService> services = {
        ConversionChannel::hostService(),
        DesktopDocumentScannerChannel::hostService(),
        VaultShareChannel::hostService(),
        WhatsAppGuideChannel::hostService(),
        A4PrintChannel::hostService(),
    };
    return services;
}

void registerHostChannels(EngineView& view)
{
    for (const auto& service : hostChannelServices()) {
        service.registerWith(view);
    }
}

} // namespace host
