/*
 * Registers a method channel whose one listed method replies with a map of fixed strings about the
 * program, the version and build number being set at compile time.
 */
#include "package_info_plugin.h"

#include <channels/method_table.h>

namespace host {

void PackageInfoPlugin::registerWith(PluginRegistrar& registrar)
{
    // The registrar owns the channel, so the handler set through this reference stays installed
    // after the function returns.
    channels::MethodChannel& channel = registrar.createChannel(QString::fromLatin1(channelName));
    channels::MethodTable table(QStringLiteral("Argumentos inválidos."));
    table.on(QStringLiteral("getAll"), [](const channels::MethodCall&, const channels::MethodResultPtr& result) {
        result->success(channels::makeMap({
            {QStringLiteral("appName"), QStringLiteral("PDF VELMORA")},
            {QStringLiteral("packageName"), QStringLiteral("palvex_pdf")},
            {QStringLiteral("version"), QStringLiteral(VELMORA_VERSION)},
            {QStringLiteral("buildNumber"), QStringLiteral(VELMORA_BUILD_NUMBER)},
        }));
    });
    channel.setMethodCallHandler(table.handler());
}

} // namespace host
