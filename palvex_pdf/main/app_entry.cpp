#include "palvex_pdf/main/app_entry.h"

#include "palvex_pdf/main/app_startup.h"

namespace app {

QWidget* runApplication(const EngineContext& context, QWidget* parent)
{
    // The host installs this widget as its window's content; the start-up shows the application
    // root or the error screen inside it as soon as the library is open (or has failed to open).
    // The toolkit is already bound (the host made the application object), and the viewer engine
    // (QtPdf) initialises itself on first use, so the guarded sequence is all that is left.
    auto* root = new QWidget(parent);
    root->setObjectName(QStringLiteral("appRoot"));
    auto* startup = new AppStartup(root, context.messenger, StartupEnvironment::system());
    startup->openLibrary();
    return root;
}

} // namespace app
