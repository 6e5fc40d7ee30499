/*
 * Shows one library document as a card with its number, badge, name, last-opened date, star and
 * menu. The constructor builds these from left to right out of the document it is given. Clicks
 * and keys end in one of the callbacks in actions_, run through call(), which skips an unset one;
 * the row itself changes no document. The menu comes from the table in menuEntries(), and
 * menuValues() takes its list from the same place.
 */
#include "palvex_pdf/ui/home/document_row.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/medium_date.h"
#include "palvex_pdf/ui/home/folder_browser_names.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace app::detail {
namespace {

// A circle in the container colour with the PDF icon in its middle.
class PdfBadge : public QWidget {
public:
    PdfBadge(int radius, int iconSize, QWidget* parent) : QWidget(parent), iconSize_(iconSize)
    {
        setFixedSize(2 * radius, 2 * radius);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.primaryContainer);
        painter.drawEllipse(rect());
        // Rendered at the widget's device pixel ratio to stay sharp on dense screens; in logical
        // pixels it still measures iconSize_.
        const QPixmap icon = AppIcons::pixmap(QStringLiteral("pdf"), QSize(iconSize_, iconSize_), colors.onPrimaryContainer,
                                              devicePixelRatioF());
        // Integer division in logical pixels: radius 14 and icon 17 give (28 - 17) / 2 = 5, so the
        // odd pixel is left at the right and bottom.
        painter.drawPixmap((width() - iconSize_) / 2, (height() - iconSize_) / 2, icon);
    }

private:
    int iconSize_;
};

// The callback is a pointer to a member, not a function: one table can then serve all rows, and
// each row looks the function up in its own actions_.
struct MenuEntry {
    const char* key;
    const char* value;
    const char* icon; // empty: a plain text entry
    std::function<void()> DocumentRowActions::*call;
};

// Built on first use and then shared. The order here is the order of the menu and of menuValues().
const std::array<MenuEntry, 6>& menuEntries()
{
    static const std::array<MenuEntry, 6> entries{{
        {"folder.printPdf", "print", "print", &DocumentRowActions::onPrint},
        {"folder.sendPdf", "share", "share", &DocumentRowActions::onShare},
        {"folder.sendMail", "email", "mail", &DocumentRowActions::onEmail},
        {"folder.sendWhatsApp", "whatsapp", "chat", &DocumentRowActions::onWhatsApp},
        {"folder.moveTo", "move", "", &DocumentRowActions::onMove},
        {"folder.removeFromLibrary", "remove", "", &DocumentRowActions::onRemove},
    }};
    return entries;
}

void call(const std::function<void()>& callback)
{
    if (callback) {
        callback();
    }
}

} // namespace

CompactNameLabel::CompactNameLabel(const QString& name, QWidget* parent) : ElidedLabel(name, parent)
{
    // Ignored lets the layout set the width without regard to the length of the name.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setWholeTextToolTip(true);
    // While the base constructor runs, this class's overrides are not in effect yet, so the
    // fitting is asked for again here.
    refit();
}

QString CompactNameLabel::fitted(const QString& line, int width) const
{
    // The name is first shortened as a file name; the base class then fits that result to the same
    // width.
    return ElidedLabel::fitted(compactFilename(line, font(), width, layoutDirection()), width);
}

// Width 0 lets the row shrink as far as its other parts allow; the height of one line is kept.
QSize CompactNameLabel::minimumSizeHint() const { return {0, textLineHeight(fontMetrics())}; }

DocumentRow::DocumentRow(int index, const LibraryDocument& document, bool compact, bool enabled, DocumentRowActions actions,
                         QWidget* parent)
    : OutlinedCard(parent, radius::medium), document_(document), actions_(std::move(actions))
{
    const QString& id = document.id();
    setObjectName(QStringLiteral("library-document-") + id);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(document.name());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 4, 6);
    row->setSpacing(0);

    index_ = new QLabel(this);
    // Writes to index_, so the label has to exist by now.
    setIndex(index);
    index_->setFixedWidth(compact ? 30 : 32);
    index_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(index_);
    row->addSpacing(6);
    badge_ = new PdfBadge(compact ? 12 : 14, compact ? 15 : 17, this);
    row->addWidget(badge_);
    row->addSpacing(8);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    name_ = new CompactNameLabel(document.name(), this);
    name_->setFont(AppTheme::font(TextRole::titleMedium));
    lines->addWidget(name_);
    // The day is taken in local time: opened at 23:30 UTC, a document shows the next day's date
    // where the clock is two hours ahead.
    const QDate opened = QDateTime::fromMSecsSinceEpoch(document.lastOpenedAt().millisecondsSinceEpoch(), Qt::LocalTime).date();
    const QString dateText = mediumDateText(AppStrings::of(parent).locale(), opened);
    date_ = new ElidedLabel(dateText, this);
    date_->setFont(AppTheme::font(TextRole::bodySmall));
    date_->setColor(AppTheme::current().colors().onSurfaceVariant);
    date_->setToolTip(app::trArgs(parent, QStringLiteral("folder.lastOpened"), {{QStringLiteral("date"), dateText}}));
    lines->addWidget(date_);
    // The stretch gives the name and date the width that the other parts leave over.
    row->addLayout(lines, 1);

    const bool favorite = document.isFavorite();
    favorite_ = new IconButton(favorite ? QStringLiteral("star_filled") : QStringLiteral("star"), this);
    favorite_->setObjectName(QStringLiteral("library-document-favorite-") + id);
    // The tooltip names what a click will do, while the icon shows the present state: a filled
    // star goes with "folder.removeFavorite".
    favorite_->setToolTip(app::tr(parent, favorite ? QStringLiteral("folder.removeFavorite") : QStringLiteral("folder.markFavorite")));
    connect(favorite_, &QToolButton::clicked, this, [this] { call(actions_.onToggleFavorite); });
    row->addWidget(favorite_);

    menuButton_ = new IconButton(QStringLiteral("more_vert"), this);
    menuButton_->setObjectName(QStringLiteral("library-document-menu-") + id);
    menuButton_->setToolTip(app::tr(parent, QStringLiteral("folder.moreOptions")));
    // Needs menuButton_, which becomes the menu's parent and so deletes the menu along with
    // itself.
    buildMenu();
    // popup() returns at once, and the chosen entry reports through its own triggered signal. The
    // menu's corner is placed at the button's lower left.
    connect(menuButton_, &QToolButton::clicked, this,
            [this] { menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height()))); });
    row->addWidget(menuButton_);

    // Last, so that it takes in the finished row: disabling also disables the star and the menu
    // button, and the resulting EnabledChange event replaces the hand cursor set above.
    setEnabled(enabled);
}

void DocumentRow::setIndex(int index) { index_->setText(QString::number(index) + QLatin1Char('.')); }

const QStringList& DocumentRow::menuValues()
{
    static const QStringList values = [] {
        QStringList list;
        for (const MenuEntry& entry : menuEntries()) {
            list.append(QString::fromLatin1(entry.value));
        }
        return list;
    }();
    return values;
}

void DocumentRow::buildMenu()
{
    menu_ = new QMenu(menuButton_);
    menu_->setObjectName(QStringLiteral("library-document-menu-entries"));
    // Every entry is 48 pixels high; icons only on the first four.
    menu_->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; max-height: 48px; padding: 0 16px 0 12px; }"));
    for (const MenuEntry& entry : menuEntries()) {
        const QString text = app::tr(parentWidget(), QString::fromLatin1(entry.key));
        // An empty icon name selects the overload without an icon, so no lookup is made for "move"
        // and "remove".
        QAction* action = *entry.icon != '\0' ? menu_->addAction(AppIcons::icon(QString::fromLatin1(entry.icon)), text)
                                              : menu_->addAction(text);
        action->setData(QString::fromLatin1(entry.value));
        const auto callback = entry.call;
        // Only the pointer to the member is captured; the function is fetched from actions_ when
        // the entry is chosen.
        connect(action, &QAction::triggered, this, [this, callback] { call(actions_.*callback); });
    }
}

// Shared by mouse and keyboard, so the check for a disabled row sits in one place.
void DocumentRow::open()
{
    if (isEnabled()) {
        call(actions_.onOpen);
    }
}

void DocumentRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Opens on release, and only inside the row: pressing and then dragging off it before letting
    // go opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        open();
        return;
    }
    OutlinedCard::mouseReleaseEvent(event);
}

void DocumentRow::keyPressEvent(QKeyEvent* event)
{
    // Key_Return is the main key and Key_Enter the one on the keypad. Handled keys end here;
    // others go on to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        open();
        return;
    }
    OutlinedCard::keyPressEvent(event);
}

void DocumentRow::changeEvent(QEvent* event)
{
    OutlinedCard::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

} // namespace app::detail
