/*
 * Builds one list row from a fixed set of options and turns its button clicks into signals. A row
 * does not change its own place: the owner reorders its data, makes new rows and then calls
 * refocusMoved(), which finds the moved row by its object name. The names therefore have to follow
 * the same pattern in the constructor and in that search.
 */
#include "palvex_pdf/ui/home/ordered_list_row.h"

#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace app {
namespace {

// Sizes in pixels; a 20 pixel icon in a 32 pixel button leaves 6 on each side.
constexpr int smallButton = 32;
constexpr int smallIcon = 20;

IconButton* smallIconButton(const QString& icon, const QString& name, const QString& tip, QWidget* parent)
{
    auto* button = new IconButton(icon, parent);
    button->setObjectName(name);
    button->setFixedSize(smallButton, smallButton);
    button->setIconSize(QSize(smallIcon, smallIcon));
    button->setToolTip(tip);
    // The button shows just an icon, so the tooltip text also serves as the name a screen reader
    // speaks.
    button->setAccessibleName(tip);
    // Reachable by Tab as well as by click, so the list can be ordered from the keyboard.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

OrderedListRow::OrderedListRow(Options options, QWidget* parent)
    : QWidget(parent), place_(new QLabel(this)), title_(new ElidedLabel(options.title, this))
{
    const ColorScheme& colors = AppTheme::current().colors();
    // Object names use the 0-based index and the label the 1-based place: index 0 is named
    // "-row-0" and shows "1.".
    const QString index = QString::number(options.index);
    setObjectName(options.name + QStringLiteral("-row-") + index);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 2, 4, 2);
    row->setSpacing(8);
    place_->setObjectName(options.name + QStringLiteral("-place-") + index);
    place_->setText(QString::number(options.index + 1) + QLatin1Char('.'));
    place_->setFont(AppTheme::font(TextRole::labelLarge));
    place_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.onSurfaceVariant)));
    // Room for three digits keeps the titles aligned from place 1 up to 999.
    place_->setMinimumWidth(place_->fontMetrics().horizontalAdvance(QStringLiteral("000.")));
    row->addWidget(place_);
    title_->setObjectName(options.name + QStringLiteral("-title-") + index);
    title_->setFont(AppTheme::font(TextRole::bodyMedium));
    title_->setColor(colors.onSurface);
    row->addWidget(title_, 1);

    up_ = smallIconButton(QStringLiteral("arrow_upward"), options.name + QStringLiteral("-up-") + index, options.moveUpTip, this);
    up_->setEnabled(options.index > 0);
    connect(up_, &QAbstractButton::clicked, this, [this] { emit moveRequested(-1); });
    row->addWidget(up_);
    down_ = smallIconButton(QStringLiteral("arrow_downward"), options.name + QStringLiteral("-down-") + index, options.moveDownTip, this);
    // With three rows, index 2 gives 3 < 3, so the last row cannot move down. A single row has
    // both arrows disabled.
    down_->setEnabled(options.index + 1 < options.count);
    connect(down_, &QAbstractButton::clicked, this, [this] { emit moveRequested(1); });
    row->addWidget(down_);
    if (options.removeTip) {
        // Without a tooltip remove_ stays null, so removeButton() may be used just on rows made
        // with one.
        remove_ = smallIconButton(QStringLiteral("close"), options.name + QStringLiteral("-remove-") + index, *options.removeTip, this);
        connect(remove_, &QAbstractButton::clicked, this, [this] { emit removeRequested(); });
        row->addWidget(remove_);
    }
}

void OrderedListRow::refocusMoved(const QWidget* list, const QString& name, int newIndex, int delta)
{
    const auto* row = list->findChild<OrderedListRow*>(name + QStringLiteral("-row-") + QString::number(newIndex));
    if (row == nullptr) {
        return;
    }
    QAbstractButton* same = delta < 0 ? row->up_ : row->down_;
    // Moving index 1 up to 0 disables the up button there, so the focus goes to the down button,
    // as a disabled button cannot take it.
    QAbstractButton* other = delta < 0 ? row->down_ : row->up_;
    (same->isEnabled() ? same : other)->setFocus(Qt::TabFocusReason);
}

} // namespace app
