#pragma once

#include "palvex_pdf/ui/kit/icon_button.h"

namespace app {

// The standard back button: an arrow that asks the navigator to pop the page it is on (the
// page's pop guard has its say), with the toolkit's "Back" tooltip in the current language.
class BackButton : public IconButton {
    Q_OBJECT

public:
    explicit BackButton(QWidget* parent = nullptr);

    // The tooltip text for a language code ("es", "en", "pt").
    static QString tooltipFor(const QString& languageCode);
};

} // namespace app
