/*
 * Lays an opaque surface over each eligible visible top-level window and keeps it there until the
 * object is destroyed. The constructor picks the windows once, and cover() builds, fades in and
 * records one surface for each. Event filters on window and surface then drive the rest: resizes
 * and new children keep the surface covering, and a left click reports back through onTap_. The
 * records use guarded pointers, because a window may be destroyed first and take its surface with
 * it.
 */
#include "palvex_pdf/ui/vault/vault_privacy_cover.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/text_binding.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace app {

VaultPrivacyCover::VaultPrivacyCover(bool locked, std::function<void()> onTap, QObject* parent)
    : QObject(parent), locked_(locked), onTap_(std::move(onTap))
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        // Widgets drawn inside a graphics scene are top-level too, and covered with the window
        // of their view.
        if (window->isVisible() && window->graphicsProxyWidget() == nullptr && type != Qt::Popup && type != Qt::ToolTip &&
            type != Qt::SplashScreen) {
            cover(window);
        }
    }
}

// Works in either order of destruction: a window that is already gone has cleared both pointers,
// and deleting a null surface does nothing.
VaultPrivacyCover::~VaultPrivacyCover()
{
    for (const Surface& covered : std::as_const(surfaces_)) {
        if (covered.window) {
            covered.window->removeEventFilter(this);
        }
        delete covered.surface.data();
    }
}

void VaultPrivacyCover::cover(QWidget* window)
{
    auto* surface = new QWidget(window);
    surface->setObjectName(QStringLiteral("vault-privacy-cover"));
    surface->setAttribute(Qt::WA_StyledBackground, true);
    // name() gives the colour as #rrggbb without alpha, so 0xFF172233 becomes "#172233". The
    // selector by object name keeps the background off the label inside.
    surface->setStyleSheet(QStringLiteral("#vault-privacy-cover { background-color: %1; }").arg(QColor::fromRgba(color).name()));
    surface->setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(32, 32, 32, 32);
    auto* text = new QLabel(surface);
    text->setObjectName(QStringLiteral("vault-privacy-cover-text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: 600; background: transparent;"));
    // Across the whole width, so that the line breaks only where the window is narrow.
    layout->addStretch(1);
    layout->addWidget(text);
    layout->addStretch(1);
    surface->setGeometry(window->rect());
    surface->installEventFilter(this);
    // Installed after the surface was created, so the ChildAdded event of the surface itself does
    // not come back through the filter.
    window->installEventFilter(this);

    // Fades in over what it hides; once opaque, the effect goes so that nothing is drawn twice.
    auto* effect = new QGraphicsOpacityEffect(surface);
    effect->setOpacity(0.0);
    surface->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", surface);
    fade->setDuration(fadeMilliseconds);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Removing the effect also deletes it, as the widget owns it. The surface is the context
    // object, so a surface destroyed during the fade is not touched.
    connect(fade, &QPropertyAnimation::finished, surface, [surface] { surface->setGraphicsEffect(nullptr); });
    surface->show();
    surface->raise();
    fade->start(QAbstractAnimation::DeleteWhenStopped);

    // Recorded before the text is bound, so a later setLocked reaches this label through
    // refreshTexts.
    surfaces_.append({window, surface, text});
    TextBinding::bind(text, [this, text] { text->setText(app::tr(text, textKey())); });
}

// Only a real change rewrites the labels; the surfaces, and any fade still running, are left as
// they are.
void VaultPrivacyCover::setLocked(bool locked)
{
    if (locked_ == locked) {
        return;
    }
    locked_ = locked;
    refreshTexts();
}

QString VaultPrivacyCover::textKey() const
{
    return locked_ ? QStringLiteral("vault.lockedTapPin") : QStringLiteral("vault.hiddenTapContinue");
}

QList<QWidget*> VaultPrivacyCover::surfaces() const
{
    QList<QWidget*> shown;
    for (const Surface& covered : surfaces_) {
        if (covered.surface) {
            shown.append(covered.surface);
        }
    }
    return shown;
}

void VaultPrivacyCover::refreshTexts()
{
    for (const Surface& covered : std::as_const(surfaces_)) {
        if (covered.text) {
            covered.text->setText(app::tr(covered.text, textKey()));
        }
    }
}

// Window events are only observed and passed on, whereas each mouse release on a surface is
// consumed, whichever button it was, so it does not reach the window beneath.
bool VaultPrivacyCover::eventFilter(QObject* watched, QEvent* event)
{
    for (const Surface& covered : std::as_const(surfaces_)) {
        // The surface is tested as well, since it can be destroyed while its window lives on.
        if (watched == covered.window && covered.surface) {
            if (event->type() == QEvent::Resize) {
                covered.surface->setGeometry(covered.window->rect());
            } else if (event->type() == QEvent::ChildAdded) {
                // Dialogs and snack bars open as children of the window and raise themselves:
                // rise above them once they have.
                QMetaObject::invokeMethod(
                    covered.surface, [surface = covered.surface] { surface->raise(); }, Qt::QueuedConnection);
            }
        } else if (watched == covered.surface && event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The queued call belongs to this object, so it is dropped if the cover is destroyed
            // before it runs.
            if (mouse->button() == Qt::LeftButton && onTap_) {
                // The tap may remove the cover: run it once this event is done.
                QMetaObject::invokeMethod(this, [this] { onTap_(); }, Qt::QueuedConnection);
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace app
