#include "palvex_pdf/l10n/language_scope.h"

#include "palvex_pdf/l10n/language_controller.h"

namespace app {

LanguageScope::LanguageScope(QObject* host, LanguageController* controller)
    : QObject(host), controller_(controller)
{
}

LanguageScope* LanguageScope::install(QObject* host, LanguageController* controller)
{
    if (auto* existing = host->findChild<LanguageScope*>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->controller_ = controller;
        return existing;
    }
    // The constructor is private so that a scope only exists as a direct child of its host.
    auto* scope = new LanguageScope(host, controller); // owned by host
    return scope;
}

LanguageController* LanguageScope::controllerOn(const QObject* object)
{
    const auto* scope = object->findChild<LanguageScope*>(QString(), Qt::FindDirectChildrenOnly);
    return scope != nullptr ? scope->controller_.data() : nullptr;
}

LanguageController* LanguageScope::maybeOf(const QObject* context)
{
    for (const QObject* object = context; object != nullptr; object = object->parent()) {
        if (LanguageController* controller = controllerOn(object)) {
            return controller;
        }
    }
    return nullptr;
}

} // namespace app
