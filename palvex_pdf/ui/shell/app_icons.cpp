#include "palvex_pdf/ui/shell/app_icons.h"

#include "palvex_pdf/ui/shell/app_theme.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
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
    // Parsing and drawing the SVG costs far more than the lookup: rows built by the hundred (a
    // search in a large library) ask for the same few icons again and again.
    const QString key = QStringLiteral("app-icon:%1:%2x%3:%4:%5")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        return cached;
    }
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(tintedSvg(name, color));
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon AppIcons::icon(const QString& name, const QColor& color)
{
    // Kept until the application goes, with the pixmaps it holds.
    static QHash<QString, QIcon>* const made = [] {
        auto* cache = new QHash<QString, QIcon>;
        qAddPostRoutine([] { made->clear(); });
        return cache;
    }();
    const QString key = name + QLatin1Char(':') + QString::number(color.rgba(), 16);
    if (const auto found = made->constFind(key); found != made->constEnd()) {
        return *found;
    }
    QIcon icon;
    for (const int side : {16, 18, 20, 24, 32, 48}) {
        for (const qreal ratio : {1.0, 2.0}) {
            icon.addPixmap(pixmap(name, QSize(side, side), color, ratio));
        }
    }
    made->insert(key, icon);
    return icon;
}

QIcon AppIcons::icon(const QString& name)
{
    return icon(name, AppTheme::current().colors().onSurfaceVariant);
}

} // namespace app
