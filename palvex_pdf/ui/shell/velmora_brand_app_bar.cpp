/*
 * Builds a fixed-height bar: a brand strip in a toolbar and, if asked for, a row below it with a
 * leading widget or back button and an elided title. The back button starts hidden; each time the
 * bar is shown it looks up its navigator, follows that navigator's stack and decides whether the
 * button appears.
 */
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"

#include "palvex_pdf/ui/kit/back_button.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/max_width_column.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/velmora_brand_strip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int titlePadding = 16;

} // namespace

// The strip is created without a parent and gets one when the toolbar layout takes it. onLogoTap
// is moved out of the options here, so the body must not use it.
VelmoraBrandAppBar::VelmoraBrandAppBar(Options options, QWidget* parent)
    : QWidget(parent), showTitleRow_(options.showTitleRow), titleRowHeight_(options.titleRowHeight),
      strip_(new VelmoraBrandStrip(options.actions, std::move(options.onLogoTap)))
{
    setObjectName(QStringLiteral("velmora-brand-app-bar"));
    setFixedHeight(preferredHeight());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The toolbar: the strip centred with room above and below.
    auto* toolbar = new QWidget(this);
    toolbar->setFixedHeight(toolbarHeight);
    auto* toolbarLayout = new QVBoxLayout(toolbar);
    // An odd difference leaves its spare pixel below: 15 would split into 7 above and 8 below, so
    // margins and strip still add up to the toolbar height.
    const int room = (toolbarHeight - VelmoraBrandStrip::stripHeight) / 2;
    toolbarLayout->setContentsMargins(0, room, 0, toolbarHeight - VelmoraBrandStrip::stripHeight - room);
    toolbarLayout->addWidget(strip_);
    column->addWidget(toolbar);
    if (!showTitleRow_) {
        // The title row is not built at all: a hidden row must not take height.
        if (options.leading != nullptr) {
            // The bar takes over the leading widget. With no row to place it in, it has to be
            // disposed of here.
            options.leading->deleteLater();
        }
        // titleRow_ and back_ are not assigned on this path, which is why setTitleRowHeight() and
        // showEvent() test them for null.
        return;
    }
    auto* rowColumn = new MaxWidthColumn(titleRowMaxWidth, this);
    rowColumn->setObjectName(QStringLiteral("velmora-page-title-row"));
    rowColumn->setFixedHeight(titleRowHeight_);
    titleRow_ = rowColumn;
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (options.leading != nullptr) {
        row->addWidget(options.leading, 0, Qt::AlignVCenter);
    } else {
        // Made only when the caller gave no leading widget; a widget from the caller is never
        // shown or hidden by the navigator logic below.
        back_ = new BackButton(rowColumn->content());
        back_->hide();
        row->addWidget(back_, 0, Qt::AlignVCenter);
    }
    title_ = new ElidedLabel(options.title, rowColumn->content());
    title_->setObjectName(QStringLiteral("velmora-page-title"));
    title_->setFont(AppTheme::font(TextRole::titleLarge));
    title_->setContentsMargins(titlePadding, 0, titlePadding, 0);
    // The stretch gives the title all the width the leading item leaves.
    row->addWidget(title_, 1);
    rowColumn->contentLayout()->addLayout(row);
    column->addWidget(rowColumn);
}

void VelmoraBrandAppBar::setTitleRowHeight(int height)
{
    if (height == titleRowHeight_) {
        return;
    }
    // The height is stored even without a title row, but preferredHeight() then leaves it out, so
    // the bar keeps the toolbar's height.
    titleRowHeight_ = height;
    if (titleRow_ != nullptr) {
        titleRow_->setFixedHeight(height);
    }
    setFixedHeight(preferredHeight());
}

int VelmoraBrandAppBar::preferredHeight(bool showTitleRow, int titleRowHeight)
{
    return toolbarHeight + (showTitleRow ? titleRowHeight : 0);
}

QSize VelmoraBrandAppBar::sizeHint() const
{
    return {VelmoraBrandStrip::maxContentWidth, preferredHeight()};
}

// Which navigator the bar is on is known only once its page is in place.
void VelmoraBrandAppBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (back_ == nullptr) {
        return;
    }
    // The bar can be shown many times, perhaps under another navigator. Dropping the old
    // connection first prevents repeated refreshes and stops it following the earlier one.
    disconnect(navigatorWatch_);
    if (auto* navigator = Navigator::of(this)) {
        navigatorWatch_ = connect(navigator, &Navigator::stackChanged, this, &VelmoraBrandAppBar::refreshBackButton);
    }
    // The signal reports later changes only, so the present stack is checked at once.
    refreshBackButton();
}

// Like a route that can be popped: any page but the navigator's first one.
void VelmoraBrandAppBar::refreshBackButton()
{
    const Navigator* navigator = Navigator::of(this);
    bool canGoBack = false;
    if (navigator != nullptr) {
        const QWidget* first = navigator->firstPage();
        // Being able to pop is not enough: with another page pushed over it, a bar on the first
        // page would otherwise gain a back button. Without a navigator the button stays hidden.
        const bool onFirst = first != nullptr && (first == this || first->isAncestorOf(this));
        canGoBack = !onFirst && navigator->canPop();
    }
    back_->setVisible(canGoBack);
}

void VelmoraBrandAppBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The theme is read at each paint, so a changed background appears with the next repaint.
    painter.fillRect(rect(), AppTheme::current().pageBackground());
}

} // namespace app
