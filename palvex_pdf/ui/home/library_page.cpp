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

// The application's own sample PDF, offered while the library is empty.
constexpr char homeExampleAsset[] = ":/assets/ejemplo.pdf";

// The icon squares of the quick actions.
constexpr QRgb quickOpenBlue = 0xFF2956A3;
constexpr QRgb quickScanTeal = 0xFF00796B;
constexpr QRgb quickConvertOrange = 0xFFE65100;
constexpr QRgb quickMergePurple = 0xFF6A1B9A;
constexpr QRgb quickPagesGreen = 0xFF2E7D32;

QCoro::Task<> disposeHomePreviews(std::vector<StagedPdfPreview> previews)
{
    for (const StagedPdfPreview& preview : previews) {
        QCoro::Task<> disposal = preview.dispose();
        co_await std::move(disposal);
    }
}

// The scrolling column of the home. The scroll area makes its content at least as tall as its
// minimum size, and the column's minimum is its height at its narrowest, where every text wraps:
// a wide window then scrolled into empty room below the browser. Its height follows its width
// alone.
class HomeScrollColumn : public MaxWidthColumn {
public:
    explicit HomeScrollColumn(int maxWidth) : MaxWidthColumn(maxWidth)
    {
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    [[nodiscard]] QSize minimumSizeHint() const override { return {MaxWidthColumn::minimumSizeHint().width(), 0}; }
};

QLabel* homeIcon(const QString& name, int size, const QColor& color, QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setFixedSize(size, size);
    icon->setPixmap(AppIcons::pixmap(name, QSize(size, size), color, parent->devicePixelRatioF()));
    return icon;
}

} // namespace

QCoro::Task<> LibraryPage::homeNothingToDo() { co_return; }

LibraryPage::LibraryPage(const AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context), alive_(std::make_shared<bool>(true))
{
    setObjectName(QStringLiteral("libraryPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The start order: the cloud binding, the library's notifications, the menu, the desktop's
    // PDFs, the recovery notice.
    connect(&syncBinding(), &LibrarySyncBinding::changed, this, &LibraryPage::refresh);
    buildHeader();
    buildBody();
    connect(&context_.repository(), &DocumentRepository::changed, this, &LibraryPage::refresh);
    registerMenu();
    listenToDocumentOpen();
    scheduleRecoveryNotice();
    syncBinding().bind(context_.accountService());
    // Texts measured for the layout follow the language.
    TextBinding::bind(this, [this] { refresh(); });
    refresh();
}

LibraryPage::~LibraryPage()
{
    *alive_ = false;
    if (sync_) {
        disconnect(sync_.get(), nullptr, this, nullptr);
        sync_->dispose();
    }
    disconnect(&context_.repository(), nullptr, this, nullptr);
    if (documentOpen_) {
        // Drops the paths still queued; nothing is shown after this.
        openQueue_.clear();
        QCoro::Task<> closing = documentOpen_->dispose();
        (void)closing;
    }
    menuRegistration_.reset();
}

LibrarySyncBinding& LibraryPage::syncBinding()
{
    if (!sync_) {
        sync_ = std::make_unique<LibrarySyncBinding>(context_.repository());
    }
    return *sync_;
}

void LibraryPage::buildHeader()
{
    const ColorScheme& colors = AppTheme::current().colors();
    auto* vault = new IconButton(QStringLiteral("lock"));
    vault->setObjectName(QStringLiteral("home-vault"));
    bindToolTip(vault, QStringLiteral("home.vault"));
    bindAccessibleName(vault, QStringLiteral("home.vault"));
    connect(vault, &QAbstractButton::clicked, this, [this] { openVault(); });
    vaultAction_ = vault;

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
    auto* gap = new QWidget;
    gap->setObjectName(QStringLiteral("home-account-gap"));
    gap->setFixedSize(8, 8);
    accountGap_ = gap;

    header_ = new DesktopBrandHeader({vault, toolsIcon, toolsLabel, busy, openPdf, account, gap}, {}, this);
    header_->setObjectName(QStringLiteral("home-header"));
    header_->strip()->setObjectName(QStringLiteral("home-brand-header"));
    layout()->addWidget(header_);
}

void LibraryPage::buildBody()
{
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("home-scroll"));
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
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchQuery_ = text;
        refresh();
    });
    browser_ = new FolderBrowser(context_.repository(), browserParameters(), column->content());
    entries->addWidget(browser_);
    emptyLibrary_ = buildEmptyLibrary();
    emptyLibrary_->setParent(column->content());
    entries->addWidget(emptyLibrary_);
    entries->addStretch(1);

    scroll_->setWidget(column);
    layout()->addWidget(scroll_);
}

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
    emptyLibraryButtons_ = {example, office};
    texts->addWidget(buttons);
    row->addLayout(texts, 1);
    return card;
}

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

FolderBrowser::Parameters LibraryPage::browserParameters()
{
    const QPointer<LibraryPage> self(this);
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
    p.enabled = !busy_ && repository.isAccessible();
    p.hasContent = repository.hasContent();
    p.controlsBuilder = [self](QWidget*, QAbstractButton* favorites, QAbstractButton* newFolder, QAbstractButton* navigation,
                               bool atRoot) -> QWidget* {
        return self ? self->libraryControls(favorites, newFolder, navigation, atRoot) : nullptr;
    };
    return p;
}

void LibraryPage::refresh()
{
    if (!*alive_ || browser_ == nullptr) {
        return;
    }
    ++buildCount_;
    DocumentRepository& repository = context_.repository();
    const bool accessible = repository.isAccessible();
    const bool compact = isCompact();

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
    const std::optional<OwnerUnreadableReason> reason = repository.ownerUnreadableReason();
    lockReason_->setVisible(reason.has_value());
    if (reason) {
        lockReason_->setText(app::tr(this, *reason == OwnerUnreadableReason::keyringUnavailable ? QStringLiteral("library.keyringUnavailable")
                                                                                              : QStringLiteral("library.keyringError")));
    }

    const BrowserValues values{searchQuery_, favoritesOnly_, !busy_ && accessible, repository.hasContent()};
    if (browserValues_ != values) {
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
    const bool wasCompact = toolsIcon_ != nullptr && toolsIcon_->isVisibleTo(this);
    QWidget::resizeEvent(event);
    if (wasCompact != isCompact()) {
        refresh();
    }
}

void LibraryPage::registerMenu()
{
    const QPointer<LibraryPage> self(this);
    DesktopMenuController& controller = context_.menu() != nullptr ? *context_.menu() : DesktopMenuController::instance();
    DesktopMenuActions actions;
    actions.openPdf = makeMenuCallback([self]() -> QCoro::Task<> { return self ? self->importPdf() : homeNothingToDo(); });
    actions.find = makeMenuCallback([self]() -> QCoro::Task<> {
        if (self) {
            self->searchField_->setFocus(Qt::ShortcutFocusReason);
        }
        return homeNothingToDo();
    });
    menuRegistration_ = controller.registerActions(std::move(actions));
}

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
    const QString notice = *std::exchange(pendingRecoveryNotice_, std::nullopt);
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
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

QCoro::Task<> LibraryPage::withBusy(std::function<QCoro::Task<>()> action)
{
    if (busy_) {
        co_return;
    }
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    busy_ = true;
    refresh();
    try {
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (...) {
        if (self && *alive) {
            self->showError(std::current_exception());
        }
    }
    if (!self || !*alive) {
        co_return;
    }
    busy_ = false;
    refresh();
    if (!openQueue_.empty()) {
        drainOpenQueue();
    }
}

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

QCoro::Task<> LibraryPage::open(LibraryDocument document, std::optional<ReaderTool> initialTool)
{
    return openMany({std::move(document)}, initialTool);
}

QCoro::Task<> LibraryPage::openMany(QList<LibraryDocument> documents, std::optional<ReaderTool> initialTool)
{
    if (documents.isEmpty()) {
        co_return;
    }
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    DocumentRepository& repository = context_.repository();
    QList<LibraryDocument> offered = documents;
    QCoro::Task<bool> offer = ReaderPage::openInActiveWorkspace(repository, std::move(offered));
    if (co_await std::move(offer)) {
        co_return;
    }
    for (const LibraryDocument& document : documents) {
        QString id = document.id();
        QCoro::Task<> mark = repository.markOpened(std::move(id));
        co_await std::move(mark);
        if (!self || !*alive) {
            co_return;
        }
        const bool listed = std::any_of(workspaceDocuments_.begin(), workspaceDocuments_.end(),
                                        [&document](const LibraryDocument& d) { return d.id() == document.id(); });
        if (!listed) {
            workspaceDocuments_.append(document);
        }
    }
    activeDocumentId_ = documents.last().id();
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        co_return;
    }
    ReaderPageOptions options{.document = documents.last(),
                              .initialTool = initialTool,
                              .documents = workspaceDocuments_,
                              .activeDocumentId = activeDocumentId_};
    options.onSessionChanged = [self, alive](QList<LibraryDocument> tabs, std::optional<QString> selectedId) {
        // The reader's report only: the home is not rebuilt for it.
        if (self && *alive) {
            self->workspaceDocuments_ = std::move(tabs);
            self->activeDocumentId_ = std::move(selectedId);
        }
    };
    navigator->pushWithoutResult(new ReaderPage(context_, std::move(options)));
    QCoro::Task<> frame = nextFrame(this);
    co_await std::move(frame);
}

QCoro::Task<> LibraryPage::openPreviews(std::vector<StagedPdfPreview> previews, std::optional<ReaderTool> initialTool)
{
    if (previews.empty()) {
        co_return;
    }
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    std::vector<StagedPdfPreview> offered = previews;
    QCoro::Task<bool> offer = ReaderPage::openPreviewsInActiveWorkspace(context_.repository(), std::move(offered), initialTool);
    if (co_await std::move(offer)) {
        co_return;
    }
    Navigator* navigator = self && *alive ? Navigator::of(self) : nullptr;
    if (navigator == nullptr) {
        QCoro::Task<> disposal = disposeHomePreviews(std::move(previews));
        co_await std::move(disposal);
        co_return;
    }
    const QPointer<LibraryPage> home(this);
    const LibraryDocument shown = ReaderPage::previewDocument(previews.back());
    const QString shownId = previews.back().id();
    ReaderPageOptions options{.document = shown,
                              .initialTool = initialTool,
                              .documents = workspaceDocuments_,
                              .previews = std::move(previews),
                              .activeDocumentId = shownId};
    options.onSessionChanged = [home, alive](QList<LibraryDocument> tabs, std::optional<QString> selectedId) {
        if (home && *alive) {
            home->workspaceDocuments_ = std::move(tabs);
            home->activeDocumentId_ = std::move(selectedId);
        }
    };
    navigator->pushWithoutResult(new ReaderPage(context_, std::move(options)));
    QCoro::Task<> frame = nextFrame(this);
    co_await std::move(frame);
}

void LibraryPage::enqueueOpenPath(const QString& path)
{
    openQueue_.push_back(path);
    drainOpenQueue();
}

void LibraryPage::drainOpenQueue()
{
    if (drainingOpenQueue_ || busy_ || !*alive_) {
        return;
    }
    drainingOpenQueue_ = true;
    QCoro::Task<> passes = runOpenPasses();
    (void)passes;
}

QCoro::Task<> LibraryPage::runOpenPasses()
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    QCoro::Task<> pass = withBusy([self]() -> QCoro::Task<> { return self ? self->openQueuedPaths() : homeNothingToDo(); });
    co_await std::move(pass);
    if (!self || !*alive) {
        co_return;
    }
    drainingOpenQueue_ = false;
    if (!openQueue_.empty()) {
        drainOpenQueue();
    }
}

QCoro::Task<> LibraryPage::openQueuedPaths()
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    std::vector<StagedPdfPreview> staged;
    // Paths that arrive while this pass stages others join it.
    while (self && *alive && !openQueue_.empty()) {
        const QString path = openQueue_.front();
        openQueue_.pop_front();
        try {
            QCoro::Task<StagedPdfPreview> stage = stagePdfPreview(path);
            staged.push_back(co_await std::move(stage));
        } catch (...) {
            if (self && *alive) {
                self->showError(std::current_exception());
            }
        }
    }
    if (staged.empty()) {
        co_return;
    }
    if (!self || !*alive) {
        QCoro::Task<> disposal = disposeHomePreviews(std::move(staged));
        co_await std::move(disposal);
        co_return;
    }
    QCoro::Task<> opening = openStaged(std::move(staged));
    co_await std::move(opening);
}

QCoro::Task<> LibraryPage::openStaged(std::vector<StagedPdfPreview> previews, std::optional<ReaderTool> initialTool)
{
    std::exception_ptr failure;
    try {
        std::vector<StagedPdfPreview> handed = previews;
        QCoro::Task<> opening = openPreviews(std::move(handed), initialTool);
        co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Still in the home's hands: no private folder may stay behind.
        QCoro::Task<> disposal = disposeHomePreviews(std::move(previews));
        co_await std::move(disposal);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> LibraryPage::importPdf()
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self]() -> QCoro::Task<> { return self ? self->importPdfNow() : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::importPdfNow()
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    QCoro::Task<std::optional<QString>> choose = context_.filePanels().openFile(this, {FileTypeGroup::pdf()});
    const std::optional<QString> path = co_await std::move(choose);
    if (!path || !self || !*alive) {
        co_return;
    }
    QCoro::Task<> opening = stageAndOpen(*path, QFileInfo(*path).fileName());
    co_await std::move(opening);
}

QCoro::Task<> LibraryPage::stageAndOpen(QString path, std::optional<QString> displayName, std::optional<ReaderTool> tool)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    QCoro::Task<StagedPdfPreview> stage = stagePdfPreview(std::move(path), std::move(displayName));
    StagedPdfPreview preview = co_await std::move(stage);
    if (!self || !*alive) {
        QCoro::Task<> disposal = preview.dispose();
        co_await std::move(disposal);
        co_return;
    }
    QCoro::Task<> opening = openStaged({preview}, tool);
    co_await std::move(opening);
}

QCoro::Task<> LibraryPage::openExample()
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self]() -> QCoro::Task<> { return self ? self->openExampleNow() : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::openExampleNow()
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    QFile asset(QString::fromLatin1(homeExampleAsset));
    if (!asset.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("the sample PDF is missing from the application"));
    }
    const QByteArray bytes = asset.readAll();
    LibraryImportOptions options;
    options.origin = LibraryChangeOrigin::tool;
    QCoro::Task<LibraryDocument> import =
        context_.repository().importStream(singleChunk(bytes), app::tr(this, QStringLiteral("home.exampleFilename")), std::move(options));
    LibraryDocument document = co_await std::move(import);
    if (!self || !*alive) {
        co_return;
    }
    QCoro::Task<> opening = open(std::move(document));
    co_await std::move(opening);
}

QCoro::Task<> LibraryPage::openVault()
{
    const QPointer<LibraryPage> self(this);
    if (!context_.repository().isAccessible()) {
        co_return;
    }
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        co_return;
    }
    QCoro::Task<std::optional<QString>> shown = navigator->push<QString>(context_.makeVaultPage(VaultPageRequest{}));
    (void)co_await std::move(shown);
}

QCoro::Task<> LibraryPage::moveToVault(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, document]() -> QCoro::Task<> { return self ? self->moveToVaultNow(document) : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::moveToVaultNow(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    Navigator* navigator = Navigator::of(this);
    if (!context_.repository().isAccessible() || navigator == nullptr) {
        co_return;
    }
    VaultPageRequest request;
    request.documentId = document.id();
    QCoro::Task<std::optional<QString>> shown = navigator->push<QString>(context_.makeVaultPage(request));
    const std::optional<QString> moved = co_await std::move(shown);
    if (self && *alive && moved == document.id()) {
        dropFromWorkspace({document.id()});
    }
}

QCoro::Task<> LibraryPage::moveFolderToVault(LibraryFolder folder)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, folder]() -> QCoro::Task<> { return self ? self->moveFolderToVaultNow(folder) : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::moveFolderToVaultNow(LibraryFolder folder)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    Navigator* navigator = Navigator::of(this);
    if (!context_.repository().isAccessible() || navigator == nullptr) {
        co_return;
    }
    // Taken before the vault screen opens: the documents of the folder and its subfolders as they
    // are now, which the move will have removed from the library by the time it answers.
    QSet<QString> documentIds;
    for (const LibraryDocument& document : context_.repository().captureFolderTransfer(folder.id()).documents) {
        documentIds.insert(document.id());
    }
    VaultPageRequest request;
    request.folderId = folder.id();
    QCoro::Task<std::optional<QString>> shown = navigator->push<QString>(context_.makeVaultPage(request));
    const std::optional<QString> moved = co_await std::move(shown);
    if (self && *alive && moved == folder.id()) {
        dropFromWorkspace(documentIds);
    }
}

void LibraryPage::dropFromWorkspace(const QSet<QString>& ids)
{
    workspaceDocuments_.removeIf([&ids](const LibraryDocument& document) { return ids.contains(document.id()); });
    if (activeDocumentId_ && ids.contains(*activeDocumentId_)) {
        activeDocumentId_ = workspaceDocuments_.isEmpty() ? std::nullopt : std::optional<QString>(workspaceDocuments_.last().id());
    }
}

QCoro::Task<bool> LibraryPage::confirmRemoval(const LibraryDocument& document)
{
    auto* dialog = new AppDialog;
    dialog->setObjectName(QStringLiteral("home-remove-dialog"));
    dialog->titleLabel()->setText(app::tr(this, QStringLiteral("home.removeTitle")));
    auto* prompt = new QLabel(app::trArgs(this, QStringLiteral("home.removePromptMac"), {{QStringLiteral("name"), document.name()}}));
    prompt->setObjectName(QStringLiteral("home-remove-prompt"));
    prompt->setWordWrap(true);
    dialog->setContent(prompt, 380);
    dialog->addAction(AppButton::Variant::text, app::tr(this, QStringLiteral("common.cancel")), [dialog] { dialog->finish(false); })
        ->setObjectName(QStringLiteral("home-remove-cancel"));
    dialog->addAction(AppButton::Variant::filled, app::tr(this, QStringLiteral("home.remove")), [dialog] { dialog->finish(true); })
        ->setObjectName(QStringLiteral("home-remove-confirm"));
    const std::optional<bool> confirmed = co_await showDialog<bool>(this, dialog);
    co_return confirmed.value_or(false);
}

QCoro::Task<> LibraryPage::remove(LibraryDocument document)
{
    if (busy_) {
        co_return;
    }
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    QCoro::Task<bool> asking = confirmRemoval(document);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self || !*alive) {
        co_return;
    }
    bool removed = false;
    try {
        QString id = document.id();
        QCoro::Task<> removal = context_.repository().remove(std::move(id));
        co_await std::move(removal);
        removed = true;
    } catch (...) {
        if (self && *alive) {
            self->showError(std::current_exception());
        }
    }
    if (removed && self && *alive) {
        dropFromWorkspace({document.id()});
    }
}

QCoro::Task<> LibraryPage::printDocument(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, document]() -> QCoro::Task<> { return self ? self->printNow(document) : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::printNow(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    const Alive alive = alive_;
    const QString path = context_.repository().documentPath(document);
    // No page count: the two-faces card layout is never offered from the library.
    QCoro::Task<std::optional<PdfPrintOptions>> choice = choosePdfPrintLayout(this, 0);
    const std::optional<PdfPrintOptions> options = co_await std::move(choice);
    if (!options || !self || !*alive) {
        co_return;
    }
    const PdfPrinter printer(context_.messenger());
    // The content stays in a buffer that wipes itself however the print ends.
    QCoro::Task<std::shared_ptr<SecureBytes>> read =
        runInBackground([](const QString& file) { return std::make_shared<SecureBytes>(posix::readWholeSecure(file)); }, path);
    const std::shared_ptr<SecureBytes> bytes = co_await std::move(read);
    if (!self || !*alive) {
        co_return;
    }
    QCoro::Task<bool> printing = printer.print(bytes->view(), options->landscape, document.name());
    (void)co_await std::move(printing);
}

QCoro::Task<> LibraryPage::shareDocument(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, document]() -> QCoro::Task<> { return self ? self->shareNow(document) : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::shareNow(LibraryDocument document)
{
    const QString path = context_.repository().documentPath(document);
    const PdfExporter exporter(context_.messenger(), context_.filePanels(), window());
    // The share menu opens at the middle of the window.
    const QRectF anchor(window()->width() / 2.0, window()->height() / 2.0, 1, 1);
    QCoro::Task<PdfExportResult> sharing = exporter.sharePdf(anchor, path, document.name());
    (void)co_await std::move(sharing);
}

QCoro::Task<> LibraryPage::emailDocument(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, document]() -> QCoro::Task<> { return self ? self->emailNow(document) : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::emailNow(LibraryDocument document)
{
    const QString path = context_.repository().documentPath(document);
    const PdfExporter exporter(context_.messenger(), context_.filePanels(), window());
    QCoro::Task<PdfExportResult> mailing = exporter.emailPdf(path, document.name());
    (void)co_await std::move(mailing);
}

QCoro::Task<> LibraryPage::whatsAppDocument(LibraryDocument document)
{
    const QPointer<LibraryPage> self(this);
    return withBusy([self, document]() -> QCoro::Task<> { return self ? self->whatsAppNow(document) : homeNothingToDo(); });
}

QCoro::Task<> LibraryPage::whatsAppNow(LibraryDocument document)
{
    const QString path = context_.repository().documentPath(document);
    const PdfExporter exporter(context_.messenger(), context_.filePanels(), window());
    const PdfWhatsAppGuide guide(context_.messenger());
    QCoro::Task<> handing = sendPdfCopyToWhatsApp(guide, exporter, this, path, document.name());
    co_await std::move(handing);
}

void LibraryPage::clearLibrarySearch()
{
    searchField_->clear();
    searchQuery_.clear();
    refresh();
}

} // namespace app
