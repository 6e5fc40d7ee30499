/*
 * Builds one tab of the reader window from a fixed snapshot: the name, the selected flag and the
 * theme colours are read once in the constructor, and nothing here changes them later. The
 * selected flag picks the icon and label colours and the bold font, makes paintEvent draw the
 * filled background, and turns off selection by click. Clicks leave through two callbacks, one run
 * by the tab's own mouse release and one by the close button.
 */
#include "palvex_pdf/ui/reader/reader_tab_button.h"

#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace app::detail {

namespace {

// Names of successive edits share their beginning ("Informe-editado-…"): cut in the middle, the
// end that tells them apart stays.
class MiddleElidedLabel final : public ElidedLabel {
public:
    using ElidedLabel::ElidedLabel;

protected:
    [[nodiscard]] QString fitted(const QString& line, int width) const override
    {
        return fontMetrics().elidedText(line, Qt::ElideMiddle, width);
    }
};

} // namespace

ReaderTabButton::ReaderTabButton(const QString& id, const QString& name, bool selected, std::function<void()> onSelect,
                                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), selected_(selected), onSelect_(std::move(onSelect))
{
    setObjectName(QStringLiteral("reader-tab-") + id);
    // With the strip 48 high this gives a tab of 210 by 40.
    setFixedSize(tabWidth, stripHeight - 8);
    setAttribute(Qt::WA_StyledBackground, false);
    const ColorScheme& colors = AppTheme::current().colors();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 2, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    const QColor iconColor = selected ? colors.primary : colors.onSurfaceVariant;
    icon->setPixmap(AppIcons::pixmap(QStringLiteral("pdf"), QSize(18, 18), iconColor, devicePixelRatioF()));
    row->addWidget(icon);
    auto* label = new MiddleElidedLabel(name, this);
    label->setObjectName(QStringLiteral("reader-tab-name"));
    label->setWholeTextToolTip(true);
    // The tab carries the name too, so hovering over the icon or the margins also shows it.
    setToolTip(name);
    QFont font = label->font();
    font.setBold(selected);
    label->setFont(font);
    label->setColor(selected ? colors.onSecondaryContainer : colors.onSurfaceVariant);
    row->addWidget(label, 1);
    auto* close = new IconButton(QStringLiteral("close"), this);
    close->setObjectName(QStringLiteral("reader-tab-close-") + id);
    close->setFixedSize(28, 28);
    bindToolTip(close, QStringLiteral("reader.closeNamed"), {{QStringLiteral("name"), name}});
    // The close callback is moved into the connection and not kept as a member, so it lives as
    // long as the close button's connection does.
    connect(close, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
    row->addWidget(close);
    setCursor(Qt::PointingHandCursor);
}

void ReaderTabButton::paintEvent(QPaintEvent* /*event*/)
{
    if (!selected_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppTheme::current().colors().secondaryContainer);
    // The half-pixel inset keeps the antialiased edge inside the widget: a 210 by 40 tab is filled
    // as 209 by 39, starting at 0.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void ReaderTabButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The release has to land inside the tab, so pressing, dragging away and letting go cancels
    // the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !selected_) {
        onSelect_();
    }
}

} // namespace app::detail
