#pragma once

#include "plugin_registry.h"

namespace host {

// Answers the application's questions about its own version: "getAll" gives
// {"appName", "packageName", "version", "buildNumber"}.
class PackageInfoPlugin {
public:
    static constexpr auto channelName = "pdf_velmora/package_info";
    static void registerWith(PluginRegistrar& registrar);
};

} // namespace host
