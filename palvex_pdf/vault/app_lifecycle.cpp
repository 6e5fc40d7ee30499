/*
 * Turns Qt's application states, the quit signal and logind's sleep signal into the two signals of
 * one lifecycle object. State changes and quitting go through announce; waking goes through
 * announceSystemResumed and leaves the state alone. The connections are made in the first call of
 * shared(), so nothing is reported before it.
 */
#include "palvex_pdf/vault/app_lifecycle.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>

namespace app {

AppLifecycleState appLifecycleStateOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    // Reached only for a value outside the four cases, which counts as not active.
    return AppLifecycleState::inactive;
}

AppLifecycle::AppLifecycle(QObject* parent) : QObject(parent) {}

AppLifecycle& AppLifecycle::shared()
{
    static AppLifecycle* lifecycle = [] {
        // The application object must exist by the first call: the parent and both Qt connections
        // are taken from it once, and later calls return the same object unchanged.
        auto* made = new AppLifecycle(QCoreApplication::instance());
        if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            connect(gui, &QGuiApplication::applicationStateChanged, made,
                    [made](Qt::ApplicationState state) { made->announce(appLifecycleStateOf(state)); });
        }
        if (QCoreApplication* application = QCoreApplication::instance()) {
            connect(application, &QCoreApplication::aboutToQuit, made, [made] { made->announce(AppLifecycleState::detached); });
        }
        QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), made,
                                             SLOT(onPrepareForSleep(bool)));
        return made;
    }();
    return *lifecycle;
}

void AppLifecycle::onPrepareForSleep(bool sleeping)
{
    if (!sleeping) {
        announceSystemResumed();
    }
}

} // namespace app
