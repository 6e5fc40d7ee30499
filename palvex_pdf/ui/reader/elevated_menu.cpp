#include "palvex_pdf/ui/reader/elevated_menu.h"

#include "palvex_pdf/ui/kit/scrolling_popup_style.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace app {
namespace {

// How far the shadow spreads past the card, and how far down it falls (elevation 8).
constexpr int kShadowBlur = 10;
constexpr int kShadowDrop = 4;
constexpr int kShadowLayerAlpha = 5;
constexpr int kShadowMargin = kShadowBlur + kShadowDrop;

struct XcbReplyFree {
    void operator()(void* reply) const { std::free(reply); }
};

// Translucent windows show as such: always under Wayland and off screen; under X only while a
// compositing manager holds the _NET_WM_CM selection of the first screen.
bool windowsAreComposited()
{
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return true;
    }
    // The off-screen platform may answer as an X11 application too, without a connection.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return false;
    }
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S0");
    const std::unique_ptr<xcb_intern_atom_reply_t, XcbReplyFree> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr));
    if (!atom) {
        return false;
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, XcbReplyFree> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    return owner && owner->owner != XCB_NONE;
}

QString elevatedMenuStyle(int margin)
{
    const ColorScheme& c = AppTheme::current().colors();
    // The vertical padding keeps the first and last items inside the rounded corners.
    return QStringLiteral("QMenu { background: %1; color: %2; border: none; border-radius: %3px; margin: %4px; padding: %3px 0; }\n"
                          "QMenu::item { min-height: 32px; padding: 8px 24px 8px 16px; }\n"
                          "QMenu::item:selected { background: %5; }\n"
                          "QMenu::item:disabled { color: %6; }\n"
                          "QMenu::item:disabled:selected { background: transparent; }\n")
        .arg(c.surfaceContainer.name(QColor::HexArgb), c.onSurface.name(QColor::HexArgb))
        .arg(ElevatedMenu::cornerRadius)
        .arg(margin)
        .arg(withOpacity(c.onSurface, 0.12).name(QColor::HexArgb), withOpacity(c.onSurface, 0.38).name(QColor::HexArgb));
}

} // namespace

ElevatedMenu::ElevatedMenu(QWidget* parent) : QMenu(parent)
{
    setUp();
}

ElevatedMenu::ElevatedMenu(const QString& title, QWidget* parent) : QMenu(title, parent)
{
    setUp();
}

void ElevatedMenu::setUp()
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    if (windowsAreComposited()) {
        shadowMargin_ = kShadowMargin;
        setAttribute(Qt::WA_TranslucentBackground);
    }
    setStyleSheet(elevatedMenuStyle(shadowMargin_));
    // A menu taller than the screen (the reader's overflow at a large scale) stays one column
    // and scrolls.
    setStyle(scrollingPopupStyle());
}

QSize ElevatedMenu::cardSize() const
{
    const QSize window = isVisible() ? size() : sizeHint();
    return window - QSize(2 * shadowMargin_, 2 * shadowMargin_);
}

void ElevatedMenu::popupBelow(QPoint topLeft, bool alignRight)
{
    const QPoint card = alignRight ? topLeft - QPoint(cardSize().width(), 0) : topLeft;
    popup(card - QPoint(shadowMargin_, shadowMargin_));
}

void ElevatedMenu::paintEvent(QPaintEvent* event)
{
    if (hasShadow()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(Qt::NoPen);
        // Layers growing outwards, each faint: the shadow darkens towards the card and fades out
        // over kShadowBlur pixels.
        const QRectF card =
            QRectF(rect()).adjusted(shadowMargin_, shadowMargin_, -shadowMargin_, -shadowMargin_).translated(0, kShadowDrop);
        painter.setBrush(QColor(0, 0, 0, kShadowLayerAlpha));
        for (int spread = kShadowBlur; spread >= 0; --spread) {
            QPainterPath layer;
            layer.addRoundedRect(card.adjusted(-spread, -spread, spread, spread), cornerRadius + spread, cornerRadius + spread);
            painter.drawPath(layer);
        }
    }
    QMenu::paintEvent(event);
}

void ElevatedMenu::resizeEvent(QResizeEvent* event)
{
    QMenu::resizeEvent(event);
    if (!hasShadow()) {
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        setMask(QRegion(card.toFillPolygon().toPolygon()));
    }
}

void ElevatedMenu::showEvent(QShowEvent* event)
{
    // A submenu is placed against its parent's window edge: move it so that the cards meet.
    const auto* parentMenu = qobject_cast<ElevatedMenu*>(parentWidget());
    if (hasShadow() && parentMenu != nullptr && parentMenu->isVisible()) {
        const int parentMargin = parentMenu->shadowMargin();
        const QRect parentCard = parentMenu->geometry().adjusted(parentMargin, parentMargin, -parentMargin, -parentMargin);
        const bool toTheRight = pos().x() >= parentMenu->pos().x();
        const int x = toTheRight ? parentCard.right() + 1 - shadowMargin_ : parentCard.left() - cardSize().width() - shadowMargin_;
        move(x, pos().y() - shadowMargin_);
    }
    QMenu::showEvent(event);
}

} // namespace app
