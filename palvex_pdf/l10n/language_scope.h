#pragma once

#include <QObject>
#include <QPointer>

namespace app {

class LanguageController;

// Makes a LanguageController reachable from every object below a host (the root window, or a
// page shown outside it): the scope is a direct child of the host, and lookups walk up the
// parent chain to the nearest one. Screens connect to controller->languageChanged to rebuild.
class LanguageScope : public QObject {
    Q_OBJECT

public:
    // Places a scope on `host` (owned by it). A second install on the same host replaces the
    // controller the first one carried.
    static LanguageScope* install(QObject* host, LanguageController* controller);

    // The controller of the nearest scope at or above `context`, or null.
    static LanguageController* maybeOf(const QObject* context);
    // The controller of a scope placed directly on `object`, or null.
    static LanguageController* controllerOn(const QObject* object);

    [[nodiscard]] LanguageController* controller() const { return controller_; }

private:
    LanguageScope(QObject* host, LanguageController* controller);

    QPointer<LanguageController> controller_;
};

} // namespace app
