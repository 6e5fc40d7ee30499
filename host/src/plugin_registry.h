#pragma once

#include <channels/binary_messenger.h>

#include <QString>
#include <QStringList>

namespace host {

// What a plugin receives when it registers: its own key and the messenger its channels use.
class PluginRegistrar {
public:
    PluginRegistrar(QString key, channels::BinaryMessenger& messenger) : key_(std::move(key)), messenger_(messenger) {}
    [[nodiscard]] const QString& key() const { return key_; }
    [[nodiscard]] channels::BinaryMessenger& messenger() const { return messenger_; }

private:
    QString key_;
    channels::BinaryMessenger& messenger_;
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
