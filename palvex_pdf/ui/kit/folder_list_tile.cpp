/*
 * A clickable row that leaves its icon and text to child labels and paints only the background and
 * focus ring itself. The full name is kept apart from the label's text, because each resize cuts
 * it anew to the label's width. Colours are baked into the icon and the label's style sheet, so a
 * change of the enabled state has to run applyColors() again. The two functions at the end wrap a
 * column of such rows in a scroll area.
 */
#include "palvex_pdf/ui/kit/folder_list_tile.h"

#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>

#include <algorithm>

namespace app {

FolderListTile::FolderListTile(const QString& iconName, const QString& text, int leftInset, QWidget* parent, int iconSize,
                               int textLines)
    : QAbstractButton(parent), fullText_(text), iconName_(iconName), iconSize_(iconSize), textLines_(std::max(1, textLines)),
      icon_(new QLabel(this)), text_(new QLabel(this)), leftInset_(leftInset)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(leftInset, 8, 12, 8);
    layout->setSpacing(iconSize <= 20 ? 8 : 16);
    icon_->setFixedSize(iconSize, iconSize);
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    text_->setFont(AppTheme::font(TextRole::bodyLarge));
    applyColors();
    // Wrapping is needed to show the line breaks that elidedLines() puts in, and only when more
    // than one line is allowed.
    text_->setWordWrap(textLines_ > 1);
    text_->setText(text);
    // Ignored lets the label become narrower than its text; otherwise a long name would widen the
    // row instead of being cut by fitText().
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(text_, 1, Qt::AlignVCenter);
    setToolTip(text);
    setMinimumHeight(48);
}

void FolderListTile::applyColors()
{
    const ColorScheme& colors = AppTheme::current().colors();
    const QColor faded = withOpacity(colors.onSurface, 0.38);
    icon_->setPixmap(AppIcons::pixmap(iconName_, QSize(iconSize_, iconSize_), isEnabled() ? colors.onSurfaceVariant : faded,
                                      devicePixelRatioF()));
    text_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(isEnabled() ? colors.onSurface : faded)));
}

void FolderListTile::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // The base class has already handled the event, and isEnabled() gives the new state by now.
    if (event->type() == QEvent::EnabledChange) {
        applyColors();
    }
}

void FolderListTile::setSelected(bool selected)
{
    selected_ = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

void FolderListTile::setTrailingIcon(const QString& iconName)
{
    // The label is made at the first call and added after the text; later calls only swap its
    // picture, so the row never gets a second trailing icon.
    if (trailing_ == nullptr) {
        trailing_ = new QLabel(this);
        trailing_->setFixedSize(20, 20);
        layout()->addWidget(trailing_);
    }
    trailing_->setPixmap(AppIcons::pixmap(iconName, QSize(20, 20), AppTheme::current().colors().onSurfaceVariant, devicePixelRatioF()));
}

// The height follows the layout, so a name on several lines makes the row taller, but it never
// falls below 48.
QSize FolderListTile::sizeHint() const { return layout()->sizeHint().expandedTo(QSize(0, 48)); }

QSize FolderListTile::minimumSizeHint() const { return layout()->minimumSize().expandedTo(QSize(0, 48)); }

void FolderListTile::paintEvent(QPaintEvent*)
{
    const ColorScheme& colors = AppTheme::current().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Selection wins over hover and focus for the fill, while the focus ring below is drawn in
    // either case, so a selected row still shows where the keyboard is.
    if (selected_) {
        painter.setBrush(colors.secondaryContainer);
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), radius::large, radius::large);
    } else if (underMouse() || hasFocus()) {
        painter.setBrush(withOpacity(colors.onSurface, hasFocus() ? 0.10 : 0.08));
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), radius::large, radius::large);
    }
    if (hasFocus()) {
        painter.setPen(QPen(colors.primary, 2));
        painter.setBrush(Qt::NoBrush);
        // The 2 pixel pen is centred on its path: at an inset of 5 it covers 4 to 6, so its outer
        // edge meets the edge of the fill at 4.
        painter.drawRoundedRect(QRectF(rect()).adjusted(5, 3, -5, -3), radius::large, radius::large);
    }
}

void FolderListTile::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    fitText();
}

// A name too long for the lines it may take ends in "…"; the whole name stays the tooltip.
void FolderListTile::fitText()
{
    const int width = text_->contentsRect().width();
    // Before the label has any width, the text set by the constructor stays as it is.
    if (width <= 0) {
        return;
    }
    // Cut from fullText_, not from what the label shows now, so a row that grows wider gets its
    // lost letters back.
    text_->setText(elidedLines(fullText_, text_->font(), width, textLines_));
}

void FolderListTile::keyPressEvent(QKeyEvent* event)
{
    // Space is left to the base class. Returning here keeps the key from being passed on to the
    // parent, where Enter could trigger something else as well.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QScrollArea* verticalList(QWidget* content, const QString& name)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setWidget(content);
    // The content follows the width of the viewport, so with the horizontal bar off, long names
    // are cut to fit instead of running out of reach.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

QScrollArea* destinationList(QWidget* content, const QString& name, QSize size)
{
    QScrollArea* scroll = verticalList(content, name);
    scroll->setFixedSize(size);
    return scroll;
}

} // namespace app
