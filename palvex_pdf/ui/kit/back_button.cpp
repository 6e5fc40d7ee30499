/*
 * Builds an arrow button that looks up its Navigator at the moment of the click, so it follows the
 * page it then sits in and does nothing without one. The tooltip doubles as the accessible name.
 */
#include "palvex_pdf/ui/kit/back_button.h"

#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/navigator.h"

namespace app {

BackButton::BackButton(QWidget* parent) : IconButton(QStringLiteral("arrow_back"), parent)
{
    setObjectName(QStringLiteral("velmora-back-button"));
    TextBinding::bind(this, [this] {
        // With no language scope above the button, the Spanish text is used.
        const LanguageController* language = LanguageScope::maybeOf(this);
        const QString tip = tooltipFor(language != nullptr ? language->languageCode() : QStringLiteral("es"));
        setToolTip(tip);
        setAccessibleName(tip);
    });
    connect(this, &QToolButton::clicked, this, [this] {
        if (auto* navigator = Navigator::of(this)) {
            navigator->maybePop();
        }
    });
}

QString BackButton::tooltipFor(const QString& languageCode)
{
    // Codes are compared exactly, so "pt_BR" would get the Spanish text.
    if (languageCode == QLatin1String("en")) {
        return QStringLiteral("Back");
    }
    if (languageCode == QLatin1String("pt")) {
        return QStringLiteral("Voltar");
    }
    return QStringLiteral("Atrás");
}

} // namespace app
