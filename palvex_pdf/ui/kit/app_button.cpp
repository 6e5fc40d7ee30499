/*
 * Maps the chosen variant to a lowercase word and stores it as the dynamic "variant" property,
 * which style sheet selectors can match; variant_ has no setter, so the two stay in step.
 */
#include "palvex_pdf/ui/kit/app_button.h"

namespace app {

namespace {

const char* variantName(AppButton::Variant variant)
{
    switch (variant) {
    case AppButton::Variant::filled:
        return "filled";
    case AppButton::Variant::tonal:
        return "tonal";
    case AppButton::Variant::outlined:
        return "outlined";
    case AppButton::Variant::text:
        return "text";
    }
    // Reached only by a value outside the enumerators.
    return "text";
}

} // namespace

AppButton::AppButton(Variant variant, const QString& text, QWidget* parent) : QPushButton(text, parent), variant_(variant)
{
    setProperty("variant", QString::fromLatin1(variantName(variant)));
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
}

} // namespace app
