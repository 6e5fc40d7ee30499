#pragma once

#include <QObject>

namespace app {

// Where the application stands towards the user, in the vault's terms.
enum class AppLifecycleState {
    // In front and active.
    resumed,
    // Shown but not active (another window or a system prompt has the focus).
    inactive,
    // No window shown.
    hidden,
    // Suspended by the system.
    paused,
    // Quitting.
    detached,
};

AppLifecycleState appLifecycleStateOf(Qt::ApplicationState state);

// The one source of the application's lifecycle for the vault's session rules: the application's
// state changes, its end, and the machine waking from sleep (logind's PrepareForSleep(false)),
// which is when a deadline may have passed without any timer noticing.
class AppLifecycle : public QObject {
    Q_OBJECT

public:
    // Connected to nothing: tests announce by hand.
    explicit AppLifecycle(QObject* parent = nullptr);

    // The process's, connected to the application and to logind; owned by the application.
    static AppLifecycle& shared();

    void announce(AppLifecycleState state) { emit changed(state); }
    void announceSystemResumed() { emit systemResumed(); }

signals:
    void changed(app::AppLifecycleState state);
    void systemResumed();

private slots:
    void onPrepareForSleep(bool sleeping);
};

} // namespace app
