/*
 * Keeps a flat tool button of fixed size in step with an icon name: the constructor and later
 * changes share one setter, which stores the name and loads its icon.
 */
#include "palvex_pdf/ui/kit/icon_button.h"

#include "palvex_pdf/ui/shell/app_icons.h"

namespace app {

IconButton::IconButton(const QString& iconName, QWidget* parent) : QToolButton(parent)
{
    setProperty("variant", QStringLiteral("icon"));
    setFixedSize(40, 40);
    setIconSize(QSize(24, 24));
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setIconName(iconName);
}

void IconButton::setIconName(const QString& iconName)
{
    iconName_ = iconName;
    setIcon(AppIcons::icon(iconName));
}

} // namespace app
