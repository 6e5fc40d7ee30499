#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace app {

// The application's own icons (resources/icons/<name>.svg), tinted when rendered, so no
// desktop icon theme is needed. An unknown name gives a transparent image of the asked size:
// a missing icon leaves an empty space, never a broken-image sign.
class AppIcons {
public:
    // Icon in the given colour, sharp at 1x and 2x device pixel ratios.
    static QIcon icon(const QString& name, const QColor& color);
    // The icon in the theme's colour for icons (on-surface-variant).
    static QIcon icon(const QString& name);
    static QPixmap pixmap(const QString& name, QSize size, const QColor& color, qreal devicePixelRatio = 1.0);
    [[nodiscard]] static bool exists(const QString& name);
};

} // namespace app
