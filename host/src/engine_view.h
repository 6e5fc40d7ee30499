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

    PluginRegistrar& registrarForPlugin(const QString& key) override;
    [[nodiscard]] QStringList registeredPluginKeys() const override { return pluginKeys_; }

private:
    channels::InProcessMessenger messenger_;
    QWidget* root_ = nullptr;
    std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
    QStringList pluginKeys_;
};

} // namespace host
