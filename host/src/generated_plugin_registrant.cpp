#include "package_info_plugin.h"
#include "plugin_registry.h"

namespace host {
namespace {

// Plugins whose facility the application library reaches in-process on Linux (Qt's file dialogs,
// QtKeychain, QDesktopServices, QtPdf): the registrar is still requested under the plugin's key so
// that the order of registration stays the one every build shares, but nothing listens on it.
void registerInProcessFacility(PluginRegistrar&) {}

} // namespace

void registerGeneratedPlugins(PluginRegistry& registry)
{
    registerInProcessFacility(registry.registrarForPlugin(QStringLiteral("DeepLinkPlugin")));
    registerInProcessFacility(registry.registrarForPlugin(QStringLiteral("FileSelectorPlugin")));
    registerInProcessFacility(registry.registrarForPlugin(QStringLiteral("SecureStoragePlugin")));
    PackageInfoPlugin::registerWith(registry.registrarForPlugin(QStringLiteral("PackageInfoPlugin")));
    // The PDF engine is called directly; its binding only takes its registrar.
    (void)registry.registrarForPlugin(QStringLiteral("PdfEnginePlugin"));
    registerInProcessFacility(registry.registrarForPlugin(QStringLiteral("PrintingPlugin")));
    registerInProcessFacility(registry.registrarForPlugin(QStringLiteral("SharePlugin")));
    registerInProcessFacility(registry.registrarForPlugin(QStringLiteral("PreferencesPlugin")));
    registerInProcessFacility(registry.registrarForPlugin(QStringLiteral("UrlLauncherPlugin")));
}

} // namespace host
