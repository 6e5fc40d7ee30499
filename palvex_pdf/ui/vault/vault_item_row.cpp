/*
 * Builds one outlined card for a folder or document and turns clicks and key presses into the
 * callbacks the browser passed in Options. The constructor lays out icon, texts and two buttons
 * from options_; after that the row only reads options_. The main action goes through tap(),
 * whether it comes from mouse or keyboard, while the options menu is made by openMenu() on first
 * use and reused later.
 */
#include "palvex_pdf/ui/vault/vault_item_row.h"

#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/reader/elevated_menu.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace app {

// The body reads options_ throughout, because options has been moved from by the time it runs.
VaultItemRow::VaultItemRow(Options options, QWidget* parent) : OutlinedCard(parent, radius::medium), options_(std::move(options))
{
    const ColorScheme& colors = AppTheme::current().colors();
    setObjectName(options_.key);
    if (options_.tint.isValid()) {
        setFillColor(options_.tint);
    }
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without focus the row gets no key events and drops out of the tab order. Mouse events still
    // arrive, which is why tap() checks tapEnabled again.
    setFocusPolicy(options_.tapEnabled ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(options_.tapEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 4, 0);
    row->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcons::pixmap(options_.iconName, QSize(24, 24), colors.primary, devicePixelRatioF()));
    icon->setFixedSize(24, 24);
    row->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch(1);
    name_ = new ElidedLabel(options_.name, this);
    name_->setObjectName(options_.key + QStringLiteral("-name"));
    name_->setFont(AppTheme::font(TextRole::titleSmall));
    // Ignored drops the label's own width hint, so a long name takes the width the layout leaves
    // it instead of pushing the buttons out.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name_);
    if (!options_.detail.isEmpty()) {
        detail_ = new QLabel(options_.detail, this);
        detail_->setObjectName(options_.key + QStringLiteral("-detail"));
        detail_->setFont(AppTheme::font(TextRole::bodySmall));
        detail_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.onSurfaceVariant)));
        texts->addWidget(detail_);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);

    rename_ = new IconButton(QStringLiteral("edit"), this);
    rename_->setObjectName(options_.key + QStringLiteral("-rename"));
    rename_->setToolTip(options_.renameToolTip);
    rename_->setEnabled(options_.controlsEnabled);
    connect(rename_, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a row without onRename has to be caught here.
        if (options_.onRename) {
            options_.onRename();
        }
    });
    row->addWidget(rename_);
    menuButton_ = new IconButton(QStringLiteral("more_vert"), this);
    menuButton_->setObjectName(options_.key + QStringLiteral("-menu"));
    menuButton_->setToolTip(options_.menuToolTip);
    menuButton_->setEnabled(options_.controlsEnabled);
    connect(menuButton_, &QToolButton::clicked, this, &VaultItemRow::openMenu);
    row->addWidget(menuButton_);
}

void VaultItemRow::openMenu()
{
    // This method is public and can be called without the button, so the button's disabled state
    // alone would not keep the menu shut.
    if (!options_.controlsEnabled) {
        return;
    }
    if (menu_ == nullptr) {
        menu_ = new ElevatedMenu(this);
        menu_->setObjectName(QStringLiteral("vault-item-menu"));
        // The limits are the card's; the window around it also holds the shadow.
        menu_->setMinimumWidth(menuMinWidth + 2 * menu_->shadowMargin());
        menu_->setMaximumWidth(menuMaxWidth + 2 * menu_->shadowMargin());
        for (const MenuEntry& entry : options_.menu) {
            QAction* action = menu_->addAction(entry.text);
            action->setObjectName(entry.value);
            action->setData(entry.value);
            action->setEnabled(entry.enabled);
            // Run after the menu has closed: the action may rebuild the browser, this row with it.
            connect(action, &QAction::triggered, this, [run = entry.run] {
                // The function is copied into the connection, so it does not depend on the loop's
                // entry. An entry with no function does nothing when chosen.
                if (run) {
                    run();
                }
            }, Qt::QueuedConnection);
        }
    }
    // Its right edge under the button's: the button sits at the row's end, by the window's edge.
    menu_->popupBelow(menuButton_->mapToGlobal(QPoint(menuButton_->width(), menuButton_->height())), true);
}

void VaultItemRow::tap()
{
    if (options_.tapEnabled && options_.onTap) {
        options_.onTap();
    }
}

// The click counts on release and only inside the row, so a press can be called off by dragging
// away first. A left release inside does not go on to the base class, even when tap() does
// nothing.
void VaultItemRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        tap();
        return;
    }
    OutlinedCard::mouseReleaseEvent(event);
}

void VaultItemRow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        tap();
        return;
    }
    OutlinedCard::keyPressEvent(event);
}

} // namespace app
