#include "host_channels.h"

#include "conversion/conversion_channel.h"
#include "engine_view.h"

namespace host {

const std::vector<HostChannelService>& hostChannelServices()
{
    static const std::vector<HostChannelService> services = {
        ConversionChannel::hostService(),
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
