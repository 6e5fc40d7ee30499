/*
 * Builds the library home and keeps its widgets in step with the repository, the cloud binding,
 * the search text and the busy state. Signals and callbacks change a field or the repository and
 * then call refresh, which derives visibility and enabling from the current state and passes new
 * parameters to the folder browser when they differ. Longer work goes through withBusy, which
 * admits one action at a time, reports its failure and then drains the queue of paths to open.
 * Callbacks that may outlive the page hold a QPointer, in places with the shared alive flag, and
 * test it first.
 */
#include "palvex_pdf/ui/home/library_page.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/pdf/pdf_exporter.h"
#include "palvex_pdf/pdf/pdf_printer.h"
#include "palvex_pdf/pdf/pdf_whatsapp_guide.h"
#include "palvex_pdf/platform/document_open_queue.h"
#include "palvex_pdf/sync/library_sync_binding.h"
#include "palvex_pdf/ui/account/account_action.h"
#include "palvex_pdf/ui/home/folder_browser_widgets.h"
#include "palvex_pdf/ui/home/library_home_toolbar.h"
#include "palvex_pdf/ui/home/library_home_widgets.h"
#include "palvex_pdf/ui/home/library_merge_flow.h"
#include "palvex_pdf/ui/home/library_sync_status.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/file_panels.h"
#include "palvex_pdf/ui/kit/file_type_group.h"
#include "palvex_pdf/ui/kit/flow_layout.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/max_width_column.h"
#include "palvex_pdf/ui/kit/outlined_card.h"
#include "palvex_pdf/ui/kit/pdf_print_layout_dialog.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/kit/whatsapp_copy_dialogs.h"
#include "palvex_pdf/ui/reader/reader_page.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/shell/desktop_brand_header.h"
#include "palvex_pdf/ui/shell/desktop_menu_controller.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/velmora_brand_strip.h"
#include "palvex_pdf/ui/vault/vault_page.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

// The icon squares of the quick actions.
constexpr QRgb quickOpenBlue = 0xFF2956A3;
constexpr QRgb quickScanTeal = 0xFF00796B;
constexpr QRgb quickConvertOrange = 0xFFE65100;
constexpr QRgb quickMergePurple = 0xFF6A1B9A;
constexpr QRgb quickPagesGreen = 0xFF2E7D32;

// The scrolling column of the home. The scroll area makes its content at least as tall as its
// minimum size, and the column's minimum is its height at its narrowest, where every text wraps:
// a wide window then scrolled into empty room below the browser. Its height follows its width
// alone.
class HomeScrollColumn : public MaxWidthColumn {
public:
    // Declares that the height depends on the width, so that layouts ask for the height at the
    // width really given.
    explicit HomeScrollColumn(int maxWidth) : MaxWidthColumn(maxWidth)
    {
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Keeps the column's minimum width and drops only the height, which would otherwise be that of
    // the narrowest, fully wrapped column.
    [[nodiscard]] QSize minimumSizeHint() const override { return {MaxWidthColumn::minimumSizeHint().width(), 0}; }
};

// Draws the pixmap for the parent's device pixel ratio at this moment, while the label keeps its
// size in logical pixels: size 24 at a ratio of 2 still takes 24 by 24 in the layout.
QLabel* homeIcon(const QString& name, int size, const QColor& color, QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setFixedSize(size, size);
    icon->setPixmap(AppIcons::pixmap(name, QSize(size, size), color, parent->devicePixelRatioF()));
    return icon;
}

} // namespace

// A finished task for callbacks that must return one when the page is gone. It is called without
// an object, so it needs no living page.
QCoro::Task<> LibraryPage::homeNothingToDo() { co_return; }

LibraryPage::LibraryPage(const AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context), alive_(std::make_shared<bool>(true))
{
    // These callbacks hold a bare `this`: the page owns the flow, and the flow tests alive_ after
    // its waits before it calls them. alive_ is shared, not copied by value, so the destructor's
    // change reaches coroutines that are still suspended.
    merges_ = std::make_unique<LibraryMergeFlow>(
        context_, LibraryMergeFlow::Home{.page = this,
                                         .alive = alive_,
                                         .isBusy = [this] { return busy_; },
                                         .withBusy = [this](std::function<QCoro::Task<>()> action) { return withBusy(std::move(action)); },
                                         .open = [this](LibraryDocument document) { return open(std::move(document)); }});
    setObjectName(QStringLiteral("libraryPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The start order: the cloud binding, the library's notifications, the menu, the desktop's
    // PDFs, the recovery notice.
    connect(&syncBinding(), &LibrarySyncBinding::changed, this, &LibraryPage::refresh);
    // The header is added to the page's layout first and the body second, which puts the header on
    // top. A change signalled before the body exists is harmless, since refresh returns while
    // browser_ is null.
    buildHeader();
    buildBody();
    connect(&context_.repository(), &DocumentRepository::changed, this, &LibraryPage::refresh);
    registerMenu();
    listenToDocumentOpen();
    scheduleRecoveryNotice();
    // Bound after the widgets and the repository's signal are in place, so changes the binding
    // causes find a page that can show them.
    syncBinding().bind(context_.accountService());
    // Texts measured for the layout follow the language.
    TextBinding::bind(this, [this] { refresh(); });
    refresh();
}

// Lowers the alive flag before anything else, so whatever resumes during or after the teardown
// stops at its test. Signals are cut before their senders are disposed of, otherwise a last change
// could call refresh on a page that is half gone.
LibraryPage::~LibraryPage()
{
    *alive_ = false;
    // Tests the pointer instead of calling syncBinding(), which would create a binding just to
    // dispose of it.
    if (sync_) {
        disconnect(sync_.get(), nullptr, this, nullptr);
        sync_->dispose();
    }
    disconnect(&context_.repository(), nullptr, this, nullptr);
    if (documentOpen_) {
        // Drops the paths still queued; nothing is shown after this.
        openQueue_.clear();
        // A destructor cannot wait, so the task is started and let go; QCoro runs a task on
        // without its owner.
        QCoro::Task<> closing = documentOpen_->dispose();
        (void)closing;
    }
    menuRegistration_.reset();
}

// Creates the binding on first use. The constructor asks for it before the body is built, so
// LibrarySyncStatus and the signal connection share the same object.
LibrarySyncBinding& LibraryPage::syncBinding()
{
    if (!sync_) {
        sync_ = std::make_unique<LibrarySyncBinding>(context_.repository(), context_.timers());
    }
    return *sync_;
}

// Creates the header's actions and keeps pointers to those that refresh shows, hides or disables.
// Their texts are bound to keys rather than set once, so they follow a change of language.
void LibraryPage::buildHeader()
{
    const ColorScheme& colors = AppTheme::current().colors();
    auto* vault = new IconButton(QStringLiteral("lock"));
    vault->setObjectName(QStringLiteral("home-vault"));
    bindToolTip(vault, QStringLiteral("home.vault"));
    bindAccessibleName(vault, QStringLiteral("home.vault"));
    connect(vault, &QAbstractButton::clicked, this, [this] { openVault(); });
    vaultAction_ = vault;

    // Two buttons lead to the same tools: the icon for a compact page, the labelled one for a wide
    // page. refresh shows exactly one of them, and resizeEvent reads the icon's visibility as the
    // layout last applied.
    auto* toolsIcon = new IconButton(QStringLiteral("grid_view"));
    toolsIcon->setObjectName(QStringLiteral("home-tools"));
    bindToolTip(toolsIcon, QStringLiteral("home.tools"));
    bindAccessibleName(toolsIcon, QStringLiteral("home.tools"));
    connect(toolsIcon, &QAbstractButton::clicked, this, [this] { openTools(); });
    toolsIcon_ = toolsIcon;
    auto* toolsLabel = new AppButton(AppButton::Variant::text, QString());
    toolsLabel->setObjectName(QStringLiteral("home-tools-label"));
    toolsLabel->setIcon(AppIcons::icon(QStringLiteral("grid_view"), colors.primary));
    bindText(toolsLabel, QStringLiteral("home.tools"));
    connect(toolsLabel, &QAbstractButton::clicked, this, [this] { openTools(); });
    toolsLabel_ = toolsLabel;

    // Hidden until refresh sees busy_; the spinner sits in a wrapper so that its side margins
    // vanish with it.
    auto* busy = new QWidget;
    busy->setObjectName(QStringLiteral("home-busy"));
    auto* busyRow = new QHBoxLayout(busy);
    busyRow->setContentsMargins(8, 0, 8, 0);
    auto* spinner = new CircularSpinner(busySpinnerSize, 2.0, busy);
    spinner->setObjectName(QStringLiteral("home-busy-spinner"));
    busyRow->addWidget(spinner, 0, Qt::AlignVCenter);
    busy->hide();
    busyIndicator_ = busy;

    auto* openPdf = new IconButton(QStringLiteral("file_open"));
    openPdf->setObjectName(QStringLiteral("home-open-pdf"));
    bindToolTip(openPdf, QStringLiteral("home.openPdf"));
    bindAccessibleName(openPdf, QStringLiteral("home.openPdf"));
    connect(openPdf, &QAbstractButton::clicked, this, [this] { importPdf(); });
    openPdfAction_ = openPdf;

    auto* account = new AccountAction(context_);
    // Spacing behind the account action as a widget of its own, because refresh hides it on a
    // compact page.
    auto* gap = new QWidget;
    gap->setObjectName(QStringLiteral("home-account-gap"));
    gap->setFixedSize(8, 8);
    accountGap_ = gap;

    // The list gives the actions their order in the header.
    header_ = new DesktopBrandHeader({vault, toolsIcon, toolsLabel, busy, openPdf, account, gap}, {}, this);
    header_->setObjectName(QStringLiteral("home-header"));
    header_->strip()->setObjectName(QStringLiteral("home-brand-header"));
    layout()->addWidget(header_);
}

// Creates the scrolling content from top to bottom: banner, quick actions, locked card, sync
// status, browser and the card for an empty library. What is visible is left to refresh, which the
// constructor calls at the end.
void LibraryPage::buildBody()
{
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("home-scroll"));
    // The column takes the viewport's width, and with the horizontal bar off, texts have to wrap
    // instead of running out of sight.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new HomeScrollColumn(maxContentWidth);
    column->setObjectName(QStringLiteral("home-column"));
    QVBoxLayout* entries = column->contentLayout();
    entries->setContentsMargins(sideMargin, 16, sideMargin, 24);
    entries->setSpacing(16);

    auto* top = new QWidget(column->content());
    top->setObjectName(QStringLiteral("home-top"));
    auto* topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(0, 0, 0, 0);
    topColumn->setSpacing(14);
    banner_ = new detail::WelcomeBanner(top);
    topColumn->addWidget(banner_);
    QLabel* heading = detail::homeLabel(TextRole::titleLarge, true, top);
    heading->setObjectName(QStringLiteral("home-what-do"));
    bindText(heading, QStringLiteral("home.whatDo"));
    topColumn->addWidget(heading);

    quickActions_ = new detail::QuickActionGrid(top);
    const QPointer<LibraryPage> self(this);
    // Turns a member without arguments into a card callback that does nothing once the page is
    // gone. The returned task is dropped; the action runs on by itself and has to deal with its
    // own errors.
    const auto cardAction = [self](QCoro::Task<> (LibraryPage::*action)()) {
        return [self, action] {
            if (self) {
                (self->*action)();
            }
        };
    };
    using Card = detail::QuickActionCard;
    quickActions_->addCard(new Card({QStringLiteral("home.openPdf"), QStringLiteral("home.openDescription"), QStringLiteral("file_open"),
                                     QColor::fromRgba(quickOpenBlue)},
                                    cardAction(&LibraryPage::importPdf)));
    quickActions_->addCard(new Card({QStringLiteral("home.scan"), QStringLiteral("home.scanDescription"),
                                     QStringLiteral("document_scanner"), QColor::fromRgba(quickScanTeal)},
                                    cardAction(&LibraryPage::scanPdf)));
    quickActions_->addCard(new Card({QStringLiteral("home.convertFiles"), QStringLiteral("home.convertDescription"),
                                     QStringLiteral("swap_horiz"), QColor::fromRgba(quickConvertOrange)},
                                    cardAction(&LibraryPage::openTools)));
    quickActions_->addCard(new Card({QStringLiteral("home.mergePdf"), QStringLiteral("home.mergeDescription"), QStringLiteral("merge"),
                                     QColor::fromRgba(quickMergePurple)},
                                    [self] {
                                        if (self) {
                                            // false merges whole documents; the card below passes
                                            // true for chosen pages.
                                            self->chooseMergeSource(false);
                                        }
                                    }));
    quickActions_->addCard(new Card({QStringLiteral("home.mergePages"), QStringLiteral("home.mergePagesDescription"),
                                     QStringLiteral("library_add"), QColor::fromRgba(quickPagesGreen)},
                                    [self] {
                                        if (self) {
                                            self->chooseMergeSource(true);
                                        }
                                    }));
    topColumn->addWidget(quickActions_);
    lockedCard_ = buildLockedCard();
    lockedCard_->setParent(top);
    topColumn->addWidget(lockedCard_);
    syncStatus_ = new LibrarySyncStatus(syncBinding(), top);
    topColumn->addWidget(syncStatus_);
    entries->addWidget(top);

    // Made before the browser, whose first build already places it.
    searchField_ = new detail::LibrarySearchField([self] {
        if (self) {
            self->clearLibrarySearch();
        }
    });
    // The field's text is copied to searchQuery_ on each change, and refresh hands it to the
    // browser. Setting the text from code takes this path too.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchQuery_ = text;
        refresh();
    });
    // The browser calls back into libraryControls while it is being built, so the members used
    // there must be set by now. Once browser_ is assigned, refresh no longer returns early, and it
    // also uses emptyLibrary_, created next.
    browser_ = new FolderBrowser(context_.repository(), browserParameters(), column->content());
    entries->addWidget(browser_);
    emptyLibrary_ = buildEmptyLibrary();
    emptyLibrary_->setParent(column->content());
    entries->addWidget(emptyLibrary_);
    // Takes up spare height, so the entries stay at the top of a tall window instead of spreading
    // out.
    entries->addStretch(1);

    scroll_->setWidget(column);
    layout()->addWidget(scroll_);
}

// refresh shows the card while the repository is not accessible. The first text is fixed; the
// second appears only when there is a reason to give.
QWidget* LibraryPage::buildLockedCard()
{
    const ColorScheme& colors = AppTheme::current().colors();
    auto* card = new OutlinedCard;
    card->setObjectName(QStringLiteral("home-library-locked"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);
    row->addWidget(homeIcon(QStringLiteral("lock"), 24, colors.primary, card), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    QLabel* locked = detail::homeLabel(TextRole::bodyLarge, false, card);
    locked->setObjectName(QStringLiteral("home-library-locked-text"));
    bindText(locked, QStringLiteral("account.libraryLocked"));
    texts->addWidget(locked);
    // A library locked because its owner cannot be read says why, instead of only asking to sign in.
    lockReason_ = detail::homeLabel(TextRole::bodyMedium, false, card);
    // Not bound to a key, because the text depends on the reason. refresh sets it, and the
    // constructor's text binding calls refresh when the language changes.
    lockReason_->setObjectName(QStringLiteral("libraryLockedBanner"));
    texts->addWidget(lockReason_);
    row->addLayout(texts, 1);
    return card;
}

QWidget* LibraryPage::buildEmptyLibrary()
{
    const ColorScheme& colors = AppTheme::current().colors();
    auto* card = new OutlinedCard;
    card->setObjectName(QStringLiteral("home-empty-library"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(18);
    row->addWidget(homeIcon(QStringLiteral("folder_open"), 48, colors.primary, card), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    QLabel* title = detail::homeLabel(TextRole::titleMedium, true, card);
    title->setObjectName(QStringLiteral("home-library-starts"));
    bindText(title, QStringLiteral("home.libraryStarts"));
    texts->addWidget(title);
    QLabel* hint = detail::homeLabel(TextRole::bodyMedium, false, card);
    hint->setObjectName(QStringLiteral("home-library-start-hint"));
    bindText(hint, QStringLiteral("home.libraryStartHint"));
    texts->addWidget(hint);
    auto* buttons = new QWidget(card);
    // Lets the second button move to a new line when the card is too narrow for both.
    auto* flow = new FlowLayout(buttons, 8, 6);
    flow->setContentsMargins(0, 4, 0, 0);
    auto* example = new AppButton(AppButton::Variant::text, QString(), buttons);
    example->setObjectName(QStringLiteral("home-try-example"));
    bindText(example, QStringLiteral("home.tryExample"));
    connect(example, &QAbstractButton::clicked, this, [this] { openExample(); });
    flow->addWidget(example);
    auto* office = new AppButton(AppButton::Variant::text, QString(), buttons);
    office->setObjectName(QStringLiteral("home-convert-office"));
    bindText(office, QStringLiteral("home.convertOffice"));
    connect(office, &QAbstractButton::clicked, this, [this] { importOfficeAsPdf(); });
    flow->addWidget(office);
    // Kept as a list so that refresh can disable both while an action runs.
    emptyLibraryButtons_ = {example, office};
    texts->addWidget(buttons);
    row->addLayout(texts, 1);
    return card;
}

// Makes a new button at each call, so its text and state are set once, here. The condition for
// enabling it is the same as for the browser's `enabled` value, so a change of it also makes
// refresh send new parameters to the browser.
QWidget* LibraryPage::vaultShortcut()
{
    // The same outlined cell as the browser's buttons beside it.
    auto* shortcut = new detail::LibraryCellButton(app::tr(this, QStringLiteral("home.vault")),
                                                   {detail::LibraryCellButton::Look::outlined, QStringLiteral("lock"), 1, true});
    shortcut->setObjectName(QStringLiteral("home-vault-shortcut"));
    shortcut->setEnabled(!busy_ && context_.repository().isAccessible());
    connect(shortcut, &QAbstractButton::clicked, this, [this] { openVault(); });
    return shortcut;
}

// Called by the browser through controlsBuilder to lay out its own buttons together with the
// page's vault shortcut and search field. The shortcut is new each time, whereas the field is
// reused and keeps its text.
QWidget* LibraryPage::libraryControls(QAbstractButton* favorites, QAbstractButton* newFolder, QAbstractButton* navigation,
                                      bool atLibraryRoot)
{
    // The field lives on from build to build: the toolbar it stood in was retired and renamed.
    static_cast<detail::LibrarySearchField*>(searchField_)->restoreNames();
    return new LibraryHomeToolbar({.vaultShortcut = vaultShortcut(),
                                   .favoritesButton = favorites,
                                   .navigationButton = navigation,
                                   .searchField = searchField_,
                                   .newFolderButton = newFolder,
                                   .atLibraryRoot = atLibraryRoot});
}

// Combines callbacks with a snapshot of the page's state. The values are copies: a later change of
// searchQuery_, favoritesOnly_ or busy_ reaches the browser only when refresh sends a new set.
FolderBrowser::Parameters LibraryPage::browserParameters()
{
    const QPointer<LibraryPage> self(this);
    // Wraps a member that takes a document. The page is tested at the moment of the call, and a
    // finished task is returned if it is gone, so the browser can always await the result.
    const auto documentAction = [self](QCoro::Task<> (LibraryPage::*action)(LibraryDocument)) -> FolderBrowser::DocumentAction {
        return [self, action](LibraryDocument document) -> QCoro::Task<> {
            return self ? (self->*action)(std::move(document)) : homeNothingToDo();
        };
    };
    DocumentRepository& repository = context_.repository();
    FolderBrowser::Parameters p;
    p.onOpen = [self](LibraryDocument document) -> QCoro::Task<> { return self ? self->open(std::move(document)) : homeNothingToDo(); };
    p.onRemove = documentAction(&LibraryPage::remove);
    p.onShowError = [self](std::exception_ptr error) {
        if (self) {
            self->showError(std::move(error));
        }
    };
    p.onMoveToVault = documentAction(&LibraryPage::moveToVault);
    p.onMoveFolderToVault = [self](LibraryFolder folder) -> QCoro::Task<> {
        return self ? self->moveFolderToVault(std::move(folder)) : homeNothingToDo();
    };
    p.onPrint = documentAction(&LibraryPage::printDocument);
    p.onShare = documentAction(&LibraryPage::shareDocument);
    p.onEmail = documentAction(&LibraryPage::emailDocument);
    p.onWhatsApp = documentAction(&LibraryPage::whatsAppDocument);
    p.searchText = searchQuery_;
    p.favoritesOnly = favoritesOnly_;
    // The page owns the filter: the browser reports the wish, the page stores it, and refresh
    // sends it back as a parameter.
    p.onFavoritesOnlyChanged = [self](bool favoritesOnly) {
        if (self) {
            self->favoritesOnly_ = favoritesOnly;
            self->refresh();
        }
    };
    p.onClearSearch = [self] {
        if (self) {
            self->clearLibrarySearch();
        }
    };
    // Locked and busy have the same effect on the browser, whereas hasContent is passed
    // separately, since a disabled browser may still have something to list.
    p.enabled = !busy_ && repository.isAccessible();
    p.hasContent = repository.hasContent();
    p.controlsBuilder = [self](QWidget*, QAbstractButton* favorites, QAbstractButton* newFolder, QAbstractButton* navigation,
                               bool atRoot) -> QWidget* {
        return self ? self->libraryControls(favorites, newFolder, navigation, atRoot) : nullptr;
    };
    return p;
}

// Derives the whole page from the current state and keeps no steps between calls, so it may be
// called after any change and as often as needed. Code that changes busy_, searchQuery_ or
// favoritesOnly_ has to call it for the change to show.
void LibraryPage::refresh()
{
    if (!*alive_ || browser_ == nullptr) {
        return;
    }
    ++buildCount_;
    DocumentRepository& repository = context_.repository();
    const bool accessible = repository.isAccessible();
    const bool compact = isCompact();

    // The vault needs an open library as well as an idle page; the tools and the opening of a PDF
    // remain available while the library is locked.
    vaultAction_->setEnabled(!busy_ && accessible);
    toolsIcon_->setVisible(compact);
    toolsLabel_->setVisible(!compact);
    toolsIcon_->setEnabled(!busy_);
    toolsLabel_->setEnabled(!busy_);
    busyIndicator_->setVisible(busy_);
    openPdfAction_->setEnabled(!busy_);
    accountGap_->setVisible(!compact);

    for (detail::QuickActionCard* card : quickActions_->cards()) {
        card->setEnabled(!busy_);
    }
    quickActions_->relayout();
    lockedCard_->setVisible(!accessible);
    // A locked library may have no such reason; then the card shows its first text alone.
    const std::optional<OwnerUnreadableReason> reason = repository.ownerUnreadableReason();
    lockReason_->setVisible(reason.has_value());
    if (reason) {
        lockReason_->setText(app::tr(this, *reason == OwnerUnreadableReason::keyringUnavailable ? QStringLiteral("library.keyringUnavailable")
                                                                                              : QStringLiteral("library.keyringError")));
    }

    // Only these four values decide whether the browser gets new parameters. Typing "a" into an
    // empty search changes the first one and sends a set, while a repository change that leaves
    // all four alone does not. A new value in browserParameters that can vary must be added here
    // too.
    const BrowserValues values{searchQuery_, favoritesOnly_, !busy_ && accessible, repository.hasContent()};
    if (browserValues_ != values) {
        // Stored before the call, so a refresh triggered from within setParameters finds equal
        // values and does not send them again.
        browserValues_ = values;
        browser_->setParameters(browserParameters());
    }
    // A locked library lists nothing, yet it is not empty: it does not invite to start one.
    emptyLibrary_->setVisible(!values.hasContent && accessible);
    for (QWidget* button : emptyLibraryButtons_) {
        button->setEnabled(!busy_);
    }
}

void LibraryPage::resizeEvent(QResizeEvent* event)
{
    // Reads the layout that refresh last applied rather than the old width. isVisibleTo ignores
    // whether the window itself is shown, so this also works before the first show.
    const bool wasCompact = toolsIcon_ != nullptr && toolsIcon_->isVisibleTo(this);
    QWidget::resizeEvent(event);
    // Refreshes only when the limit is crossed; dragging the window within one layout costs
    // nothing more here.
    if (wasCompact != isCompact()) {
        refresh();
    }
}

// Offers opening and searching to the desktop menu, through the context's controller if it has one
// and the shared instance otherwise.
void LibraryPage::registerMenu()
{
    const QPointer<LibraryPage> self(this);
    DesktopMenuController& controller = context_.menu() != nullptr ? *context_.menu() : DesktopMenuController::instance();
    DesktopMenuActions actions;
    actions.openPdf = makeMenuCallback([self]() -> QCoro::Task<> { return self ? self->importPdf() : homeNothingToDo(); });
    // Moving the focus is done at once, so the callback has nothing to wait for and returns a
    // finished task in either case.
    actions.find = makeMenuCallback([self]() -> QCoro::Task<> {
        if (self) {
            self->searchField_->setFocus(Qt::ShortcutFocusReason);
        }
        return homeNothingToDo();
    });
    // The registration is held by the page, and the destructor releases it.
    menuRegistration_ = controller.registerActions(std::move(actions));
}

// Paths that arrive from the desktop are queued through enqueueOpenPath rather than opened on the
// spot, as an action may be running; withBusy drains the queue when it ends.
void LibraryPage::listenToDocumentOpen()
{
    documentOpen_ = std::make_unique<DocumentOpenQueue>(context_.messenger());
    const QPointer<LibraryPage> self(this);
    documentOpen_->listen({
        .onPath =
            [self](const QString& path) {
                if (self) {
                    self->enqueueOpenPath(path);
                }
            },
        .onError =
            [self](std::exception_ptr failure) {
                if (self) {
                    self->showError(std::move(failure));
                }
            },
    });
}

// Only stores the notice, if there is one; showEvent takes it from there.
void LibraryPage::scheduleRecoveryNotice()
{
    // A home built before its window is shown would otherwise show the notice before any frame.
    pendingRecoveryNotice_ = context_.repository().recoveryNotice();
}

void LibraryPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!pendingRecoveryNotice_) {
        return;
    }
    // Taken out before it is scheduled, so the page being hidden and shown again does not repeat
    // the notice.
    const QString notice = *std::exchange(pendingRecoveryNotice_, std::nullopt);
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    // Runs later, when the page may already be gone, so it carries its own copies of the text and
    // the alive flag and tests before touching the page.
    afterNextFrame(this, [self, alive, notice] {
        if (!self || !*alive) {
            return;
        }
        SnackBarRequest request;
        request.text = localizedRecoveryNotice(AppStrings::of(self), notice);
        request.duration = recoveryNoticeDuration;
        SnackBarQueue::of(self).show(std::move(request));
    });
}

// Runs one action at a time with the page's controls disabled. `action` is taken by value and
// lives in this coroutine's frame, so what it captured lasts until the action has finished.
QCoro::Task<> LibraryPage::withBusy(std::function<QCoro::Task<>()> action)
{
    // A second action is dropped, not queued, and its caller gets a finished task with no sign of
    // it.
    if (busy_) {
        co_return;
    }
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    // Raised before refresh, which reads it to disable the controls and show the spinner, and
    // before the action gets its first chance to suspend.
    busy_ = true;
    refresh();
    try {
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (...) {
        // A failure that arrives after the page is gone has nowhere to be shown and ends here.
        if (self && *alive) {
            self->showError(std::current_exception());
        }
    }
    if (!self || !*alive) {
        co_return;
    }
    // Reached after success and failure alike, so a failed action does not leave the page
    // disabled.
    busy_ = false;
    refresh();
    // Takes up paths still waiting once the page is idle again; draining earlier would run into
    // the busy state that has just ended.
    if (!openQueue_.empty()) {
        drainOpenQueue();
    }
}

// Puts the localized description of the failure into the general error text as its "message"
// argument. Tests the alive flag itself, since not every caller does.
void LibraryPage::showError(std::exception_ptr error)
{
    if (!*alive_) {
        return;
    }
    const QString message = localizedOperationError(AppStrings::of(this), error);
    SnackBarRequest request;
    request.text = app::trArgs(this, QStringLiteral("common.error"), {{QStringLiteral("message"), message}});
    SnackBarQueue::of(this).show(std::move(request));
}

// Clearing a field that has text already runs the textChanged handler, which empties searchQuery_
// and refreshes. The two steps after it cover a field that was empty, where Qt sends no signal; a
// repeated refresh finds equal values and leaves the browser alone.
void LibraryPage::clearLibrarySearch()
{
    searchField_->clear();
    searchQuery_.clear();
    refresh();
}

// Unlike the four below, asks for the source first and is not yet a busy action while its dialog
// is open.
QCoro::Task<> LibraryPage::chooseMergeSource(bool selectedPages) { return merges_->chooseSource(selectedPages); }

// With fewer than two documents in the library this ends without a message, as mergeWholeUsing
// turns the list away.
QCoro::Task<> LibraryPage::mergePdfs() { return merges_->merge(LibraryMergeFlow::MergeSource::saved, false); }

// Needs just one document in the library, since its pages alone can make up the result.
QCoro::Task<> LibraryPage::mergeSelectedPages() { return merges_->merge(LibraryMergeFlow::MergeSource::saved, true); }

// Opens the file panel first; fewer than two different documents end in the "home.mergeNeedTwo"
// message.
QCoro::Task<> LibraryPage::mergeWholeFiles() { return merges_->merge(LibraryMergeFlow::MergeSource::files, false); }

// One chosen file is enough here, and its pages are then picked in the page dialog.
QCoro::Task<> LibraryPage::mergeFromFiles() { return merges_->merge(LibraryMergeFlow::MergeSource::files, true); }

} // namespace app
