/*
 * Lays out a tinted card with an icon beside a wrapping message, and a row of text buttons
 * beneath. The tone picks one pair of container and on-container colours in the constructor, and
 * icon and message are both drawn in the second, so they match.
 */
#include "palvex_pdf/ui/kit/banner.h"

#include "palvex_pdf/ui/shell/app_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

Banner::Banner(const QString& iconName, const QString& text, Tone tone, QWidget* parent)
    : OutlinedCard(parent), text_(new QLabel(text, this)), actions_(new QHBoxLayout())
{
    const ColorScheme& c = AppTheme::current().colors();
    const QColor fill = tone == Tone::error ? c.errorContainer : c.secondaryContainer;
    const QColor ink = tone == Tone::error ? c.onErrorContainer : c.onSecondaryContainer;
    setFillColor(fill);
    // Border and fill share one colour, so no outline shows.
    setBorderColor(fill);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 12, 8);
    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcons::pixmap(iconName, QSize(24, 24), ink, devicePixelRatioF()));
    icon->setFixedSize(24, 24);
    row->addWidget(icon, 0, Qt::AlignTop);
    text_->setObjectName(QStringLiteral("banner-text"));
    text_->setWordWrap(true);
    text_->setFont(AppTheme::font(TextRole::bodyMedium));
    text_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(ink)));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text_, 1);
    layout->addLayout(row);
    // Until addAction() is called the row holds only this stretch; buttons added later line up at
    // the end, in call order.
    actions_->addStretch(1);
    layout->addLayout(actions_);
}

AppButton* Banner::addAction(const QString& text, std::function<void()> onClick)
{
    auto* button = new AppButton(AppButton::Variant::text, text, this);
    // Using the banner as context drops the connection when it is destroyed.
    connect(button, &QPushButton::clicked, this, std::move(onClick));
    actions_->addWidget(button);
    return button;
}

} // namespace app
