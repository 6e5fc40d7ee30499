/*
 * Shows a document library as a folders panel and a documents panel under a row of controls, and
 * carries out the changes the user asks for there. New parameters, repository signals, a new
 * language, a crossed width limit and the busy flag all lead to build(), which derives view_ from
 * the cached catalogue, the folder shown and the filters, then lays the widgets out again, reusing
 * folder rows that still match. Creating, renaming, moving and deleting are coroutines that ask in
 * a dialog first and then pass through change(), which admits one at a time. Dialogs, awaited work
 * and callbacks may end the browser's life, so code that resumes after them checks a QPointer
 * before it touches members.
 */
#include "palvex_pdf/ui/home/folder_browser.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/home/document_row.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/flow_layout.h"
#include "palvex_pdf/ui/home/folder_browser_widgets.h"
#include "palvex_pdf/ui/home/library_home_toolbar.h"
#include "palvex_pdf/ui/kit/folder_name_dialog.h"
#include "palvex_pdf/ui/kit/folder_picker_dialog.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/text_binding.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QSet>

#include <algorithm>

namespace app {
namespace {

// The green of the new-folder button.
constexpr QRgb newFolderGreen = 0xFF2E7D32;

// Takes every item out of `layout`; the widgets in `keep` stay children, the others go.
void clearPanelLayout(QLayout* layout, const QSet<QWidget*>& keep)
{
    // takeAt() hands the item over to the caller, so it must be deleted here. Deleting a widget's
    // item leaves the widget itself alive, which is why the kept ones survive and the others need
    // a step of their own.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget(); widget != nullptr && !keep.contains(widget)) {
            retireWidget(widget);
        }
        delete item;
    }
}

// Shows what a build laid out now rather than at the next turn of the event loop, so tests and
// assistive technology find the new controls as soon as the build returns.
void showLaidOut(QLayout* layout, const QWidget* except)
{
    // Spacers have no widget and are skipped. `except` is for a widget whose visibility was
    // decided elsewhere and must not be overruled.
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* widget = layout->itemAt(i)->widget(); widget != nullptr && widget != except) {
            widget->show();
        }
    }
}

// Runs one of the home's document actions to its end, holding the callback meanwhile: the home
// may hand new parameters while it runs.
QCoro::Task<> runHomeAction(FolderBrowser::DocumentAction action, LibraryDocument document)
{
    // `action` is a by-value parameter and so lives in the coroutine's frame; replacing
    // parameters_ during the wait does not destroy the callable that is running.
    co_await action(std::move(document));
}

// Returns a copy of the folder with this id as the list has it now, or nothing when the id is not
// listed. moveFolder() uses it to compare a folder's parent before and after the move.
std::optional<LibraryFolder> listedFolder(const QList<LibraryFolder>& folders, const QString& id)
{
    const auto found = std::find_if(folders.begin(), folders.end(), [&id](const LibraryFolder& f) { return f.id() == id; });
    return found == folders.end() ? std::nullopt : std::optional(*found);
}

} // namespace

// Sets up the parts that last as long as the browser: the two panels with their column layouts and
// the document column. Everything else is made by build(). The panels must exist before the first
// rebuild(), and that rebuild records builtIn_, which followLanguage() compares against.
FolderBrowser::FolderBrowser(DocumentRepository& repository, Parameters parameters, QWidget* parent)
    : QWidget(parent), repository_(repository), parameters_(std::move(parameters))
{
    setObjectName(QStringLiteral("library-folder-browser"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    panels_ = new QWidget(this);
    panelsLayout_ = new QBoxLayout(QBoxLayout::TopToBottom, panels_);
    panelsLayout_->setContentsMargins(0, 0, 0, 0);
    foldersPanel_ = new QWidget(panels_);
    foldersPanel_->setObjectName(QStringLiteral("library-folders-panel"));
    documentsPanel_ = new QWidget(panels_);
    documentsPanel_->setObjectName(QStringLiteral("library-documents-panel"));
    // The order matters: the folders panel gets index 0 and the documents panel index 1, the
    // indexes build() uses for the stretch factors. Both panels must keep a QVBoxLayout, because
    // the panel builders cast to that type without a check.
    for (QWidget* panel : {foldersPanel_, documentsPanel_}) {
        // Equal columns whatever their content.
        panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        panelsLayout_->addWidget(panel, 0, Qt::AlignTop);
    }
    documentColumn_ = new detail::DocumentColumn(
        [this](int index, const LibraryDocument& document, bool compact, QWidget* column) {
            return documentRow(index, document, compact, column);
        },
        documentsPanel_);

    layout_->addSpacing(8);
    layout_->addWidget(panels_);
    layout_->addStretch(1);

    connect(&repository_, &DocumentRepository::changed, this, &FolderBrowser::rebuild);
    // Set before the first build, since resizeEvent() only reacts when the value changes and would
    // not correct a wrong start within the same range.
    sideBySide_ = width() >= columnsFromWidth;
    rebuild();
    TextBinding::bind(this, [this] { followLanguage(); });
}

FolderBrowser::~FolderBrowser() = default;

// Keeps the catalogue, since new filters or callbacks do not alter the library's content; only the
// view over it is derived again.
void FolderBrowser::setParameters(Parameters parameters)
{
    parameters_ = std::move(parameters);
    build();
}

// Drops the catalogue, so the build reads folders and documents from the repository again. This is
// the slot for the repository's changed signal; calling build() alone would go on showing the old
// content.
void FolderBrowser::rebuild()
{
    catalogue_.reset();
    build();
}

// The rows kept from build to build carry texts of the language they were built in (a folder's
// count, a document's date): a new language, also the one a browser built before it was shown
// finds then, builds them all anew. The folder shown and the search stay.
void FolderBrowser::followLanguage()
{
    // Nothing to do when the last build already used this language; build() records it on each
    // run.
    if (AppStrings::of(this).locale() == builtIn_) {
        return;
    }
    // This only forgets the rows. The widgets still sit in their panel layouts, and the next build
    // retires them there because they are no longer among those to keep.
    folderRows_.clear();
    documentColumn_->dropRows();
    build();
}

// Lays out the whole browser for the current state. The helpers depend on the order here: view_
// comes first, as all of them read it, then controls, folders panel and documents panel, which
// append to tabChain_ in the order the user sees them.
void FolderBrowser::build()
{
    builtIn_ = AppStrings::of(this).locale();
    // Many controls are replaced by new objects during a build, so focus is remembered by object
    // name and given back at the end. The name stays empty when focus is outside the browser or on
    // an unnamed widget, and focus is then left alone.
    const QWidget* focused = QApplication::focusWidget();
    const QString focusName = focused != nullptr && isAncestorOf(focused) ? focused->objectName() : QString();

    // The catalogue is made only after rebuild() dropped it, or on the first build; toggling a
    // filter, opening a folder or going busy reuses it.
    if (!catalogue_) {
        catalogue_ = std::make_shared<const detail::LibraryCatalogue>(repository_.folders(), repository_.documents(), keys_);
    }
    view_ = detail::folderBrowserView({catalogue_, currentFolderId_, parameters_.searchText, parameters_.favoritesOnly});
    if (currentFolderId_ && !view_.currentFolder) {
        // The folder went (deleted or moved away elsewhere): this build shows the root.
        currentFolderId_.reset();
    }

    // Side by side, both panels get stretch 1 and so share the width equally; stacked, they get 0
    // and take the height they need.
    panelsLayout_->setDirection(sideBySide_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    panelsLayout_->setSpacing(sideBySide_ ? 12 : 10);
    panelsLayout_->setStretch(0, sideBySide_ ? 1 : 0);
    panelsLayout_->setStretch(1, sideBySide_ ? 1 : 0);

    tabChain_.clear();
    buildControls();
    // folderRow() looks rows up in folderRows_, left by the previous build, and enters those in
    // use into `kept`. Replacing the map afterwards drops the entries of folders no longer shown.
    QHash<QString, QPointer<detail::FolderRow>> kept;
    buildFoldersPanel(kept);
    buildDocumentsPanel(kept);
    folderRows_ = std::move(kept);
    showLaidOut(layout_, nullptr);
    showLaidOut(foldersPanel_->layout(), nullptr);
    // The document column is left out because buildDocumentsPanel() hides it when there are no
    // documents, and showing it here would undo that.
    showLaidOut(documentsPanel_->layout(), documentColumn_);
    // Rows kept from earlier builds and controls made anew would otherwise be visited in the order
    // they were created, not in the order they are seen.
    if (const QList<detail::DocumentRow*> rows = documentColumn_->rows(); !rows.isEmpty()) {
        // Only the first document row joins the chain, which places it after the last folder
        // control.
        tabChain_.append(rows.first());
    }
    // Links each widget to its predecessor: a chain of A, B and C gives the calls A to B and B to
    // C. With fewer than two entries nothing is linked.
    for (qsizetype i = 1; i < tabChain_.size(); ++i) {
        QWidget::setTabOrder(tabChain_.at(i - 1), tabChain_.at(i));
    }

    if (!focusName.isEmpty()) {
        // Several children may carry the name, so hidden and disabled ones are passed over and the
        // first usable one gets the focus.
        for (QWidget* candidate : findChildren<QWidget*>(focusName)) {
            if (!candidate->isHidden() && candidate->isEnabled()) {
                candidate->setFocus();
                break;
            }
        }
    }
}

// Builds again only when the width crosses columnsFromWidth, not on each step of a resize, since a
// build replaces controls and lays out both panels.
void FolderBrowser::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool sideBySide = width() >= columnsFromWidth;
    if (sideBySide != sideBySide_) {
        sideBySide_ = sideBySide;
        build();
    }
}

// Building again makes the controls and rows take their enabled state from controlsActive() anew.
// change() brackets its work with this call and also uses busy_ to turn away a second change.
void FolderBrowser::setBusy(bool busy)
{
    busy_ = busy;
    build();
}

// Makes the three buttons anew, hands them to the home's builder, which may place them in a row of
// its own, and swaps that row in for the previous one. The buttons start as children of the
// browser, which is how those the builder did not take are recognised later.
void FolderBrowser::buildControls()
{
    using detail::LibraryCellButton;
    const ColorScheme& colors = AppTheme::current().colors();
    const bool active = controlsActive();
    const bool favoritesOnly = parameters_.favoritesOnly;

    auto* favorites = new LibraryCellButton(app::tr(this, QStringLiteral("home.favoritesOnly")),
                                            {LibraryCellButton::Look::outlined,
                                             favoritesOnly ? QStringLiteral("star_filled") : QStringLiteral("star"), 1, true},
                                            this);
    favorites->setObjectName(QStringLiteral("library-favorites"));
    // Checked is how assistive technology hears "selected" of a toggle.
    favorites->setCheckable(true);
    // The state comes from the parameters and not from the click: the button's own toggling is
    // lost with the next build, so the star and the filter cannot drift apart for long.
    favorites->setChecked(favoritesOnly);
    if (favoritesOnly) {
        favorites->setColors(colors.onSecondaryContainer, colors.secondaryContainer);
    }
    connect(favorites, &QAbstractButton::clicked, this, [this] { toggleFavorites(); });

    auto* newFolder = new LibraryCellButton(app::tr(this, QStringLiteral("home.newFolder")),
                                            {LibraryCellButton::Look::outlined, QStringLiteral("create_new_folder"), 1, true}, this);
    newFolder->setObjectName(QStringLiteral("library-new-folder"));
    newFolder->setColors(QColor::fromRgba(newFolderGreen), Qt::transparent);
    connect(newFolder, &QAbstractButton::clicked, this, [this] { createFolder(); });

    const bool atRoot = atLibraryRoot();
    auto* navigation = new LibraryCellButton(app::tr(this, atRoot ? QStringLiteral("folder.library") : QStringLiteral("home.backToLibrary")),
                                             {LibraryCellButton::Look::outlined, QString(), 2, true}, this);
    navigation->setObjectName(QStringLiteral("library-navigation"));
    // The target is the library root whatever the label says. At the root the click still has an
    // effect, as browseFolder() also ends the favourites filter and the search.
    connect(navigation, &QAbstractButton::clicked, this, [this] { browseFolder(std::nullopt); });

    for (QWidget* button : {static_cast<QWidget*>(favorites), static_cast<QWidget*>(newFolder), static_cast<QWidget*>(navigation)}) {
        button->setEnabled(active);
    }

    if (controls_) {
        layout_->removeWidget(controls_);
        retireWidget(controls_);
    }
    // Copied so that the callable outlives the call even if the builder's side hands in new
    // parameters. With no builder set there is no control row, and all three buttons are deleted
    // below.
    const ControlsBuilder builder = parameters_.controlsBuilder;
    QWidget* built = builder ? builder(this, favorites, newFolder, navigation, atRoot) : nullptr;
    for (QWidget* button : {static_cast<QWidget*>(favorites), static_cast<QWidget*>(newFolder), static_cast<QWidget*>(navigation)}) {
        // A button the toolbar did not take would stand loose over the panels.
        if (button->parentWidget() == this && button != built) {
            // These buttons were made a few lines above and were never shown, so no click can be
            // in progress on them and they can be deleted at once. The `built` test spares a
            // button that the builder returned as the row itself.
            delete button;
        }
    }
    controls_ = built;
    if (built != nullptr) {
        layout_->insertWidget(0, built);
        // Tab follows the row as it is seen: the home's toolbar puts its search field between
        // the navigation and the new-folder buttons.
        const auto* toolbar = qobject_cast<const LibraryHomeToolbar*>(built);
        // Any other row a builder returns gets the fixed order favourites, navigation, new folder.
        tabChain_.append(toolbar != nullptr ? toolbar->focusOrder() : QList<QWidget*>{favorites, navigation, newFolder});
    }
}

// Returns the row for a folder in the given panel, reusing the one from the last build if it still
// fits. It also enters the row into `kept` and the tab chain, so it must be called in display
// order and its result placed in that panel's layout.
detail::FolderRow* FolderBrowser::folderRow(const LibraryFolder& folder, QWidget* panel, QHash<QString, QPointer<detail::FolderRow>>& kept)
{
    const int count = view_.countOf(folder.id());
    detail::FolderRow* row = folderRows_.value(folder.id());
    // A row is fixed once built, so any difference calls for a new one: a count going from 3 to 4,
    // a new name, or a root folder moved below the folder shown, which needs a row in the other
    // panel. The QPointer reads as null if the widget has been destroyed. The row replaced is
    // retired when its panel's layout is cleared.
    if (row == nullptr || row->parentWidget() != panel || row->folder() != folder || row->count() != count) {
        detail::FolderRow::Actions actions;
        const QString id = folder.id();
        actions.onOpen = [this, id] { browseFolder(id); };
        // The captured folder is a copy. It stays current because a row whose folder no longer
        // compares equal is not reused.
        actions.onRename = [this, folder] { renameFolder(folder); };
        actions.onMove = [this, folder] { moveFolder(folder); };
        actions.onDelete = [this, folder] { deleteFolder(folder); };
        row = new detail::FolderRow(folder, count, std::move(actions), panel);
    }
    // Set on reused rows too: the enabled state is not part of the reuse test and changes whenever
    // the browser goes busy.
    row->setEnabled(controlsActive());
    kept.insert(folder.id(), row);
    tabChain_.append(row->nameButton());
    tabChain_.append(row->menuButton());
    return row;
}

void FolderBrowser::buildFoldersPanel(QHash<QString, QPointer<detail::FolderRow>>& kept)
{
    using detail::LibraryCellButton;
    // Not yet in the layout, so clearing the layout below does not touch it although it is not in
    // the set to keep.
    auto* root = new LibraryCellButton(app::tr(this, QStringLiteral("folder.library")),
                                       {LibraryCellButton::Look::outlined, QStringLiteral("home"), 1, false}, foldersPanel_);
    root->setObjectName(QStringLiteral("library-root"));
    root->setEnabled(controlsActive());
    connect(root, &QAbstractButton::clicked, this, [this] { browseFolder(std::nullopt); });
    tabChain_.append(root);

    QList<QWidget*> rows;
    for (const LibraryFolder& folder : view_.rootFolders) {
        rows.append(folderRow(folder, foldersPanel_, kept));
    }
    auto* layout = static_cast<QVBoxLayout*>(foldersPanel_->layout());
    // The rows must be collected before this, because the set tells which of the widgets already
    // laid out are reused. Clearing first would retire rows that are still wanted.
    clearPanelLayout(layout, QSet<QWidget*>(rows.begin(), rows.end()));
    layout->addWidget(root);
    if (!rows.isEmpty()) {
        layout->addSpacing(8);
    }
    // The gaps go between rows only: three rows give row, 6, row, 6, row, with nothing after the
    // last.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            layout->addSpacing(6);
        }
        layout->addWidget(rows.at(i));
    }
}

QWidget* FolderBrowser::breadcrumb()
{
    auto* crumbs = new QWidget(documentsPanel_);
    crumbs->setObjectName(QStringLiteral("library-breadcrumb"));
    auto* flow = new FlowLayout(crumbs, 4, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    const QColor chevronColor = AppTheme::current().colors().onSurfaceVariant;
    // The last entry of the ancestors gets no button: for A, B, C the trail is A, chevron, B,
    // chevron. The caller asks for a trail only from two entries on, so it has at least one
    // button.
    for (qsizetype i = 0; i + 1 < view_.ancestors.size(); ++i) {
        const LibraryFolder& ancestor = view_.ancestors.at(i);
        auto* button = new detail::LibraryCellButton(ancestor.name(), {detail::LibraryCellButton::Look::outlined, QString(), 1, false}, crumbs);
        button->setObjectName(QStringLiteral("library-ancestor-") + ancestor.id());
        button->setMaximumWidth(240);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        button->setEnabled(controlsActive());
        const QString id = ancestor.id();
        connect(button, &QAbstractButton::clicked, this, [this, id] { browseFolder(id); });
        flow->addWidget(button);
        tabChain_.append(button);
        auto* chevron = new QLabel(crumbs);
        chevron->setFixedSize(20, 40);
        chevron->setAlignment(Qt::AlignCenter);
        chevron->setPixmap(AppIcons::pixmap(QStringLiteral("chevron_right"), QSize(20, 20), chevronColor, devicePixelRatioF()));
        flow->addWidget(chevron);
    }
    return crumbs;
}

// Fills the documents panel from view_: heading, trail, subfolder rows, then either the documents
// or, if the library has content, a card saying that nothing is here.
void FolderBrowser::buildDocumentsPanel(QHash<QString, QPointer<detail::FolderRow>>& kept)
{
    QString heading;
    // The first match wins: the favourites filter goes before a search, and a search before the
    // folder's name. A search text of blanks only counts as no search.
    if (parameters_.favoritesOnly) {
        heading = app::tr(this, QStringLiteral("home.favoritesOnly"));
    } else if (!parameters_.searchText.trimmed().isEmpty()) {
        heading = app::tr(this, QStringLiteral("home.searchResults"));
    } else if (view_.currentFolder) {
        heading = view_.currentFolder->name();
    } else {
        heading = app::tr(this, QStringLiteral("home.recent"));
    }
    auto* title = new ElidedLabel(heading, documentsPanel_);
    title->setObjectName(QStringLiteral("library-documents-heading"));
    title->setFont(AppTheme::font(TextRole::titleLarge));
    title->setFixedHeight(40);

    QWidget* crumbs = !view_.filtering && view_.ancestors.size() >= 2 ? breadcrumb() : nullptr;
    QList<QWidget*> subfolders;
    for (const LibraryFolder& folder : view_.subfolders) {
        subfolders.append(folderRow(folder, documentsPanel_, kept));
    }
    QSet<QWidget*> keep(subfolders.begin(), subfolders.end());
    // The column is made once in the constructor and is still in the layout from the last build;
    // without this entry the clearing would retire it together with its rows.
    keep.insert(documentColumn_);
    keep.insert(title);
    if (crumbs != nullptr) {
        keep.insert(crumbs);
    }
    auto* layout = static_cast<QVBoxLayout*>(documentsPanel_->layout());
    clearPanelLayout(layout, keep);

    layout->addWidget(title);
    layout->addSpacing(8);
    if (crumbs != nullptr) {
        layout->addWidget(crumbs);
        layout->addSpacing(6);
    }
    for (QWidget* row : subfolders) {
        layout->addWidget(row);
        layout->addSpacing(6);
    }
    documentColumn_->setDocuments(view_.documents, sideBySide_, controlsActive());
    documentColumn_->setVisible(!view_.documents.isEmpty());
    layout->addWidget(documentColumn_);
    // The card depends on hasContent; without it the panel stays blank below the heading and any
    // subfolder rows. The text tells a filter without matches from an empty folder.
    if (parameters_.hasContent && view_.documents.isEmpty()) {
        auto* card = new OutlinedCard(documentsPanel_);
        card->setObjectName(QStringLiteral("library-documents-empty"));
        auto* inside = new QVBoxLayout(card);
        inside->setContentsMargins(16, 20, 16, 20);
        auto* text = new QLabel(app::tr(this, view_.filtering ? QStringLiteral("home.noFilterMatch") : QStringLiteral("folder.empty")), card);
        text->setObjectName(QStringLiteral("library-documents-empty-text"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        inside->addWidget(text);
        layout->addWidget(card);
    }
}

// Makes a row and wires its actions; the document column calls it through the function given in
// the constructor. Favourite and move change the library and go through change(), while the other
// actions go straight to the home's callbacks and do not make the browser busy.
detail::DocumentRow* FolderBrowser::documentRow(int index, const LibraryDocument& document, bool compact, QWidget* parent)
{
    detail::DocumentRowActions actions;
    const auto homeAction = [this, document](DocumentAction Parameters::*action) {
        // The pointer to member is resolved at the click, not when the row is built, so a row kept
        // across setParameters() calls the newest callback. The task is not awaited: a QCoro task
        // starts at once and runs on when its handle is dropped.
        return [this, document, action] { runHomeAction(parameters_.*action, document); };
    };
    actions.onOpen = homeAction(&Parameters::onOpen);
    actions.onRemove = homeAction(&Parameters::onRemove);
    actions.onPrint = homeAction(&Parameters::onPrint);
    actions.onShare = homeAction(&Parameters::onShare);
    actions.onEmail = homeAction(&Parameters::onEmail);
    actions.onWhatsApp = homeAction(&Parameters::onWhatsApp);
    actions.onToggleFavorite = [this, id = document.id()] {
        change([repository = &repository_, id] { return repository->toggleFavorite(id); });
    };
    actions.onMove = [this, document] { moveDocument(document); };
    return new detail::DocumentRow(index, document, compact, controlsActive(), std::move(actions), parent);
}

// Shows a folder, or the root for no id, and ends both filters first, as they would otherwise go
// on deciding what is listed. Both callbacks must be set, because calling an empty std::function
// throws.
void FolderBrowser::browseFolder(std::optional<QString> folderId)
{
    const QPointer<FolderBrowser> self(this);
    if (parameters_.favoritesOnly) {
        // Called through a copy, since the home may answer with setParameters(), which would
        // replace the callable while it runs. It may also destroy the browser, hence the check
        // after each callback.
        const auto changed = parameters_.onFavoritesOnlyChanged;
        changed(false);
    }
    if (!self) {
        return;
    }
    const auto clearSearch = parameters_.onClearSearch;
    clearSearch();
    if (self) {
        // Set after the callbacks, so builds they trigger still show the old folder and only the
        // build below moves to the new one.
        currentFolderId_ = std::move(folderId);
        build();
    }
}

void FolderBrowser::toggleFavorites()
{
    // Read before the callback and passed on inverted. The browser never flips the flag itself;
    // the new value arrives with the home's next parameters. The callback comes last because
    // nothing here may touch the browser after it.
    const bool favoritesOnly = parameters_.favoritesOnly;
    currentFolderId_.reset();
    build();
    const auto changed = parameters_.onFavoritesOnlyChanged;
    changed(!favoritesOnly);
}

// Runs one change to the library with the controls busy, and reports a failure through onShowError
// instead of passing it on. A caller therefore can't tell from its return whether the action ran
// or succeeded and must note that itself, as deleteFolder() does. `action` stays in this frame
// until the wait ends, which keeps a lambda coroutine's captures alive.
QCoro::Task<> FolderBrowser::change(std::function<QCoro::Task<>()> action)
{
    // A request made while another runs, or while the home has the browser disabled, is dropped
    // rather than queued.
    if (busy_ || !parameters_.enabled) {
        co_return;
    }
    const QPointer<FolderBrowser> self(this);
    setBusy(true);
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (const AwaitAbandoned&) {
        // The window went with a page the action waited for: nothing is left to show.
        if (self) {
            self->setBusy(false);
        }
        throw;
    } catch (...) {
        // Only stored here, so that the error is shown after the check that the browser still
        // exists. If it is gone, the failure is dropped.
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        const auto showError = parameters_.onShowError;
        try {
            showError(failure);
        } catch (...) {
            // Busy must end on this path too, or each later change would be turned away at the
            // start.
            if (self) {
                self->setBusy(false);
            }
            throw;
        }
    }
    if (self) {
        setBusy(false);
    }
}

// Without a name it asks for a new folder's name with an empty field; with one it asks for a new
// name and shows the old. Callers treat no result and an empty name alike, as nothing to do.
QCoro::Task<std::optional<QString>> FolderBrowser::askName(std::optional<QString> existing)
{
    // Every argument of a call inside co_await is a moved local: GCC 12 destroys temporaries and
    // lambda captures written inside a co_await expression twice.
    QString titleKey = existing ? QStringLiteral("folder.rename") : QStringLiteral("folder.new");
    QString confirmKey = QStringLiteral("folder.save");
    QString shown = existing.value_or(QString());
    co_return co_await askFolderName(this, std::move(titleKey), std::move(confirmKey), std::move(shown));
}

QCoro::Task<> FolderBrowser::createFolder()
{
    const QPointer<FolderBrowser> self(this);
    const std::optional<QString> name = co_await askName();
    if (!self || !name || name->isEmpty()) {
        co_return;
    }
    // The parent is the folder shown when the name dialog closes, not when it opened. Opening the
    // new folder is part of the action, so it is skipped when the creation throws.
    std::function<QCoro::Task<>()> create = [self, repository = &repository_, name = *name, parentId = currentFolderId_]() -> QCoro::Task<> {
        QString folderName = name;
        std::optional<QString> parent = parentId;
        const LibraryFolder created = co_await repository->createFolder(std::move(folderName), std::move(parent));
        if (self) {
            self->browseFolder(created.id());
        }
    };
    co_await change(std::move(create));
}

QCoro::Task<> FolderBrowser::renameFolder(LibraryFolder folder)
{
    const QPointer<FolderBrowser> self(this);
    std::optional<QString> existing = folder.name();
    const std::optional<QString> name = co_await askName(std::move(existing));
    if (!self || !name || name->isEmpty()) {
        co_return;
    }
    // The new name becomes visible through the repository's changed signal, which drops the
    // catalogue; the builds that change() causes alone would still use the old one.
    std::function<QCoro::Task<>()> rename = [repository = &repository_, id = folder.id(), name = *name] {
        return repository->renameFolder(id, name);
    };
    co_await change(std::move(rename));
}

QCoro::Task<bool> FolderBrowser::confirmFolderRemoval(LibraryFolder folder)
{
    auto* dialog = new AppDialog;
    dialog->setObjectName(QStringLiteral("folder-remove-dialog"));
    dialog->titleLabel()->setText(app::trArgs(this, QStringLiteral("folder.removeNamed"), {{QStringLiteral("name"), folder.name()}}));
    auto* prompt = new QLabel(app::tr(this, QStringLiteral("folder.removePrompt")));
    prompt->setWordWrap(true);
    dialog->setContent(prompt, 360);
    dialog->addAction(AppButton::Variant::text, app::tr(this, QStringLiteral("common.cancel")), [dialog] { dialog->finish(false); })
        ->setObjectName(QStringLiteral("folder-remove-cancel"));
    dialog->addAction(AppButton::Variant::filled, app::tr(this, QStringLiteral("folder.remove")), [dialog] { dialog->finish(true); })
        ->setObjectName(QStringLiteral("folder-remove-confirm"));
    const std::optional<bool> confirmed = co_await showDialog<bool>(this, dialog);
    // A dialog that ends without an answer counts as a refusal, so nothing is removed unless the
    // confirm button was pressed.
    co_return confirmed.value_or(false);
}

QCoro::Task<> FolderBrowser::deleteFolder(LibraryFolder folder)
{
    const QPointer<FolderBrowser> self(this);
    LibraryFolder asked = folder;
    const bool confirmed = co_await confirmFolderRemoval(std::move(asked));
    if (!confirmed || !self) {
        co_return;
    }
    // Asked before the change: the build that follows the deletion forgets the vanished folder.
    const bool shown = currentFolderId_ == folder.id();
    // Stays false when change() drops the request or the deletion throws, and then the view is
    // left as it is. The lambda may refer to this local because the coroutine waits for change()
    // and its frame lives on meanwhile.
    bool deleted = false;
    std::function<QCoro::Task<>()> remove = [repository = &repository_, id = folder.id(), &deleted]() -> QCoro::Task<> {
        QString folderId = id;
        co_await repository->deleteFolder(std::move(folderId));
        deleted = true;
    };
    co_await change(std::move(remove));
    if (self && deleted && shown) {
        // Goes up one level instead of to the root: deleting B in A > B shows A. A folder without
        // a parent leads to the root.
        currentFolderId_ = folder.parentId();
        build();
    }
}

// Applies a change only if the repository is accessible and still has the account generation
// recorded before the user chose. If the picker opened at generation 4 and the account is at 5
// when it closes, nothing is applied.
QCoro::Task<> FolderBrowser::changeUnderAccount(std::int64_t generation, std::function<QCoro::Task<>()> apply)
{
    DocumentRepository* repository = &repository_;
    const auto sameAccount = [repository, generation] { return repository->isAccessible() && repository->accountGeneration() == generation; };
    // A destination chosen under another account, or for a library locked meanwhile, is dropped
    // without a word, here and again once the change has its turn.
    if (!sameAccount()) {
        co_return;
    }
    std::function<QCoro::Task<>()> guarded = [sameAccount, apply]() -> QCoro::Task<> {
        if (sameAccount()) {
            co_await apply();
        }
    };
    co_await change(std::move(guarded));
}

QCoro::Task<> FolderBrowser::moveFolder(LibraryFolder folder)
{
    DocumentRepository& repository = repository_;
    if (!repository.isAccessible()) {
        co_return;
    }
    const QPointer<FolderBrowser> self(this);
    const std::int64_t generation = repository.accountGeneration();
    const QList<LibraryFolder> folders = repository.folders();
    // The folder and everything below it are left out of the choices, since moving it there would
    // make a cycle: with A > B > C, moving B offers A but neither B nor C.
    const QSet<QString> subtree = detail::folderTreeIds(folders, folder.id());
    FolderPickerDialog::Options options;
    for (const LibraryFolder& candidate : folders) {
        if (!subtree.contains(candidate.id())) {
            options.folders.push_back(candidate);
        }
    }
    options.title = app::tr(this, QStringLiteral("folder.moveEntireTo"));
    options.rootLabel = app::tr(this, QStringLiteral("folder.library"));
    options.selectedFolderId = folder.parentId();
    options.showVault = true;
    const std::optional<FolderDestination> destination = co_await chooseFolderDestination(this, std::move(options));
    if (!destination || !self) {
        co_return;
    }
    bool showsMoved = false;
    std::optional<QString> parentBefore = folder.parentId();
    // Captures by reference, which holds because this coroutine stays suspended, with its locals
    // alive, until changeUnderAccount() is done.
    std::function<QCoro::Task<>()> transfer = [&]() -> QCoro::Task<> {
        // Listed again, because the folders may have changed while the picker was open. The folder
        // shown and the parent before the move must describe the library as it is just before the
        // transfer.
        const QList<LibraryFolder> now = repository.folders();
        showsMoved = currentFolderId_ && detail::folderTreeIds(now, folder.id()).contains(*currentFolderId_);
        if (const std::optional<LibraryFolder> listed = listedFolder(now, folder.id())) {
            parentBefore = listed->parentId();
        }
        if (destination->isVault) {
            const auto toVault = parameters_.onMoveFolderToVault;
            LibraryFolder moved = folder;
            co_await toVault(std::move(moved));
        } else {
            QString id = folder.id();
            std::optional<QString> parent = destination->folderId;
            co_await repository.moveFolder(std::move(id), std::move(parent));
        }
    };
    co_await changeUnderAccount(generation, std::move(transfer));
    // showsMoved is also still false when the transfer never ran, so a dropped change leaves the
    // view alone.
    if (!self || !showsMoved) {
        co_return;
    }
    const std::optional<LibraryFolder> after = listedFolder(repository.folders(), folder.id());
    // Same parent as before means the move failed or led to where the folder already was. A folder
    // that is no longer listed, or has a new parent, sends the view to the root: showing C while B
    // in A > B > C moves to the vault ends there.
    if (after && after->parentId() == parentBefore) {
        co_return; // left in place: the view stays
    }
    browseFolder(std::nullopt);
}

// Works like moveFolder() but offers every folder, as a document has nothing below it, and leaves
// the folder shown as it is afterwards.
QCoro::Task<> FolderBrowser::moveDocument(LibraryDocument document)
{
    DocumentRepository& repository = repository_;
    if (!repository.isAccessible()) {
        co_return;
    }
    const QPointer<FolderBrowser> self(this);
    // Recorded before the picker, as for folders, so a destination chosen under one account is
    // never applied under another.
    const std::int64_t generation = repository.accountGeneration();
    FolderPickerDialog::Options options;
    for (const LibraryFolder& folder : repository.folders()) {
        options.folders.push_back(folder);
    }
    options.selectedFolderId = document.folderId();
    options.showVault = true;
    const std::optional<FolderDestination> destination = co_await chooseFolderDestination(this, std::move(options));
    if (!destination || !self) {
        co_return;
    }
    // The references stay valid because the wait below keeps this frame, with the document and the
    // destination, alive until the transfer ends. A destination without a folder id is passed on
    // as it is.
    std::function<QCoro::Task<>()> transfer = [&]() -> QCoro::Task<> {
        if (destination->isVault) {
            const auto toVault = parameters_.onMoveToVault;
            LibraryDocument moved = document;
            co_await toVault(std::move(moved));
        } else {
            QString id = document.id();
            std::optional<QString> folder = destination->folderId;
            co_await repository.assignDocumentFolder(std::move(id), std::move(folder));
        }
    };
    co_await changeUnderAccount(generation, std::move(transfer));
}

} // namespace app
