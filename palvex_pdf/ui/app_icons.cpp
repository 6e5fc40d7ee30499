/*
 * Draws the SVG icons from the resources in a requested colour. A name becomes a resource path,
 * the file's text is recoloured before it is parsed, and pixmap() renders the result; icon()
 * collects such pixmaps in several sizes. An icon that cannot be read or parsed comes out as a
 * fully transparent pixmap of the requested size.
 */
#include "palvex_pdf/ui/app_icons.h"

#include "palvex_pdf/ui/app_theme.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace app {

namespace {

QString pathOf(const QString& name)
{
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

QByteArray tintedSvg(const QString& name, const QColor& color)
{
    QFile file(pathOf(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray svg = file.readAll();
    // HexRgb writes #rrggbb without alpha, so opacity is added separately below.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    if (color.alpha() != 255) {
        // Opacity of the whole drawing, so overlapping strokes do not darken each other.
        svg.replace("<svg ", QByteArray("<svg opacity=\"") + QByteArray::number(color.alphaF()) + "\" ");
    }
    return svg;
}

} // namespace

bool AppIcons::exists(const QString& name)
{
    return QFile::exists(pathOf(name));
}

QPixmap AppIcons::pixmap(const QString& name, QSize size, const QColor& color, qreal devicePixelRatio)
{
    // Physical pixels: size 24 at ratio 2 gives a 48 x 48 image. With the ratio set on it, the
    // painter still works in logical units, hence the 24 x 24 target below.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(tintedSvg(name, color));
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    return pixmap;
}

QIcon AppIcons::icon(const QString& name, const QColor& color)
{
    QIcon icon;
    for (const int side : {16, 18, 20, 24, 32, 48}) {
        for (const qreal ratio : {1.0, 2.0}) {
            icon.addPixmap(pixmap(name, QSize(side, side), color, ratio));
        }
    }
    return icon;
}

QIcon AppIcons::icon(const QString& name)
{
    return icon(name, AppTheme::current().colors().onSurfaceVariant);
}

} // namespace app
