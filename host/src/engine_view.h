#pragma once

#include "plugin_registry.h"

#include <channels/binary_messenger.h>

#include <QWidget>

namespace host {

// The application library's view inside the host window: it owns the messenger shared with the
// application, starts the application's entry and shows its root widget, and serves as the
// registry of the host's plugins.
class EngineView : public QWidget, public PluginRegistry {
    Q_OBJECT
public:
    explicit EngineView(QWidget* parent = nullptr);
    ~EngineView() override;

    // The host's side of the messenger; every host channel is created on it.
    channels::BinaryMessenger& messenger();
    [[nodiscard]] QWidget* applicationRoot() const { return root_; }

    // Tests reach the application's end of the messenger through this.
    channels::InProcessMessenger& messengerForTests() { return messenger_; }

    // Creates a host channel on the messenger and keeps it as long as the engine.
    channels::MethodChannel& createChannel(const QString& name);

    PluginRegistrar& registrarForPlugin(const QString& key) override;
    [[nodiscard]] QStringList registeredPluginKeys() const override { return pluginKeys_; }

private:
    // Declared first so that it is destroyed last, after every channel created on it.
    channels::InProcessMessenger messenger_;
    QWidget* root_ = nullptr;
    std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
    std::vector<std::unique_ptr<channels::MethodChannel>> channels_;
    QStringList pluginKeys_;
};

} // namespace host
