/*
 * Provides the toolbar above a reader page, with its drop-down menus, direct buttons and search
 * field, and the guarded commands that link them to the page. Menus are described as lists of
 * plain items, built from the page's state when a menu is about to show and turned into actions by
 * fillReaderMenu, so their entries need no refresh in between. The permanent buttons do:
 * updateState sets them, and the owner must call it when the page changes. Clicks go through
 * readerCommand, directly or by way of readerTask, and are dropped if the page has been destroyed.
 */
#include "palvex_pdf/ui/reader/reader_toolbar.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/reader/elevated_menu.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <cmath>

namespace app {

namespace {

constexpr int kToolbarItemHeight = 48;
constexpr int kToolbarIconSize = 20;
constexpr int kMenuArrowSize = 18;
constexpr int kSearchFieldHeight = 40;

// Adapts a coroutine member of the page to a plain callback. The returned task is dropped on
// purpose: a QCoro task starts running when it is called and carries on without its Task object,
// so the click handler returns at the first suspension.
std::function<void()> readerTask(ReaderDocumentPage& page, QCoro::Task<> (ReaderDocumentPage::*member)())
{
    return readerCommand(page, [member](ReaderDocumentPage& target) { (target.*member)(); });
}

QString readerText(const ReaderDocumentPage& page, const QString& key)
{
    return app::tr(&page, key);
}

// Makes a flat button with icon and text that does nothing yet: the caller gives it an object name
// and connects its click.
QToolButton* makeDirectAction(const QString& icon, const QString& labelKey, const QString& tooltipKey, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setIcon(AppIcons::icon(icon));
    button->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
    button->setMinimumHeight(kToolbarItemHeight);
    button->setCursor(Qt::PointingHandCursor);
    bindText(button, labelKey);
    bindToolTip(button, tooltipKey);
    return button;
}

} // namespace

// Wraps a command so that it can outlive the page. The QPointer becomes null when the page is
// destroyed, and the call then does nothing. The command itself must not be empty, since calling
// an empty std::function throws.
std::function<void()> readerCommand(ReaderDocumentPage& page, std::function<void(ReaderDocumentPage&)> command)
{
    return [handle = QPointer<ReaderDocumentPage>(&page), command = std::move(command)] {
        if (handle) {
            command(*handle);
        }
    };
}

// Replaces the whole content of a menu and calls itself for nested ones. Texts, states and
// callbacks are copied into the actions, so the items may be temporary and can go as soon as this
// returns.
void fillReaderMenu(QMenu& menu, const std::vector<ReaderMenuItem>& items)
{
    // actions() returns a copy of the list, so removing entries from the menu does not disturb the
    // loop.
    for (QAction* old : menu.actions()) {
        menu.removeAction(old);
        // Only actions that belong to this menu are deleted; one with another parent is just taken
        // out, because its owner deletes it. Deletion waits for the event loop, so an action that
        // is still emitting a signal is not destroyed under it.
        if (old->parent() == &menu) {
            old->deleteLater();
        }
    }
    for (const ReaderMenuItem& item : items) {
        if (item.divider) {
            menu.addSeparator();
            continue;
        }
        // For an item with a submenu only the value and the text are used; its icon, enabled flag
        // and run callback are not applied. "reader.organizePages" takes this path and gets a
        // nested menu with three entries.
        if (!item.submenu.empty()) {
            auto* submenu = new ElevatedMenu(item.text, &menu);
            submenu->setObjectName(QStringLiteral("reader-submenu-") + item.value);
            fillReaderMenu(*submenu, item.submenu);
            QAction* entry = menu.addMenu(submenu);
            entry->setObjectName(item.value);
            entry->setData(item.value);
            continue;
        }
        auto* action = new QAction(item.text, &menu);
        action->setObjectName(item.value);
        action->setData(item.value);
        if (!item.icon.isEmpty()) {
            action->setIcon(AppIcons::icon(item.icon));
        }
        action->setEnabled(item.enabled);
        // The callback is copied into the connection because the item does not outlive the
        // filling. An item without a callback still appears, but choosing it runs nothing.
        if (item.run) {
            QObject::connect(action, &QAction::triggered, &menu, [run = item.run] { run(); });
        }
        menu.addAction(action);
    }
}

// Builds the button from three labels in a layout instead of the push button's own icon and text,
// which leaves room for the arrow at the end. The items function is kept, not called here: it runs
// again each time the menu is about to show.
ReaderMenuButton::ReaderMenuButton(const QString& icon, const QString& labelKey, std::function<std::vector<ReaderMenuItem>()> items,
                                   QWidget* parent)
    : QPushButton(parent), menu_(new ElevatedMenu(this)), items_(std::move(items))
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(kToolbarItemHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 6, 0);
    row->setSpacing(6);
    const QColor iconColor = AppTheme::current().colors().onSurfaceVariant;
    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(AppIcons::pixmap(icon, QSize(kToolbarIconSize, kToolbarIconSize), iconColor, devicePixelRatioF()));
    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("reader-menu-button-label"));
    bindText(text, labelKey);
    // The button has no text of its own, so the accessible name is taken from the label. This is
    // bound after the label's text, which it reads.
    TextBinding::bind(this, [this, text] { setAccessibleName(text->text()); });
    auto* arrow = new QLabel(this);
    arrow->setPixmap(AppIcons::pixmap(QStringLiteral("arrow_drop_down"), QSize(kMenuArrowSize, kMenuArrowSize), iconColor,
                                      devicePixelRatioF()));
    for (QLabel* part : {iconLabel, text, arrow}) {
        // Without this the labels would take the mouse events, and only the gaps between them
        // would act as the button.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(part);
    }
    // Filling at this moment gives the entries the texts and enabled states that hold on opening,
    // with no need to track changes while the menu is closed.
    connect(menu_, &QMenu::aboutToShow, this, [this] { fillReaderMenu(*menu_, items_()); });
    connect(this, &QPushButton::clicked, this, &ReaderMenuButton::toggleMenu);
}

// The base class works out its hint from the button's own text and icon, which are empty here, so
// the size comes from the layout. Content 20 high still gives 48, while content 60 high gives 60.
QSize ReaderMenuButton::sizeHint() const
{
    const QSize content = layout()->sizeHint();
    return {content.width(), std::max(kToolbarItemHeight, content.height())};
}

// A click opens the menu or closes it if it is showing. It is anchored at the button's bottom left
// corner, in global coordinates because the menu is a window of its own.
void ReaderMenuButton::toggleMenu()
{
    if (menu_->isVisible()) {
        menu_->close();
        return;
    }
    menu_->popupBelow(mapToGlobal(QPoint(0, height())));
}

ReaderToolbar::ReaderToolbar(ReaderDocumentPage& page, QWidget* parent) : QFrame(parent), page_(page)
{
    setObjectName(QStringLiteral("reader-desktop-toolbar"));
    const ColorScheme& colors = AppTheme::current().colors();
    setStyleSheet(QStringLiteral("#reader-desktop-toolbar { background: %1; border-bottom: 1px solid %2; }")
                      .arg(colors.surface.name(), colors.outlineVariant.name()));
    auto* row = new QHBoxLayout(this);
    // The bottom margin of 1 leaves the border line from the style sheet uncovered by the
    // children.
    row->setContentsMargins(4, 0, 8, 1);
    row->setSpacing(4);
    // Only the left part has a stretch factor, so it takes up the width that the search field and
    // the icon buttons leave over.
    row->addWidget(buildLeftPart(), 1);

    buildSearchField();
    row->addWidget(searchField_);
    print_ = new IconButton(QStringLiteral("print"), this);
    print_->setObjectName(QStringLiteral("reader-desktop-print-button"));
    bindToolTip(print_, QStringLiteral("reader.printPdf"));
    connect(print_, &QAbstractButton::clicked, this, readerTask(page_, &ReaderDocumentPage::print));
    row->addWidget(print_);
    // No tooltip is bound to this button, because its text depends on the state; updateState sets
    // it together with the icon.
    favorite_ = new IconButton(QStringLiteral("star"), this);
    favorite_->setObjectName(QStringLiteral("reader-desktop-favorite-button"));
    connect(favorite_, &QAbstractButton::clicked, this, readerTask(page_, &ReaderDocumentPage::toggleFavorite));
    row->addWidget(favorite_);
    overflow_ = new IconButton(QStringLiteral("more_vert"), this);
    overflow_->setObjectName(QStringLiteral("reader-desktop-overflow-button"));
    bindToolTip(overflow_, QStringLiteral("reader.moreActions"));
    overflowMenu_ = new ElevatedMenu(overflow_);
    overflowMenu_->setObjectName(QStringLiteral("reader-overflow-menu"));
    connect(overflowMenu_, &QMenu::aboutToShow, this, [this] { fillReaderMenu(*overflowMenu_, overflowItems()); });
    connect(overflow_, &QAbstractButton::clicked, this, &ReaderToolbar::toggleOverflow);
    row->addWidget(overflow_);
    // Has to come last: it dereferences the buttons and the search field made above and in the two
    // build methods.
    updateState();
}

// Puts the menus and direct actions in a scroll area, so that a narrow window scrolls them
// sideways instead of squeezing the search field and the buttons on the right.
QWidget* ReaderToolbar::buildLeftPart()
{
    leftScroll_ = new QScrollArea(this);
    leftScroll_->setObjectName(QStringLiteral("reader-desktop-toolbar-actions"));
    leftScroll_->setFrameShape(QFrame::NoFrame);
    leftScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    leftScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The row grows to fill the area but is not made narrower than its minimum, and that is when
    // the horizontal bar appears.
    leftScroll_->setWidgetResizable(true);
    leftScroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* content = new QWidget(leftScroll_);
    content->setObjectName(QStringLiteral("reader-desktop-toolbar-actions-row"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(2);

    fileMenu_ = new ReaderMenuButton(QStringLiteral("folder"), QStringLiteral("reader.fileMenu"), [this] { return fileItems(); }, content);
    fileMenu_->setObjectName(QStringLiteral("reader-desktop-file-menu"));
    editMenu_ = new ReaderMenuButton(QStringLiteral("edit"), QStringLiteral("reader.edit"), [this] { return editItems(); }, content);
    editMenu_->setObjectName(QStringLiteral("reader-desktop-edit-menu"));
    shareMenu_ = new ReaderMenuButton(QStringLiteral("share"), QStringLiteral("reader.share"), [this] { return shareItems(); }, content);
    shareMenu_->setObjectName(QStringLiteral("reader-desktop-share-menu"));
    auto* divider = new QFrame(content);
    divider->setObjectName(QStringLiteral("reader-desktop-toolbar-divider"));
    divider->setFixedSize(1, 28);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::current().colors().outlineVariant.name()));
    rotate_ = makeDirectAction(QStringLiteral("rotate_right"), QStringLiteral("reader.rotateCurrentPage"),
                               QStringLiteral("reader.rotateCurrentPage"), content);
    rotate_->setObjectName(QStringLiteral("reader-desktop-rotate-button"));
    connect(rotate_, &QAbstractButton::clicked, this, readerTask(page_, &ReaderDocumentPage::rotateCurrentPage));
    sign_ = makeDirectAction(QStringLiteral("draw"), QStringLiteral("reader.sign"), QStringLiteral("reader.addVisualSignature"), content);
    sign_->setObjectName(QStringLiteral("reader-desktop-sign-button"));
    connect(sign_, &QAbstractButton::clicked, this, readerCommand(page_, [](ReaderDocumentPage& p) { p.openSignaturePanel(); }));
    move_ = makeDirectAction(QStringLiteral("drive_file_move"), QStringLiteral("reader.moveTo"), QStringLiteral("reader.moveLibraryVault"),
                             content);
    move_->setObjectName(QStringLiteral("reader-desktop-move-button"));
    connect(move_, &QAbstractButton::clicked, this, readerTask(page_, &ReaderDocumentPage::chooseMoveDestination));

    row->addWidget(fileMenu_);
    row->addWidget(editMenu_);
    row->addWidget(shareMenu_);
    row->addSpacing(6);
    row->addWidget(divider, 0, Qt::AlignVCenter);
    row->addSpacing(6);
    row->addWidget(rotate_);
    row->addWidget(sign_);
    row->addWidget(move_);
    row->addStretch(1);
    leftScroll_->setWidget(content);
    return leftScroll_;
}

void ReaderToolbar::buildSearchField()
{
    searchField_ = new QLineEdit(this);
    searchField_->setObjectName(QStringLiteral("reader-desktop-search-field"));
    searchField_->setFixedHeight(kSearchFieldHeight);
    // A starting width only; fitSearchField replaces it on the first resize or show.
    searchField_->setFixedWidth(kSearchFieldMinWidth);
    TextBinding::bind(searchField_, [this] { searchField_->setPlaceholderText(readerText(page_, QStringLiteral("reader.searchHere"))); });
    searchField_->addAction(AppIcons::icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    clearAction_ = new QAction(AppIcons::icon(QStringLiteral("close")), QString(), searchField_);
    clearAction_->setObjectName(QStringLiteral("reader-desktop-search-clear"));
    TextBinding::bind(searchField_, [this] { clearAction_->setToolTip(readerText(page_, QStringLiteral("reader.clearSearch"))); });
    searchField_->addAction(clearAction_, QLineEdit::TrailingPosition);
    clearAction_->setVisible(false);
    connect(clearAction_, &QAction::triggered, this, &ReaderToolbar::clearSearch);
    connect(searchField_, &QLineEdit::textChanged, this, &ReaderToolbar::onSearchTextChanged);
}

// Runs on each change of the text, whether typed or made by code, and passes it straight to the
// adapter without a delay. Without an adapter only the clear button and the page's search state
// follow the text.
void ReaderToolbar::onSearchTextChanged(const QString& text)
{
    clearAction_->setVisible(!text.isEmpty());
    // Visibility goes by the trimmed text, but the clear button and the search use the text as it
    // stands. Two spaces therefore show the clear button and reach the adapter, while the page's
    // search stays hidden.
    page_.setSearchVisible(!text.trimmed().isEmpty());
    if (PdfReaderAdapter* adapter = page_.adapter()) {
        adapter->search(text);
    }
}

// Clearing a field that holds text already runs onSearchTextChanged through the signal. An empty
// field emits nothing, so the calls that follow make the end state the same in both cases.
void ReaderToolbar::clearSearch()
{
    searchField_->clear();
    if (PdfReaderAdapter* adapter = page_.adapter()) {
        adapter->search(QString());
    }
    page_.setSearchVisible(false);
    // The focus goes back to the field so that the user can type the next search at once.
    searchField_->setFocus(Qt::OtherFocusReason);
}

void ReaderToolbar::toggleOverflow()
{
    if (overflowMenu_->isVisible()) {
        overflowMenu_->close();
        return;
    }
    // Filled before it is placed, so its right edge can meet the button's; opening fills it again.
    fillReaderMenu(*overflowMenu_, overflowItems());
    overflowMenu_->popupBelow(overflow_->mapToGlobal(QPoint(overflow_->width(), overflow_->height())), true);
}

// Gives the search field 23 percent of the window width, rounded and then held between the two
// limits. A window 1000 wide yields 230 and one 1200 wide yields 276, before the limits are
// applied.
int ReaderToolbar::searchFieldWidth(int windowWidth)
{
    const auto share = static_cast<int>(std::lround(windowWidth * 0.23));
    return std::clamp(share, kSearchFieldMinWidth, kSearchFieldMaxWidth);
}

// Measures the top-level window and not the toolbar, so the field keeps its proportion to the
// window whatever stands beside the toolbar.
void ReaderToolbar::fitSearchField()
{
    searchField_->setFixedWidth(searchFieldWidth(window()->width()));
}

void ReaderToolbar::fitLeftPart()
{
    // The row keeps its full height; the scroll bar, when the actions do not fit, goes below it.
    const int rowHeight = leftScroll_->widget()->sizeHint().height();
    // Compares the least width the actions can take with the width the area has now, so the extra
    // height is added just when they cannot fit.
    const bool overflowing = leftScroll_->widget()->minimumSizeHint().width() > leftScroll_->width();
    // If the items keep to their minimum height of 48, the margins of 4 above and below make the
    // row 56 high. The bar's height is added to that, so it does not cover the buttons.
    leftScroll_->setFixedHeight(rowHeight + (overflowing ? leftScroll_->horizontalScrollBar()->sizeHint().height() : 0));
}

void ReaderToolbar::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    fitSearchField();
    fitLeftPart();
}

// The sizes are taken again on showing, because a resize that came earlier may have measured a
// window that was not yet in its final shape.
void ReaderToolbar::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    fitSearchField();
    fitLeftPart();
}

// The common condition for work on the open document: it must be ready and no file operation may
// be running. The buttons and the edit and share menus use it, so a change here reaches all of
// them.
bool ReaderToolbar::toolbarDisabled() const
{
    return !page_.isDocumentReady() || page_.fileBusy();
}

// Brings the permanent controls in line with the page. Not all share one rule: moving asks the
// page itself, searching needs only a ready document, and the overflow button looks at railBusy
// instead of fileBusy.
void ReaderToolbar::updateState()
{
    const bool disabled = toolbarDisabled();
    rotate_->setEnabled(!disabled);
    sign_->setEnabled(!disabled);
    move_->setEnabled(page_.canMoveDocument());
    searchField_->setEnabled(page_.isDocumentReady());
    print_->setEnabled(!disabled);
    overflow_->setEnabled(page_.isDocumentReady() && !page_.railBusy());

    const bool preview = page_.params().preview.has_value();
    // A preview is never shown as a favourite, and the check order means that document() is not
    // asked when there is one.
    const bool favorite = !preview && page_.document().isFavorite();
    favorite_->setIconName(favorite ? QStringLiteral("star_filled") : QStringLiteral("star"));
    favorite_->setEnabled(!preview);
    // The text depends on three states in this order: a preview gets the hint about saving to the
    // library, then a favourite gets the text for removing it, and anything else the text for
    // adding it.
    favorite_->setToolTip(readerText(page_, preview     ? QStringLiteral("reader.saveLibrary")
                                            : favorite ? QStringLiteral("reader.unfavorite")
                                                       : QStringLiteral("reader.favorite")));
}

// Opening and closing depend only on fileBusy, so both work before a document is ready. Saving
// under another name needs a ready document as well as an unblocked save.
std::vector<ReaderMenuItem> ReaderToolbar::fileItems() const
{
    // page_ is a reference, so this const method can still pass on a page that the commands may
    // change.
    ReaderDocumentPage& p = page_;
    const bool ready = p.isDocumentReady();
    const auto text = [&p](const char* key) { return readerText(p, QString::fromLatin1(key)); };
    return {
        {.value = QStringLiteral("reader.openPdf"), .text = text("reader.openPdf"), .enabled = !p.fileBusy(),
         .run = readerTask(p, &ReaderDocumentPage::importPdf)},
        {.value = QStringLiteral("reader.save"), .text = text("reader.save"), .enabled = !p.saveBlocked(),
         .run = readerTask(p, &ReaderDocumentPage::saveCurrentPdf)},
        {.value = QStringLiteral("reader.saveAs"), .text = text("reader.saveAs"), .enabled = ready && !p.saveBlocked(),
         .run = readerTask(p, &ReaderDocumentPage::exportPdf)},
        {.value = QStringLiteral("reader.print"), .text = text("reader.print"), .enabled = !toolbarDisabled(),
         .run = readerTask(p, &ReaderDocumentPage::print)},
        ReaderMenuItem::separator(),
        {.value = QStringLiteral("reader.close"), .text = text("reader.close"), .enabled = !p.fileBusy(),
         .run = readerCommand(p, [](ReaderDocumentPage& target) {
             // The close callback is optional, and it is looked up when the entry is chosen, not
             // when the menu is built.
             if (target.params().onClose) {
                 target.params().onClose();
             }
         })},
    };
}

std::vector<ReaderMenuItem> ReaderToolbar::editItems() const
{
    ReaderDocumentPage& p = page_;
    const bool enabled = !toolbarDisabled();
    // An unknown page count or a missing adapter counts as 0. Reordering and splitting are thus
    // offered from 2 pages on, and with 1 page they are shown but disabled.
    const bool twoPages = p.adapter() != nullptr && p.adapter()->pageCount().value_or(0) >= 2;
    // The key serves both as the entry's value and as the key of its text. The last argument can
    // only narrow the common condition: with a busy file the entry stays disabled even if it is
    // true.
    const auto item = [&p, enabled](const char* key, QCoro::Task<> (ReaderDocumentPage::*member)(), bool more = true) {
        const QString value = QString::fromLatin1(key);
        return ReaderMenuItem{.value = value, .text = readerText(p, value), .enabled = enabled && more, .run = readerTask(p, member)};
    };
    // The parent entry gets no enabled state of its own, since fillReaderMenu would not apply it;
    // the three entries inside carry theirs.
    ReaderMenuItem organize{.value = QStringLiteral("reader.organizePages"), .text = readerText(p, QStringLiteral("reader.organizePages"))};
    organize.submenu = {item("reader.reorderPages", &ReaderDocumentPage::reorderPages, twoPages),
                        item("reader.rotatePages", &ReaderDocumentPage::rotatePdf),
                        item("reader.splitPdf", &ReaderDocumentPage::splitPdf, twoPages)};
    return {item("reader.editText", &ReaderDocumentPage::editText),
            item("reader.addStyledText", &ReaderDocumentPage::addText),
            item("reader.note", &ReaderDocumentPage::addNote),
            item("reader.insertImage", &ReaderDocumentPage::insertImage),
            ReaderMenuItem::separator(),
            item("reader.watermark", &ReaderDocumentPage::watermarkPdf),
            item("reader.combineFiles", &ReaderDocumentPage::combineWithOtherPdfs),
            organize};
}

// All entries share one condition, taken when the menu opens. The first two use fixed values as
// identifiers, while the export entry uses its text key and runs the same page method as saving
// under another name in the file menu.
std::vector<ReaderMenuItem> ReaderToolbar::shareItems() const
{
    ReaderDocumentPage& p = page_;
    const bool enabled = !toolbarDisabled();
    // "Mail" and "WhatsApp" are names, the same in every language.
    return {
        {.value = QStringLiteral("mail"), .text = QStringLiteral("Mail"), .icon = QStringLiteral("mail"), .enabled = enabled,
         .run = readerTask(p, &ReaderDocumentPage::emailPdf)},
        {.value = QStringLiteral("whatsapp"), .text = QStringLiteral("WhatsApp"), .enabled = enabled,
         .run = readerTask(p, &ReaderDocumentPage::whatsAppPdf)},
        {.value = QStringLiteral("reader.export"), .text = readerText(p, QStringLiteral("reader.export")), .enabled = enabled,
         .run = readerTask(p, &ReaderDocumentPage::exportPdf)},
    };
}

// Lists the page's commands in groups parted by separators. toggleOverflow calls it to measure the
// menu and aboutToShow calls it again, so it must stay free of side effects.
std::vector<ReaderMenuItem> ReaderToolbar::overflowItems() const
{
    ReaderDocumentPage& p = page_;
    // Entries are enabled unless told otherwise, because updateState already disables the overflow
    // button while the document is not ready or the rail is busy. Key and value are separate here,
    // so the value does not depend on the text key.
    const auto entry = [&p](const char* key, const char* value, std::function<void(ReaderDocumentPage&)> run, bool enabled = true) {
        return ReaderMenuItem{.value = QString::fromLatin1(value), .text = readerText(p, QString::fromLatin1(key)), .enabled = enabled,
                              .run = readerCommand(p, std::move(run))};
    };
    // Unlike readerTask this returns a function that still expects the page, since entry adds the
    // guard against a destroyed page itself.
    const auto task = [](QCoro::Task<> (ReaderDocumentPage::*member)()) {
        return [member](ReaderDocumentPage& target) { (target.*member)(); };
    };
    const auto office = [](const char* format) {
        return [format](ReaderDocumentPage& target) { target.convertOfficeInput(QString::fromLatin1(format)); };
    };
    // The list is captured by value, so the command still has its extensions after this method has
    // returned.
    const auto images = [](QStringList extensions) {
        return [extensions](ReaderDocumentPage& target) { target.convertImagesInput(extensions); };
    };
    const auto exportImages = [](const char* format) {
        return [format](ReaderDocumentPage& target) { target.exportImages(QString::fromLatin1(format)); };
    };
    std::vector<ReaderMenuItem> items{
        entry("reader.openAnotherPdf", "open", task(&ReaderDocumentPage::importPdf)),
        entry("reader.printPdf", "print", task(&ReaderDocumentPage::print)),
        entry("reader.sharePdf", "share", task(&ReaderDocumentPage::sharePdf)),
        entry("reader.sendMail", "email", task(&ReaderDocumentPage::emailPdf)),
        entry("reader.sendWhatsApp", "whatsapp", task(&ReaderDocumentPage::whatsAppPdf)),
        entry("reader.savePdfCopyEllipsis", "export", task(&ReaderDocumentPage::exportPdf)),
    };
    // Saving to the library is offered only for a preview and closes the first group, before the
    // separator.
    if (p.params().preview) {
        items.push_back(entry("reader.saveLibrary", "save-preview", [](ReaderDocumentPage& target) { target.savePreviewToLibrary(false); }));
    }
    items.push_back(ReaderMenuItem::separator());
    // The temporary vector lives until the loop ends, and its items are not const, so each can be
    // moved on instead of copied again. Highlighting is the one entry here with a condition of its
    // own: it needs an adapter with selected text at the time the menu is built.
    for (ReaderMenuItem& item : std::vector<ReaderMenuItem>{
             entry("reader.editPdf", "edit", task(&ReaderDocumentPage::chooseEditAction)),
             entry("reader.renamePdf", "rename", task(&ReaderDocumentPage::renamePdf)),
             entry("reader.moveLibraryVault", "move-document", task(&ReaderDocumentPage::chooseMoveDestination)),
             entry("reader.addNote", "note", task(&ReaderDocumentPage::addNote)),
             entry("reader.visualSignature", "sign", task(&ReaderDocumentPage::sign)),
             ReaderMenuItem::separator(),
             entry("reader.pdfToWord", "word", task(&ReaderDocumentPage::openPdfInWord)),
             entry("reader.wordToPdf", "word-to-pdf", office("docx")),
             entry("reader.tablesToExcel", "excel", task(&ReaderDocumentPage::exportOffice)),
             entry("reader.excelToPdf", "excel-to-pdf", office("xlsx")),
             entry("reader.pagesToJpg", "jpg", exportImages("jpg")),
             entry("reader.jpgToPdf", "jpg-to-pdf", images({QStringLiteral("jpg"), QStringLiteral("jpeg")})),
             entry("reader.pagesToPng", "png", exportImages("png")),
             entry("reader.pngToPdf", "png-to-pdf", images({QStringLiteral("png")})),
             entry("reader.powerPointToPdf", "ppt-to-pdf", office("pptx")),
             entry("reader.tiffToPdf", "tiff-to-pdf", images({QStringLiteral("tif"), QStringLiteral("tiff")})),
             ReaderMenuItem::separator(),
             entry("reader.highlightSelection", "highlight-selection", task(&ReaderDocumentPage::highlightSelection),
                   p.adapter() != nullptr && p.adapter()->hasSelectedText()),
             entry("reader.manageMarks", "manage-marks", task(&ReaderDocumentPage::manageAnnotations)),
             entry("reader.splitPdf", "split", task(&ReaderDocumentPage::splitPdf)),
             entry("reader.compressPdf", "compress", task(&ReaderDocumentPage::compressPdf)),
             entry("reader.watermark", "watermark", task(&ReaderDocumentPage::watermarkPdf)),
             entry("reader.rotatePages", "rotate", task(&ReaderDocumentPage::rotatePdf)),
         }) {
        items.push_back(std::move(item));
    }
    // Here reordering is left out altogether when it makes no sense, whereas the edit menu shows
    // it disabled. A count of 1, or an unknown one taken as 0, adds nothing; 2 adds the entry at
    // the end.
    if (p.adapter() != nullptr && p.adapter()->pageCount().value_or(0) > 1) {
        items.push_back(entry("reader.reorderPages", "reorder", task(&ReaderDocumentPage::reorderPages)));
    }
    return items;
}

} // namespace app
