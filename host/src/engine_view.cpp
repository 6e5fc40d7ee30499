#include "engine_view.h"

#include <palvex_pdf/main/app_entry.h>

#include <QVBoxLayout>

namespace host {

EngineView::EngineView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("engineView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    root_ = app::runApplication(app::EngineContext{messenger_.application()}, this);
    layout->addWidget(root_);
}

EngineView::~EngineView()
{
    // The application's widgets talk over the messenger until they are gone, and child widgets
    // would otherwise outlive the members of this view (they go in QWidget's destructor).
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

channels::BinaryMessenger& EngineView::messenger() { return messenger_.host(); }

channels::MethodChannel& EngineView::createChannel(const QString& name)
{
    channels_.push_back(std::make_unique<channels::MethodChannel>(messenger(), name));
    return *channels_.back();
}

PluginRegistrar& EngineView::registrarForPlugin(const QString& key)
{
    for (const auto& registrar : registrars_) {
        if (registrar->key() == key) {
            return *registrar;
        }
    }
    registrars_.push_back(std::make_unique<PluginRegistrar>(key, messenger()));
    pluginKeys_.append(key);
    return *registrars_.back();
}

} // namespace host
