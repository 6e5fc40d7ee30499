#include "palvex_pdf/main/app_entry.h"

#include <QVBoxLayout>

namespace app {

QWidget* runApplication(const EngineContext& context, QWidget* parent)
{
    (void)context;
    // The root page; the application shell replaces its content once start-up has run.
    auto* root = new QWidget(parent);
    root->setObjectName(QStringLiteral("appRoot"));
    new QVBoxLayout(root);
    return root;
}

} // namespace app
