#pragma once

#include <channels/method_channel.h>

#include <QString>
#include <QStringList>

namespace host {

// What a plugin receives when it registers: its own key and the messenger its channels use. The
// registrar keeps the channels it creates alive as long as the engine, and ends them before the
// messenger goes away.
class PluginRegistrar {
public:
    PluginRegistrar(QString key, channels::BinaryMessenger& messenger) : key_(std::move(key)), messenger_(messenger) {}
    [[nodiscard]] const QString& key() const { return key_; }
    [[nodiscard]] channels::BinaryMessenger& messenger() const { return messenger_; }
    channels::MethodChannel& createChannel(const QString& name)
    {
        channels_.push_back(std::make_unique<channels::MethodChannel>(messenger_, name));
        return *channels_.back();
    }

private:
    QString key_;
    channels::BinaryMessenger& messenger_;
    std::vector<std::unique_ptr<channels::MethodChannel>> channels_;
};

class PluginRegistry {
public:
    virtual ~PluginRegistry() = default;
    // One registrar per key, created on first request.
    virtual PluginRegistrar& registrarForPlugin(const QString& key) = 0;
    // Keys in the order their registrars were first requested.
    [[nodiscard]] virtual QStringList registeredPluginKeys() const = 0;
};

// Registers the platform plugins compiled into the host, in their fixed order.
void registerGeneratedPlugins(PluginRegistry& registry);

} // namespace host
