/*
 * Runs a tabbed PDF reader window. tabs_ says what is open and in which order, selectedId_ which
 * tab is in front, and pages_ holds the widgets built for the tabs; methods that change tabs_ or
 * selectedId_ then call rebuild() to bring the stack and strip into line, and notifySession() to
 * report the library tabs. Tab ids are unique, since each path that adds a tab looks it up with
 * indexOf() first. Many methods are coroutines during which the window can be destroyed or its
 * session ended, so they hold a QPointer to it and look positions up again after waiting. An
 * account change ends the session for good: tabs and pages go and a bare page with a back button
 * remains.
 */
#include "palvex_pdf/ui/reader/reader_page.h"

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_reader_saves.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/account/account_action.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/back_button.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/reader/library_location.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_tab_button.h"
#include "palvex_pdf/ui/shell/desktop_brand_header.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/shell/reader_page_route_observer.h"
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"
#include "palvex_pdf/ui/vault/vault_page.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace app {

namespace {

// The live windows, oldest first.
std::vector<ReaderPage*>& readerWorkspaces()
{
    // Raw pointers, not owned: the constructor appends the window and the destructor erases it, so
    // an entry does not outlive its window.
    static std::vector<ReaderPage*> windows;
    return windows;
}

// Widgets go later: the one being clicked may be among them.
void emptyLayout(QLayout& layout)
{
    // takeAt(0) returns null once the layout is empty, which ends the loop. Deleting a layout item
    // leaves its widget alone, so the widget is dealt with first; a stretch has no widget and
    // simply goes with its item.
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// Callers start this without awaiting it. A QCoro task begins running at once and carries on after
// its Task object is dropped, and the by-value parameter keeps a copy of the preview in the
// coroutine until dispose() has finished.
QCoro::Task<> disposePreview(StagedPdfPreview preview)
{
    co_await preview.dispose();
}

// Bridges the account menu to the selected tab. The menu's callbacks may fire after the window is
// gone; the task then finishes without doing anything.
QCoro::Task<> runOnReaderWindow(QPointer<ReaderPage> window, QCoro::Task<> (ReaderDocumentPage::*action)())
{
    if (window) {
        co_await window->withActiveDocument(action);
    }
}

} // namespace

// Stands in for a library record so that a preview can share the tab code. The preview's own id
// becomes the document id, which is how indexOf(), pageFor() and closeTab() find a preview's tab.
LibraryDocument ReaderPage::previewDocument(const StagedPdfPreview& preview)
{
    const DateTime now = DateTime::nowLocal();
    return LibraryDocument(preview.id(), preview.id(), preview.displayName(), now, now, false, std::nullopt, true);
}

ReaderPage::ReaderPage(const AppContext& context, ReaderPageOptions options, QWidget* parent)
    : QWidget(parent), context_(context), options_(std::move(options)), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("reader-page"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    DocumentRepository& repository = context_.repository();
    // Remembers which account session the tabs belong to; refreshDocumentMetadata() ends the
    // session once the repository reports a different number.
    sessionGeneration_ = repository.accountGeneration();
    connect(&repository, &DocumentRepository::changed, this, &ReaderPage::refreshDocumentMetadata);

    // Order decides which duplicate wins, because the first candidate with an id is kept. Previews
    // stand before options_.document, so when that document is the record of a preview, the tab
    // keeps its StagedPdfPreview instead of becoming a plain document. With documents A and B and
    // document B, the strip is A, B and the trailing B is skipped.
    std::vector<Tab> candidates;
    for (const LibraryDocument& document : options_.documents) {
        candidates.push_back(Tab{document, std::nullopt, std::nullopt});
    }
    for (const StagedPdfPreview& preview : options_.previews) {
        candidates.push_back(Tab{previewDocument(preview), std::nullopt, preview});
    }
    candidates.push_back(Tab{options_.document, std::nullopt, std::nullopt});
    for (Tab& candidate : candidates) {
        if (indexOf(candidate.document.id()) >= 0) {
            continue;
        }
        // The tool goes to whichever candidate was kept for the main document, even if it came
        // from the restored list or the previews.
        if (candidate.document.id() == options_.document.id()) {
            candidate.initialTool = options_.initialTool;
        }
        tabs_.push_back(std::move(candidate));
    }
    // A remembered id counts only if it has a tab. The fallback has one for certain, since
    // options_.document was itself a candidate.
    selectedId_ = options_.activeDocumentId && indexOf(*options_.activeDocumentId) >= 0 ? *options_.activeDocumentId
                                                                                        : options_.document.id();
    // From here the copies in tabs_ are the ones to dispose, whether in closeTab(),
    // savePreviewToLibrary(), endSession() or the destructor.
    options_.previews.clear();
    buildLive();
    readerWorkspaces().push_back(this);
}

ReaderPage::~ReaderPage()
{
    // Done by hand because QObject drops connections in its own destructor, by which time the
    // members that refreshDocumentMetadata() reads are already destroyed.
    disconnect(&context_.repository(), nullptr, this, nullptr);
    readerPageRouteObserver().unsubscribe(*this);
    std::erase(readerWorkspaces(), this);
    // Covers the previews still open, including that of a last tab: closeTab() leaves the window
    // without taking that tab out of tabs_.
    for (const Tab& tab : tabs_) {
        if (tab.preview) {
            disposePreview(*tab.preview);
        }
    }
}

// A popped reader lives on until its deferred deletion; its tabs must not keep answering the
// menu's shortcuts meanwhile, or Ctrl+O right after closing would go to a page nobody sees.
void ReaderPage::didPop()
{
    for (const auto& [id, page] : pages_) {
        if (page) {
            page->setActive(false);
        }
    }
}

// Route subscription and pop guard wait for the first show that finds a navigator above the
// widget. Without one, subscribed_ stays false and the next show tries again; once set, later
// shows do nothing more here.
void ReaderPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr || subscribed_) {
        return;
    }
    subscribed_ = true;
    readerPageRouteObserver().subscribe(*this, this);
    if (!sessionEnded_) {
        const QPointer<ReaderPage> self(this);
        // The first callback lets a pop through when no edits are pending, or when the window is
        // already gone. The second handles a held pop by resolving the edits, after which
        // resolveExit() leaves by itself.
        navigator->setPopGuard(this, PopGuard{[self] { return !self || !self->hasPendingEdits(); },
                                              [self] {
                                                  if (self) {
                                                      self->resolveExit();
                                                  }
                                              }});
    }
}

bool ReaderPage::mountedOnNavigator() const
{
    const Navigator* navigator = Navigator::of(this);
    return navigator != nullptr && navigator->isPresent(this);
}

// Gives the strip position, or -1 when the id has no tab. The position holds just until tabs_ next
// changes, so coroutines ask again after a wait.
int ReaderPage::indexOf(const QString& documentId) const
{
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i].document.id() == documentId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Null has two causes: no page was built for the id, or the page was destroyed and its QPointer
// cleared while the entry remained.
ReaderDocumentPage* ReaderPage::pageFor(const QString& documentId) const
{
    for (const auto& [id, page] : pages_) {
        if (id == documentId) {
            return page;
        }
    }
    return nullptr;
}

QString ReaderPage::tabName(const Tab& tab) const
{
    if (const ReaderDocumentPage* page = pageFor(tab.document.id()); page != nullptr && page->pendingName()) {
        return *page->pendingName();
    }
    for (const LibraryDocument& record : context_.repository().documents()) {
        if (record.id() == tab.document.id()) {
            return record.name();
        }
    }
    return tab.document.name();
}

bool ReaderPage::hasPendingEdits() const
{
    // Either a staged file or an open text session counts as pending. All built pages are asked,
    // so an edit in a background tab holds the window too.
    return std::any_of(pages_.begin(), pages_.end(),
                       [](const auto& entry) { return entry.second && (entry.second->stagedFile() || entry.second->textSessionActive()); });
}

// Needs stack_, so it runs only while the live layout stands. The page's callbacks capture a
// QPointer to the window and a copy of the id, not the tab, whose reference goes stale when tabs_
// grows or shrinks.
ReaderDocumentPage* ReaderPage::ensurePage(const Tab& tab)
{
    if (ReaderDocumentPage* page = pageFor(tab.document.id())) {
        return page;
    }
    const QPointer<ReaderPage> self(this);
    const QString id = tab.document.id();
    ReaderDocumentPageParams params{.document = tab.document, .preview = tab.preview, .initialTool = tab.initialTool,
                                    .active = id == selectedId_};
    // If the window is gone, the page still needs a task it can await, so the inner lambda
    // supplies one that finishes immediately. The callbacks below that return a task do the same.
    params.onOpenDocuments = [self](QList<LibraryDocument> documents) -> QCoro::Task<> {
        return self ? self->openDocuments(std::move(documents)) : []() -> QCoro::Task<> { co_return; }();
    };
    params.onOpenPreviews = [self](std::vector<StagedPdfPreview> previews, std::optional<ReaderTool> tool) -> QCoro::Task<> {
        return self ? self->openPreviews(std::move(previews), tool) : []() -> QCoro::Task<> { co_return; }();
    };
    params.onClose = [self, id]() -> QCoro::Task<> { return self ? self->closeTab(id) : []() -> QCoro::Task<> { co_return; }(); };
    params.onSavePreview = [self](StagedPdfPreview preview, std::optional<QString> folderId, std::optional<QString> name,
                                  std::optional<QString> path) -> QCoro::Task<> {
        return self ? self->savePreviewToLibrary(std::move(preview), std::move(folderId), std::move(name), std::move(path))
                    : []() -> QCoro::Task<> { co_return; }();
    };
    params.onMoveToVault = [self](LibraryDocument document, std::optional<StagedPdfPreview> preview) -> QCoro::Task<> {
        return self ? self->moveToVault(std::move(document), std::move(preview)) : []() -> QCoro::Task<> { co_return; }();
    };
    // A change inside a page can alter its pending name, which tabName() puts first, so the strip
    // is built again.
    params.onChanged = [self] {
        if (self) {
            self->rebuild();
        }
    };
    auto* page = new ReaderDocumentPage(context_, std::move(params));
    pages_.emplace_back(id, page);
    stack_->addWidget(page);
    return page;
}

// Deletion is deferred because the request often comes from the page itself, through onClose or
// onSavePreview, and its code may still be running. Until then it is inactive, hidden and out of
// the stack.
void ReaderPage::removePage(const QString& documentId)
{
    const auto found = std::find_if(pages_.begin(), pages_.end(), [&](const auto& entry) { return entry.first == documentId; });
    if (found == pages_.end()) {
        return;
    }
    if (ReaderDocumentPage* page = found->second) {
        page->setActive(false);
        stack_->removeWidget(page);
        page->hide();
        page->deleteLater();
    }
    // Last on purpose: documentId may refer to this very entry, as it does when endSession()
    // passes pages_.front().first.
    pages_.erase(found);
}

// The widgets behind these pointers are now queued for deletion. Nulling them is what makes
// rebuild() and revealSelectedTab() return early instead of touching them.
void ReaderPage::clearLayout()
{
    emptyLayout(*layout_);
    strip_ = nullptr;
    stripRow_ = nullptr;
    stripScroll_ = nullptr;
    stack_ = nullptr;
}

// Lays out header, tab strip and page stack from top to bottom. It ends with rebuild(), which
// needs both stripRow_ and stack_ in place, and it expects tabs_ and selectedId_ to be filled
// already.
void ReaderPage::buildLive()
{
    const QPointer<ReaderPage> self(this);
    AccountActionOptions account;
    account.onPrint = [self] { return runOnReaderWindow(self, &ReaderDocumentPage::print); };
    account.onWhatsApp = [self] { return runOnReaderWindow(self, &ReaderDocumentPage::whatsAppPdf); };
    account.onEmail = [self] { return runOnReaderWindow(self, &ReaderDocumentPage::emailPdf); };
    // Home passes true, which returns to the navigator's first page; the strip's back button uses
    // the default and leaves just this window. Both resolve pending edits first.
    account.onNavigateHome = [self] {
        if (self) {
            self->resolveExit(true);
        }
    };
    auto* header = new DesktopBrandHeader(new AccountAction(context_, std::move(account)), [self] {
        if (self) {
            self->resolveExit(true);
        }
    });
    layout_->addWidget(header);

    strip_ = new QWidget(this);
    strip_->setObjectName(QStringLiteral("reader-tab-strip"));
    strip_->setFixedHeight(detail::ReaderTabButton::stripHeight);
    auto* stripLayout = new QHBoxLayout(strip_);
    stripLayout->setContentsMargins(4, 0, 8, 0);
    stripLayout->setSpacing(4);
    auto* back = new IconButton(QStringLiteral("arrow_back"), strip_);
    back->setObjectName(QStringLiteral("reader-desktop-back-button"));
    TextBinding::bind(back, [back] {
        const LanguageController* language = LanguageScope::maybeOf(back);
        back->setToolTip(BackButton::tooltipFor(language != nullptr ? language->languageCode() : QStringLiteral("es")));
    });
    connect(back, &QAbstractButton::clicked, this, [self] {
        if (self) {
            self->resolveExit();
        }
    });
    stripLayout->addWidget(back);
    auto* scroll = new QScrollArea(strip_);
    scroll->setObjectName(QStringLiteral("reader-tab-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the row grow to the viewport when the tabs are few. The stretch added by rebuildStrip()
    // then takes the spare width and keeps the tabs at the leading edge; with many tabs the row
    // exceeds the viewport and scrolls.
    scroll->setWidgetResizable(true);
    auto* row = new QWidget(scroll);
    stripRow_ = new QHBoxLayout(row);
    stripRow_->setContentsMargins(0, 4, 0, 4);
    stripRow_->setSpacing(4);
    scroll->setWidget(row);
    stripLayout->addWidget(scroll, 1);
    stripScroll_ = scroll;
    // The strip's width settles a layout pass after its tabs change: the selected tab is shown
    // once it has.
    connect(scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &ReaderPage::revealSelectedTab);
    layout_->addWidget(strip_);

    auto* pages = new QWidget(this);
    pages->setObjectName(QStringLiteral("reader-pages"));
    stack_ = new QStackedLayout(pages);
    layout_->addWidget(pages, 1);
    rebuild();
}

// Shown after the session has ended. It clears the live layout first, so stack_ is null from then
// on and rebuild() has nothing to work with.
void ReaderPage::buildEnded()
{
    clearLayout();
    auto* back = new BackButton();
    VelmoraBrandAppBar::Options bar;
    bar.title = QStringLiteral("PDF VELMORA");
    bar.leading = back;
    bar.showTitleRow = true;
    bar.titleRowHeight = 40;
    auto* appBar = new VelmoraBrandAppBar(std::move(bar), this);
    appBar->setObjectName(QStringLiteral("reader-ended-app-bar"));
    layout_->addWidget(appBar);
    layout_->addStretch(1);
}

// Brings the widgets into line with tabs_ and selectedId_: missing pages are built, the selected
// one is raised, and the strip is made anew. It adds pages but does not remove them, so code that
// drops a tab must call removePage() too.
void ReaderPage::rebuild()
{
    if (sessionEnded_ || stack_ == nullptr) {
        return;
    }
    for (const Tab& tab : tabs_) {
        ensurePage(tab);
    }
    // Falls back to the first tab in the stack if selectedId_ matches none.
    int selectedIndex = 0;
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        const bool selected = tabs_[i].document.id() == selectedId_;
        if (selected) {
            selectedIndex = static_cast<int>(i);
        }
    }
    if (!tabs_.empty()) {
        stack_->setCurrentWidget(pageFor(tabs_[static_cast<std::size_t>(selectedIndex)].document.id()));
    }
    // Hidden pages stay alive in the stack, so the active flag is what tells the selected page
    // apart from the rest.
    for (const auto& [id, page] : pages_) {
        if (page) {
            page->setActive(id == selectedId_);
        }
    }
    rebuildStrip();
}

// Throws away the buttons and makes new ones, so names, order and the selected mark come straight
// from the current state. The handlers capture ids rather than positions, which shift as tabs
// close.
void ReaderPage::rebuildStrip()
{
    emptyLayout(*stripRow_);
    const QPointer<ReaderPage> self(this);
    QWidget* selected = nullptr;
    for (const Tab& tab : tabs_) {
        const QString id = tab.document.id();
        auto* button = new detail::ReaderTabButton(
            id, tabName(tab), id == selectedId_,
            [self, id] {
                if (self) {
                    self->selectTab(id);
                }
            },
            [self, id] {
                if (self) {
                    self->closeTab(id);
                }
            },
            stripRow_->parentWidget());
        stripRow_->addWidget(button);
        if (id == selectedId_) {
            selected = button;
        }
    }
    stripRow_->addStretch(1);
    // A tab opened or selected past the strip's edge is scrolled into sight.
    selectedTab_ = selected;
    // Queued because the new buttons have no final geometry yet. Another rebuild may replace the
    // button before the call arrives; selectedTab_ is a QPointer, so a deleted one reads as null.
    QMetaObject::invokeMethod(this, &ReaderPage::revealSelectedTab, Qt::QueuedConnection);
}

void ReaderPage::revealSelectedTab()
{
    if (stripScroll_ != nullptr && selectedTab_) {
        stripScroll_->ensureWidgetVisible(selectedTab_, 0, 0);
    }
}

void ReaderPage::selectTab(const QString& documentId)
{
    if (indexOf(documentId) < 0) {
        return;
    }
    selectedId_ = documentId;
    rebuild();
    notifySession();
}

// Previews are left out, so the selected id may have to be replaced by the last library tab. With
// tabs A, preview P, B and P selected, it reports A and B with B selected; with A selected it
// reports A. If only previews are open, the list is empty and no id is given.
void ReaderPage::notifySession()
{
    if (!options_.onSessionChanged) {
        return;
    }
    QList<LibraryDocument> documents;
    bool selectedListed = false;
    for (const Tab& tab : tabs_) {
        if (!tab.preview) {
            documents.append(tab.document);
            selectedListed = selectedListed || tab.document.id() == selectedId_;
        }
    }
    std::optional<QString> selected;
    if (selectedListed) {
        selected = selectedId_;
    } else if (!documents.isEmpty()) {
        selected = documents.last().id();
    }
    options_.onSessionChanged(documents, selected);
}

QCoro::Task<> ReaderPage::openDocuments(QList<LibraryDocument> documents)
{
    if (documents.isEmpty() || sessionEnded_) {
        co_return;
    }
    const QPointer<ReaderPage> self(this);
    DocumentRepository& repository = context_.repository();
    // Each document is marked as opened before the tabs change. These waits let other code run,
    // hence the second check for a destroyed window or ended session.
    for (const LibraryDocument& document : documents) {
        co_await repository.markOpened(document.id());
    }
    if (!self || sessionEnded_) {
        co_return;
    }
    // A document that is already open keeps its tab and position. Opening A and B when A has a tab
    // adds just B, and B, the last in the list, is selected.
    for (const LibraryDocument& document : documents) {
        if (indexOf(document.id()) < 0) {
            tabs_.push_back(Tab{document, std::nullopt, std::nullopt});
        }
    }
    selectedId_ = documents.last().id();
    rebuild();
    notifySession();
}

QCoro::Task<> ReaderPage::openPreviews(std::vector<StagedPdfPreview> previews, std::optional<ReaderTool> initialTool)
{
    if (previews.empty() || sessionEnded_) {
        co_return;
    }
    for (std::size_t i = 0; i < previews.size(); ++i) {
        if (indexOf(previews[i].id()) >= 0) {
            continue;
        }
        // The tool applies to the last preview, the one that gets selected. For P and Q, P gets
        // none and Q gets initialTool.
        const bool last = i + 1 == previews.size();
        tabs_.push_back(Tab{previewDocument(previews[i]), last ? initialTool : std::nullopt, previews[i]});
    }
    selectedId_ = previews.back().id();
    rebuild();
    notifySession();
}

// Takes the id by value because the coroutine outlives the call, and the button or page that
// supplied the string may be gone when it resumes. A refused close leaves the tab as it was.
QCoro::Task<> ReaderPage::closeTab(QString documentId)
{
    if (indexOf(documentId) < 0) {
        co_return;
    }
    const QPointer<ReaderPage> self(this);
    bool hadPending = false;
    if (ReaderDocumentPage* page = pageFor(documentId)) {
        // Read before resolvePendingOnClose(), since resolving may clear the very state asked
        // about.
        hadPending = page->stagedFile().has_value() || page->textSessionActive();
        const bool mayClose = co_await page->resolvePendingOnClose();
        // A save chosen on close can outlast the whole reader (the account changed meanwhile).
        if (!mayClose || !self) {
            co_return;
        }
    }
    if (hadPending) {
        co_await nextFrame(this);
    }
    if (!self) {
        co_return;
    }
    // Looked up afresh: other tabs may have opened or closed during the waits, or this one may
    // already be gone.
    const int index = indexOf(documentId);
    if (index < 0) {
        co_return;
    }
    // The last tab is not removed. An empty session is reported and the window leaves with the tab
    // still in tabs_, so rebuild() never has to show an empty strip here.
    if (tabs_.size() == 1) {
        if (options_.onSessionChanged) {
            options_.onSessionChanged({}, std::nullopt);
        }
        leaveWindow(false);
        co_return;
    }
    const Tab removed = tabs_[static_cast<std::size_t>(index)];
    tabs_.erase(tabs_.begin() + index);
    removePage(documentId);
    if (selectedId_ == documentId) {
        // The right-hand neighbour moves into the freed position and is selected; at the end of
        // the strip it is the left one. Closing B in A, B, C gives min(1, 1), which is C; closing
        // C gives min(2, 1), which is B.
        const auto next = std::min(static_cast<std::size_t>(index), tabs_.size() - 1);
        selectedId_ = tabs_[next].document.id();
    }
    rebuild();
    notifySession();
    if (removed.preview) {
        disposeLater(*removed.preview);
    }
}

// Waits a frame because removePage() merely queues the page's deletion, and the page was built
// with this preview.
void ReaderPage::disposeLater(StagedPdfPreview preview)
{
    afterNextFrame(this, [preview] { disposePreview(preview); });
}

// Does nothing once the window is off its navigator. Going home pops down to the first page even
// if something covers the reader, while a plain leave pops only when the reader is in front, so
// that it does not close another page instead.
void ReaderPage::leaveWindow(bool toHome)
{
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr || !navigator->isPresent(this)) {
        return;
    }
    if (toHome) {
        navigator->popUntilFirst();
    } else if (navigator->isCurrent(this)) {
        navigator->pop();
    }
}

QCoro::Task<> ReaderPage::resolveExit(bool toHome)
{
    // Repeated clicks on back or home while the first request is still waiting are ignored, so the
    // edits are not asked about twice.
    if (resolvingExit_) {
        co_return;
    }
    resolvingExit_ = true;
    const QPointer<ReaderPage> self(this);
    try {
        // A copy, because pages_ can change during the waits and would invalidate the loop. A page
        // deleted meanwhile shows up as a null QPointer and is skipped.
        std::vector<QPointer<ReaderDocumentPage>> snapshot;
        for (const auto& entry : pages_) {
            snapshot.push_back(entry.second);
        }
        for (const QPointer<ReaderDocumentPage>& page : snapshot) {
            if (!page) {
                continue;
            }
            const bool mayClose = co_await page->resolvePendingOnClose();
            if (!self) {
                co_return;
            }
            // One refusal keeps the whole window open. The flag is cleared so that a later attempt
            // can start; pages resolved before this one are not undone.
            if (!mayClose) {
                resolvingExit_ = false;
                co_return;
            }
        }
        co_await nextFrame(this);
        if (self) {
            resolvingExit_ = false;
            // Every draft is resolved: the guard no longer holds the window.
            leaveWindow(toHome);
        }
    } catch (...) {
        // Without this, an exception would leave the flag set and every later exit would return at
        // the top. The exception still reaches the caller.
        if (self) {
            resolvingExit_ = false;
        }
        throw;
    }
}

QCoro::Task<> ReaderPage::savePreviewToLibrary(StagedPdfPreview preview, std::optional<QString> folderId, std::optional<QString> name,
                                               std::optional<QString> sourcePath)
{
    // The extension is added only to a name that was passed in: "Report" becomes "Report.pdf",
    // while "Report.PDF" stays, as case is ignored. The preview's display name is used unchanged.
    QString fileName = name ? *name : preview.displayName();
    if (name && !fileName.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        fileName += QStringLiteral(".pdf");
    }
    const QString source = sourcePath ? *sourcePath : preview.path();
    const QPointer<ReaderPage> self(this);
    DocumentRepository& repository = context_.repository();
    const LibraryDocument saved = co_await saveLibraryPreview(repository, source, fileName, folderId);
    if (!self) {
        co_return;
    }
    // The tab may have been closed during the save. In that case no tab is changed or selected,
    // but the result is still reported and shown.
    const int index = indexOf(preview.id());
    if (index >= 0) {
        // The page was built for the preview's id, so it goes, and rebuild() makes a new one for
        // the saved document. The tab keeps its place in the strip, unless the saved document
        // already has a tab; then the preview's is dropped and the existing one selected.
        removePage(preview.id());
        if (indexOf(saved.id()) < 0) {
            tabs_[static_cast<std::size_t>(index)] = Tab{saved, std::nullopt, std::nullopt};
        } else {
            tabs_.erase(tabs_.begin() + index);
        }
        selectedId_ = saved.id();
        rebuild();
    }
    notifySession();
    showSavedLibraryAt(this, repository, saved);
    disposeLater(preview);
}

QCoro::Task<> ReaderPage::moveToVault(LibraryDocument document, std::optional<StagedPdfPreview> preview)
{
    if (!context_.repository().isAccessible() || sessionEnded_) {
        co_return;
    }
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        co_return;
    }
    VaultPageRequest request;
    // A preview is handed over itself, since its id is not that of a library record; a library
    // document is named by id.
    if (preview) {
        request.preview = preview;
    } else {
        request.documentId = document.id();
    }
    const QPointer<ReaderPage> self(this);
    // Waits for the vault page's result. Only a result equal to this document's id closes the tab;
    // no result, or a different one, leaves it open. For a preview the id to match is the
    // preview's own.
    const std::optional<QString> result = co_await navigator->push<QString>(context_.makeVaultPage(request));
    if (self && result == document.id()) {
        co_await closeTab(document.id());
    }
}

// Runs the given page method if the selected page exists, has its document ready and is not busy
// with a file. Otherwise the action is dropped, not queued, and a message asks the user to wait.
QCoro::Task<> ReaderPage::withActiveDocument(QCoro::Task<> (ReaderDocumentPage::*action)())
{
    ReaderDocumentPage* page = pageFor(selectedId_);
    if (page != nullptr && page->isDocumentReady() && !page->fileBusy()) {
        co_await (page->*action)();
        co_return;
    }
    SnackBarRequest request;
    request.text = app::tr(this, QStringLiteral("reader.waitPdf"));
    SnackBarQueue::of(this).show(std::move(request));
}

void ReaderPage::refreshDocumentMetadata()
{
    // The account check comes first, so records of a new account are not merged into tabs opened
    // under the old one.
    if (!sessionEnded_ && context_.repository().accountGeneration() != sessionGeneration_) {
        endSession();
        return;
    }
    // A document removed from the library keeps its tab under the last name it had there.
    const QList<LibraryDocument> records = context_.repository().documents();
    for (Tab& tab : tabs_) {
        for (const LibraryDocument& record : records) {
            if (record.id() == tab.document.id()) {
                tab.document = record;
            }
        }
    }
    rebuild();
}

// Pages are removed without asking about their pending edits. sessionEnded_ is set before anything
// else so that calls arriving during the teardown, such as a page's onChanged, find the session
// over and return.
void ReaderPage::endSession()
{
    sessionEnded_ = true;
    if (options_.onSessionChanged) {
        options_.onSessionChanged({}, std::nullopt);
    }
    // Collected before tabs_ is cleared, as this is then the only list of them left. With tabs_
    // empty the destructor does not dispose them again.
    std::vector<StagedPdfPreview> previews;
    for (const Tab& tab : tabs_) {
        if (tab.preview) {
            previews.push_back(*tab.preview);
        }
    }
    tabs_.clear();
    // Must come before buildEnded(), which nulls the stack_ that removePage() uses.
    while (!pages_.empty()) {
        removePage(pages_.front().first);
    }
    // The guard goes too: there are no edits left to hold the window for.
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->setPopGuard(this, {});
    }
    buildEnded();
    for (const StagedPdfPreview& preview : previews) {
        disposePreview(preview);
    }
    const QPointer<ReaderPage> self(this);
    // Leaves a frame later, and only if the reader is in front. When another page covers it, the
    // ended page stays beneath, and its back button is the way out.
    afterNextFrame(this, [self] {
        if (!self) {
            return;
        }
        Navigator* navigator = Navigator::of(self);
        if (navigator != nullptr && navigator->isCurrent(self)) {
            navigator->maybePop();
        }
    });
}

// Searches from the newest window back. A window qualifies if its session is live, it uses this
// very repository object, and its page is still on a navigator; a popped window awaiting deletion
// is still in the list but fails the last test.
ReaderPage* ReaderPage::activeWorkspace(const DocumentRepository& repository)
{
    const auto& windows = readerWorkspaces();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        ReaderPage* window = *it;
        if (!window->sessionEnded_ && &window->context_.repository() == &repository && window->mountedOnNavigator()) {
            return window;
        }
    }
    return nullptr;
}

QCoro::Task<bool> ReaderPage::openInActiveWorkspace(DocumentRepository& repository, QList<LibraryDocument> documents)
{
    ReaderPage* window = activeWorkspace(repository);
    if (window == nullptr) {
        co_return false;
    }
    co_await window->openDocuments(std::move(documents));
    co_return true;
}

QCoro::Task<bool> ReaderPage::openPreviewsInActiveWorkspace(DocumentRepository& repository, std::vector<StagedPdfPreview> previews,
                                                            std::optional<ReaderTool> initialTool)
{
    // Checked before the previews are moved on, so without a window none of them is put into a
    // tab.
    ReaderPage* window = activeWorkspace(repository);
    if (window == nullptr) {
        co_return false;
    }
    co_await window->openPreviews(std::move(previews), initialTool);
    co_return true;
}

} // namespace app
