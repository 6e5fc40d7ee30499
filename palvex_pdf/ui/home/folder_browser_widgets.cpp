/*
 * Draws and assembles the pieces of the folder browser: a button that paints its own box, icon and
 * elided text, a folder row made of that button, a count and a menu, and a column of document
 * rows. The folder row reports clicks through the callbacks it was given. The column hands
 * WindowedColumn functions that identify, build, refit and order the rows, and setDocuments stores
 * the data those functions read before it announces the rows.
 */
#include "palvex_pdf/ui/home/folder_browser_widgets.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/home/document_row.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/shell/focus_ring.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <array>
#include <tuple>
#include <cmath>

namespace app::detail {
namespace {

constexpr int cellHeight = 40;
constexpr int cellInset = 12;
constexpr int cellIconSize = 20;
constexpr int cellIconGap = 8;

// Whether a row built for `a` shows and acts on `b` alike: every field equal. Stricter than equal
// JSON texts and far cheaper, which counts when every scroll step compares the rows in sight.
bool sameRowDocument(const LibraryDocument& a, const LibraryDocument& b)
{
    // refit keeps a built row on the strength of this answer, so a document field the row comes to
    // show or act on has to be compared here too, or the row would stay out of date.
    return a.id() == b.id() && a.name() == b.name() && a.isFavorite() == b.isFavorite() && a.folderId() == b.folderId() &&
           a.lastOpenedAt() == b.lastOpenedAt() && a.importedAt() == b.importedAt() && a.contentHash() == b.contentHash() &&
           a.cloudEligible() == b.cloudEligible();
}

} // namespace

// The foreground is read from the theme once here, and setColors replaces it; painting reads the
// theme afresh for the outline, the focus ring and the disabled state.
LibraryCellButton::LibraryCellButton(const QString& text, Options options, QWidget* parent)
    : QAbstractButton(parent), options_(std::move(options)), foreground_(AppTheme::current().colors().primary), fill_(Qt::transparent)
{
    setText(text);
    setAccessibleName(text);
    setFont(AppTheme::font(TextRole::labelLarge));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Draws its focus ring itself.
    setProperty(FocusRing::ownRingProperty, true);
    setFixedHeight(cellHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LibraryCellButton::setColors(const QColor& foreground, const QColor& fill)
{
    foreground_ = foreground;
    fill_ = fill;
    update();
}

void LibraryCellButton::setIconName(const QString& iconName)
{
    options_.iconName = iconName;
    update();
}

// The area the text may use, right of the icon when there is one: a button 200 wide with an icon
// starts its text at 12 + 20 + 8 = 40 and has 148 left after the right inset.
QRect LibraryCellButton::textRect() const
{
    int left = cellInset;
    if (!options_.iconName.isEmpty()) {
        left += cellIconSize + cellIconGap;
    }
    return rect().adjusted(left, 0, -cellInset, 0);
}

QString LibraryCellButton::shownText() const
{
    return elidedLines(text(), font(), textRect().width(), options_.lines);
}

QSize LibraryCellButton::sizeHint() const
{
    const int iconPart = options_.iconName.isEmpty() ? 0 : cellIconSize + cellIconGap;
    // Rounded up and given one pixel more, so that at this width the text area is not narrower
    // than the text: 57.3 becomes 59, and with an icon the hint is 24 + 28 + 59 = 111.
    const int textWidth = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
    return {2 * cellInset + iconPart + textWidth, cellHeight};
}

QSize LibraryCellButton::minimumSizeHint() const
{
    const int iconPart = options_.iconName.isEmpty() ? 0 : cellIconSize + cellIconGap;
    // Room for the ellipsis alone, so a layout may squeeze the button below its hint and the text
    // is elided.
    return {2 * cellInset + iconPart + fontMetrics().horizontalAdvance(QStringLiteral("…")), cellHeight};
}

void LibraryCellButton::paintEvent(QPaintEvent*)
{
    const ColorScheme& colors = AppTheme::current().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor foreground = isEnabled() ? foreground_ : withOpacity(colors.onSurface, 0.38);
    QColor fill = fill_;
    if (isEnabled() && (isDown() || underMouse())) {
        // A transparent fill has nothing to darken, so the foreground colour is laid on thinly
        // instead, more strongly while pressed than while hovered.
        fill = fill.alpha() == 0 ? withOpacity(foreground_, isDown() ? 0.12 : 0.08) : fill.darker(105);
    }
    // A pen one pixel wide is centred on its path; half a pixel inwards keeps the outline on whole
    // pixels and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(options_.look == Look::outlined ? QPen(isEnabled() ? colors.outline : withOpacity(colors.onSurface, 0.12), 1)
                                                   : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius::medium, radius::medium);
    if (hasFocus()) {
        painter.setPen(QPen(colors.onSurface, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius::medium, radius::medium);
    }

    const QRect textArea = textRect();
    const QString shown = shownText();
    const int textWidth = std::min(textArea.width(), QFontMetrics(font()).boundingRect(textArea, Qt::TextWordWrap, shown).width());
    int iconLeft = cellInset;
    // For a button 200 wide and text 60 wide the icon starts at (200 - 20 - 8 - 60) / 2 = 56 and
    // the text at 84, ending at 144 with 56 to spare. Text too wide for that keeps the icon at the
    // inset.
    if (options_.centred && !options_.iconName.isEmpty()) {
        // Icon and text centred together.
        iconLeft = std::max(cellInset, (width() - cellIconSize - cellIconGap - textWidth) / 2);
    }
    if (!options_.iconName.isEmpty()) {
        const QPixmap icon =
            AppIcons::pixmap(options_.iconName, QSize(cellIconSize, cellIconSize), foreground, devicePixelRatioF());
        painter.drawPixmap(iconLeft, (height() - cellIconSize) / 2, icon);
    }
    painter.setPen(foreground);
    painter.setFont(font());
    QRect drawArea = textArea;
    Qt::Alignment alignment = Qt::AlignVCenter | (options_.centred ? Qt::AlignHCenter : Qt::AlignLeading);
    // Beside a centred icon the text starts right after it; centring it again in the whole area
    // would pull the two apart.
    if (options_.centred && !options_.iconName.isEmpty()) {
        drawArea.setLeft(iconLeft + cellIconSize + cellIconGap);
        alignment = Qt::AlignVCenter | Qt::AlignLeading;
    }
    painter.drawText(drawArea, static_cast<int>(alignment), shown);
}

void LibraryCellButton::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the button like Space does, as the keyboard user expects of a list entry.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Texts and colours are taken once, while the row is built, so another language needs a new row.
FolderRow::FolderRow(const LibraryFolder& folder, int count, Actions actions, QWidget* parent)
    : OutlinedCard(parent, radius::medium), folder_(folder), count_(count), actions_(std::move(actions))
{
    const ColorScheme& colors = AppTheme::current().colors();
    setObjectName(QStringLiteral("library-folder-") + folder.id());
    setFixedHeight(cellHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    name_ = new LibraryCellButton(folder.name(), {LibraryCellButton::Look::text, QStringLiteral("folder"), 1, false}, this);
    name_->setObjectName(QStringLiteral("library-folder-open-") + folder.id());
    name_->setColors(colors.onSurface, Qt::transparent);
    // Ignoring the width the text asks for lets a long name be elided; otherwise its size hint
    // would count towards the width the row asks for.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(name_, &QAbstractButton::clicked, this, [this] {
        if (actions_.onOpen) {
            actions_.onOpen();
        }
    });
    row->addWidget(name_, 1);

    countLabel_ = new QLabel(app::trCount(parent, QStringLiteral("folder.pdfCountOne"), QStringLiteral("folder.pdfCount"), count), this);
    countLabel_->setObjectName(QStringLiteral("library-folder-count-") + folder.id());
    countLabel_->setFont(AppTheme::font(TextRole::bodySmall));
    countLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.onSurfaceVariant)));
    row->addWidget(countLabel_);

    menuButton_ = new IconButton(QStringLiteral("more_vert"), this);
    menuButton_->setObjectName(QStringLiteral("library-folder-menu-") + folder.id());
    menuButton_->setToolTip(app::tr(parent, QStringLiteral("folder.options")));
    menuButton_->setFixedSize(cellHeight, cellHeight);
    menu_ = new QMenu(menuButton_);
    menu_->setObjectName(QStringLiteral("library-folder-menu-entries"));
    menu_->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; max-height: 48px; padding: 0 16px 0 16px; }"));
    // Label key, action data and the callback each entry runs: "folder.moveEntireTo" becomes an
    // entry with the data "move" that calls onMove.
    const std::array<std::tuple<const char*, const char*, std::function<void()> Actions::*>, 3> entries{{
        {"folder.renameShort", "rename", &Actions::onRename},
        {"folder.moveEntireTo", "move", &Actions::onMove},
        {"folder.remove", "delete", &Actions::onDelete},
    }};
    for (const auto& [key, value, call] : entries) {
        QAction* action = menu_->addAction(app::tr(parent, QString::fromLatin1(key)));
        action->setData(QString::fromLatin1(value));
        // `call` refers into the local table, which is gone when the entry is chosen, so the
        // lambda keeps a copy of the member pointer. The callback itself is looked up in actions_
        // at that moment, and an empty one does nothing.
        const auto callback = call;
        connect(action, &QAction::triggered, this, [this, callback] {
            if (actions_.*callback) {
                (actions_.*callback)();
            }
        });
    }
    connect(menuButton_, &QToolButton::clicked, this,
            [this] { menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height()))); });
    row->addWidget(menuButton_);
}

// The base class is constructed before documents_, compact_, enabled_ and factory_, so it may
// store these functions but must not call them until construction is over.
DocumentColumn::DocumentColumn(RowFactory factory, QWidget* parent)
    : WindowedColumn(
          {
              .key = [this](int index) { return documents_.at(index).id(); },
              .build =
                  [this](int index, QWidget* column) {
                      // Rows are numbered from one, list positions from zero: position 0 is built
                      // as row 1.
                      DocumentRow* row = factory_(index + 1, documents_.at(index), compact_, column);
                      row->setEnabled(enabled_);
                      return row;
                  },
              .refit =
                  [this](QWidget* built, int from, int to) {
                      auto* row = static_cast<DocumentRow*>(built);
                      if (!sameRowDocument(row->document(), documents_.at(to))) {
                          return false;
                      }
                      // A row whose document merely moved is renumbered, not rebuilt: from
                      // position 4 to 3 it turns from row 5 into row 4.
                      if (from != to) {
                          row->setIndex(to + 1);
                      }
                      // Set even for an unchanged document, since the comparison above does not
                      // cover it.
                      row->setEnabled(enabled_);
                      return true;
                  },
              // Each row before its star and its menu.
              .tabStops =
                  [](QWidget* built) {
                      auto* row = static_cast<DocumentRow*>(built);
                      return QList<QWidget*>{row, row->favoriteButton(), row->menuButton()};
                  },
          },
          spacing, parent),
      factory_(std::move(factory))
{
    setObjectName(QStringLiteral("library-document-list"));
}

int DocumentColumn::measureRowHeight(bool compact)
{
    // Every row has the height of this one: the name and date lines are one line each.
    const LibraryDocument probe(QStringLiteral("probe"), QStringLiteral("probe"), QStringLiteral("probe.pdf"), DateTime::nowUtc(),
                                DateTime::nowUtc(), false, std::nullopt, true);
    // Parented to the column so that inherited fonts and styles count in the measurement; the
    // unique_ptr deletes it on return.
    const std::unique_ptr<DocumentRow> row(new DocumentRow(1, probe, compact, true, {}, this));
    return row->sizeHint().height();
}

void DocumentColumn::dropRows()
{
    WindowedColumn::dropRows();
    // Zero marks the height as unknown, so the next setDocuments measures again even when
    // `compact` is the same.
    measuredHeight_ = 0;
}

void DocumentColumn::setDocuments(DocumentSelection documents, bool compact, bool enabled)
{
    if (compact != compact_ || measuredHeight_ == 0) {
        // Measuring has to follow dropRows, which clears measuredHeight_.
        dropRows();
        compact_ = compact;
        measuredHeight_ = measureRowHeight(compact);
    }
    documents_ = std::move(documents);
    enabled_ = enabled;
    // Comes last because the functions given to the base read documents_, compact_ and enabled_.
    setRows(static_cast<int>(documents_.size()), measuredHeight_);
}

QList<DocumentRow*> DocumentColumn::rows() const
{
    QList<DocumentRow*> rows;
    // Holds the rows built at present, which can be fewer than the documents; the cast relies on
    // the build function returning nothing but DocumentRow.
    for (QWidget* row : builtRows()) {
        rows.append(static_cast<DocumentRow*>(row));
    }
    return rows;
}

DocumentRow* DocumentColumn::reveal(int index) { return static_cast<DocumentRow*>(revealRow(index)); }

} // namespace app::detail
