/*
 * Stacks an icon, a title, the content and a row of buttons in one vertical layout and paints the
 * rounded card behind them. The action row is the layout's last item, and the content is inserted
 * relative to it. The card knows its DialogOverlay only through the parent chain, so a submit
 * handler set early is kept here and handed over on show. Closing takes the same way up, through
 * finish() and closeDialog().
 */
#include "palvex_pdf/ui/kit/app_dialog.h"

#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

constexpr int padding = 24;
constexpr int iconSize = 24;

} // namespace

AppDialog::AppDialog(QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), icon_(new QLabel(this)), title_(new QLabel(this)),
      actions_(new QHBoxLayout())
{
    const ColorScheme& colors = AppTheme::current().colors();
    layout_->setContentsMargins(padding, padding, padding, padding);
    layout_->setSpacing(16);
    icon_->setFixedSize(iconSize, iconSize);
    icon_->hide();
    layout_->addWidget(icon_, 0, Qt::AlignHCenter);
    title_->setObjectName(QStringLiteral("dialog-title"));
    title_->setFont(AppTheme::font(TextRole::headlineSmall));
    title_->setWordWrap(true);
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.onSurface)));
    title_->hide();
    layout_->addWidget(title_);
    actions_->setSpacing(8);
    // The leading stretch takes the spare width, so buttons appended after it sit at the end of
    // the row.
    actions_->addStretch(1);
    layout_->addLayout(actions_);
    setMaximumWidth(560);
}

void AppDialog::setIcon(const QString& iconName)
{
    icon_->setPixmap(AppIcons::pixmap(iconName, QSize(iconSize, iconSize), AppTheme::current().colors().secondary,
                                      devicePixelRatioF()));
    icon_->show();
    title_->setAlignment(Qt::AlignHCenter);
}

void AppDialog::setContent(QWidget* content, int width)
{
    // The earlier content is destroyed, so callers must not use its pointer afterwards.
    // deleteLater() lets a handler running inside that widget return first.
    if (content_ != nullptr) {
        layout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    if (width > 0) {
        content_->setFixedWidth(width);
        // A content asked for wider than the usual card widens the card rather than being squeezed.
        const QMargins margins = layout_->contentsMargins();
        // With margins of 24, a width of 600 raises the maximum from 560 to 648, while 380 needs
        // only 428 and leaves it at 560. A later, narrower content does not lower it again.
        setMaximumWidth(std::max(maximumWidth(), width + margins.left() + margins.right()));
    }
    // Below the title, above the actions.
    layout_->insertWidget(layout_->count() - 1, content_);
}

AppButton* AppDialog::addAction(AppButton::Variant variant, const QString& text, std::function<void()> onClick)
{
    auto* button = new AppButton(variant, text, this);
    connect(button, &QPushButton::clicked, this, std::move(onClick));
    addActionWidget(button);
    return button;
}

void AppDialog::addActionWidget(QWidget* widget)
{
    actions_->addWidget(widget);
}

void AppDialog::setSubmitHandler(std::function<void()> handler)
{
    // Kept even when an overlay is found; before the card is put in one there is nobody to pass it
    // to, and showEvent() does that later.
    submit_ = std::move(handler);
    if (auto* overlay = DialogOverlay::of(this)) {
        overlay->setSubmitHandler(submit_);
    }
}

void AppDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The text is set straight on the label through titleLabel(), so whether there is a title is
    // checked at show time.
    title_->setVisible(!title_->text().isEmpty());
    if (auto* overlay = DialogOverlay::of(this); overlay != nullptr && submit_) {
        overlay->setSubmitHandler(submit_);
    }
}

void AppDialog::finish(std::any result)
{
    closeDialog(this, std::move(result));
}

void AppDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppTheme::current().colors().surfaceContainerHigh);
    painter.drawRoundedRect(rect(), radius::extraLarge, radius::extraLarge);
}

} // namespace app
