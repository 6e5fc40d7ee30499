/*
 * Builds the vault's browsing view in one pass: action row, heading, status lines, then the list
 * of folders and documents. The constructor takes view_ from the repository first, because the
 * later steps read it. Button states and row gates are worked out while building, and list rows
 * are made later, on demand, from view_ and rowGates_. Clicks go back to the page, which carries
 * out the actions.
 */
#include "palvex_pdf/ui/vault/vault_browser.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/ui/kit/linear_progress_line.h"
#include "palvex_pdf/ui/kit/max_width_column.h"
#include "palvex_pdf/ui/kit/outlined_card.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/kit/windowed_column.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/vault/vault_item_row.h"
#include "palvex_pdf/ui/vault/vault_page.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>

namespace app {
namespace {

// Starts an action of the page and lets it run on; the page guards its own lifetime.
template <typename Task> void start(Task task) { (void)task; }

// The last argument is a translation key, not finished text; the name is the widget's object name.
QLabel* centredLine(QWidget* parent, const QString& name, const QString& key)
{
    auto* line = new QLabel(parent);
    line->setObjectName(name);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    bindText(line, key);
    return line;
}

// A tonal action button whose label shrinks to fit its width rather than being cut.
class FittingButton : public AppButton {
public:
    // The base gets an empty label, since the binding below supplies it.
    FittingButton(const QString& key, QWidget* parent) : AppButton(AppButton::Variant::tonal, QString(), parent), key_(key)
    {
        // The text is set before fit(), which measures it.
        TextBinding::bind(this, [this] {
            setText(app::tr(this, key_));
            fit();
        });
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        AppButton::resizeEvent(event);
        fit();
    }

private:
    // Each call starts again from the theme's full size, so a label that shrank in a narrow window
    // grows back when the button widens.
    void fit()
    {
        QFont font = AppTheme::font(TextRole::labelLarge);
        // Icon, the gap after it and the button's own padding.
        const int room = width() - VaultBrowser::actionIconSize - 40;
        // With no room at all no size would fit, so the font stays whole. Otherwise it drops a
        // pixel at a time, down to 9 at the least: a label 120 wide at 14 pixels, with 100 to
        // spare, ends at about 11. A font sized in points reports a pixel size of -1 and is left
        // alone.
        while (room > 0 && font.pixelSize() > 9 && QFontMetrics(font).horizontalAdvance(text()) > room) {
            font.setPixelSize(font.pixelSize() - 1);
        }
        setFont(font);
    }

    QString key_;
};

AppButton* actionButton(QWidget* parent, const QString& iconName, const QString& name, const QString& key)
{
    auto* button = new FittingButton(key, parent);
    button->setObjectName(name);
    button->setIcon(AppIcons::icon(iconName, AppTheme::current().colors().onSecondaryContainer));
    button->setIconSize(QSize(VaultBrowser::actionIconSize, VaultBrowser::actionIconSize));
    button->setFixedHeight(VaultBrowser::actionButtonHeight);
    // Ignored keeps the label's length out of the layout, so both buttons share the row equally
    // and a long translation shrinks its font instead of widening its button.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return button;
}

} // namespace

VaultBrowser::VaultBrowser(VaultPage& page, QWidget* parent) : QWidget(parent), page_(page)
{
    setObjectName(QStringLiteral("vault-browser"));
    VaultRepository& vault = page.vault();
    // Has to come before the add... calls below: the heading, the empty notes and the rows all
    // depend on it.
    view_ = VaultBrowserView::of(vault.folders(), vault.documents(), page.state().currentFolderId);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("vault-browser-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width; with the horizontal bar switched off, anything
    // wider could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    // Created without a parent because the scroll area takes ownership in setWidget.
    auto* columnHost = new MaxWidthColumn(maxWidth);
    columnHost->setObjectName(QStringLiteral("vault-browser-column"));
    scroll->setWidget(columnHost);
    QVBoxLayout* column = columnHost->contentLayout();
    column->setContentsMargins(20, 20, 20, 24);
    column->setSpacing(10);

    addActionRow(column);
    auto* heading = new QLabel(columnHost->content());
    heading->setObjectName(QStringLiteral("vault-private-documents-heading"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    heading->setFont(AppTheme::font(TextRole::titleLarge));
    // A folder's name is the user's own text and is shown as it is; only the top level's heading
    // goes through a translation key.
    if (view_.currentFolder) {
        heading->setText(view_.currentFolder->name);
    } else {
        bindText(heading, QStringLiteral("vault.yourPrivateDocs"));
    }
    column->addWidget(heading);
    addStatusLines(column);
    addRows(column);
    // Takes the spare height, so a short list stays at the top instead of spreading out.
    column->addStretch(1);
}

void VaultBrowser::addActionRow(QVBoxLayout* column)
{
    QWidget* parent = column->parentWidget();
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("vault-action-row"));
    row->setMaximumWidth(actionRowMaxWidth);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The handlers hold a guarded pointer rather than the page_ reference: a click that arrives
    // after the page is gone does nothing.
    const QPointer<VaultPage> page(&page_);
    AppButton* add = actionButton(row, QStringLiteral("add"), QStringLiteral("vault-add-cell"), QStringLiteral("vault.add"));
    add->setEnabled(page_.writeGateOpen());
    connect(add, &QPushButton::clicked, this, [page] {
        if (page) {
            start(page->showAddActions());
        }
    });
    AppButton* scan = actionButton(row, QStringLiteral("document_scanner"), QStringLiteral("vault-scan-cell"), QStringLiteral("home.scan"));
    // Scanning has a condition of its own on the page, so this button can differ from the add
    // button beside it.
    scan->setEnabled(page_.canStartScan());
    connect(scan, &QPushButton::clicked, this, [page] {
        if (page) {
            start(page->scanFile());
        }
    });
    layout->addWidget(add, 1);
    layout->addWidget(scan, 1);
    // The row takes all the room up to its limit, the rest stays empty after it.
    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    // The factors 1000 and 1 give the row practically the whole line, 1000 of 1001 pixels, until
    // it reaches its maximum width; from there the stretch item absorbs the rest. Zero spacing
    // avoids a gap between the two.
    line->addWidget(row, 1000);
    line->addStretch(1);
    column->addLayout(line);
}

// The blocks here are independent, so several lines can stand together, such as an account status,
// a download note and a progress line. With accounts configured and settled, no status line is
// added even if syncStatus holds a value.
void VaultBrowser::addStatusLines(QVBoxLayout* column)
{
    QWidget* parent = column->parentWidget();
    const detail::VaultPageState& s = page_.state();
    if (page_.accountsConfigured() && !page_.accountSyncSettled()) {
        auto* row = new QWidget(parent);
        row->setObjectName(QStringLiteral("vault-account-status"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        // This stretch and the one after the text centre the icon and the text as a group.
        layout->addStretch(1);
        // The spinner stands for a reconciliation in progress; in other unsettled states a still
        // cloud takes its place.
        if (s.reconcilingAccount) {
            layout->addWidget(new CircularSpinner(16, 2.0, row));
        } else {
            auto* icon = new QLabel(row);
            icon->setPixmap(AppIcons::pixmap(QStringLiteral("cloud"), QSize(18, 18), AppTheme::current().colors().primary, devicePixelRatioF()));
            layout->addWidget(icon);
        }
        auto* text = new QLabel(row);
        text->setObjectName(QStringLiteral("vault-sync-status"));
        text->setWordWrap(true);
        // syncStatus carries a translation key, and the connecting message fills in until there is
        // one.
        bindText(text, s.syncStatus.value_or(QStringLiteral("vault.accountVaultConnecting")));
        layout->addWidget(text, 0);
        layout->addStretch(1);
        column->addWidget(row);
    } else if (s.syncStatus && !page_.accountsConfigured()) {
        // Without accounts the status of the WebDAV synchronisation has this line alone.
        column->addWidget(centredLine(parent, QStringLiteral("vault-sync-status"), *s.syncStatus));
    }
    // Before the first download has finished, an empty view does not prove an empty vault, so the
    // note is held back and the recovery lines below speak instead.
    if (view_.isEmpty() && !s.initialRecoveryPending) {
        column->addWidget(centredLine(parent, QStringLiteral("vault-no-docs"), QStringLiteral("vault.noDocs")));
    }
    if (s.initialRecoveryPending) {
        VaultRepository& vault = page_.vault();
        // A pending recovery has two forms: one that blocks until a restore is done, and a plain
        // download during which local documents stay usable.
        if (vault.needsRestore()) {
            column->addWidget(centredLine(parent, QStringLiteral("vault-restore-before-add"), QStringLiteral("vault.restoreBeforeAddOrScan")));
            // No synchronisation can ever restore a vault without a cloud binding: it is offered
            // to go on with what this device holds.
            if (vault.canContinueWithLocalCopy()) {
                column->addWidget(centredLine(parent, QStringLiteral("vault-continue-local-body"), QStringLiteral("vault.continueWithLocalCopyBody")));
                auto* button = new AppButton(AppButton::Variant::filled, QString(), parent);
                button->setObjectName(QStringLiteral("vault-continue-local"));
                bindText(button, QStringLiteral("vault.continueWithLocalCopy"));
                // The write gate does not look at initialRecoveryPending, so this button can be
                // enabled while the rows' controls are held back by it.
                button->setEnabled(page_.writeGateOpen());
                const QPointer<VaultPage> page(&page_);
                connect(button, &QPushButton::clicked, this, [page] {
                    if (page) {
                        start(page->continueWithLocalCopy());
                    }
                });
                column->addWidget(button, 0, Qt::AlignHCenter);
            }
        } else {
            column->addWidget(centredLine(parent, QStringLiteral("vault-initial-download"),
                                          view_.isEmpty() ? QStringLiteral("vault.downloadingVault") : QStringLiteral("vault.localDocsWhileSync")));
        }
    }
    // Busy also covers automatic synchronisation, which gets no progress line here. autoSync is
    // read only when busy is set and has to exist by then.
    if (s.busy && s.autoSync->state() != VaultAutoSyncState::syncing) {
        auto* progress = new LinearProgressLine(parent);
        progress->setObjectName(QStringLiteral("vault-action-progress"));
        column->addWidget(progress);
    }
}

void VaultBrowser::addRows(QVBoxLayout* column)
{
    QWidget* parent = column->parentWidget();
    // The card replaces the list entirely, so neither the row gates nor the windowed column is set
    // up in this case.
    if (view_.isEmpty()) {
        auto* card = new OutlinedCard(parent);
        card->setObjectName(QStringLiteral("vault-folder-empty-card"));
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(20, 24, 20, 24);
        layout->addWidget(centredLine(card, QStringLiteral("vault-folder-empty"), QStringLiteral("vault.folderEmpty")));
        column->addWidget(card);
        return;
    }
    const detail::VaultPageState& s = page_.state();
    // Opening a row is blocked only by a needed restore. During a plain first download, what is
    // already on the device can still be opened, which matches the run mode's rule for local
    // reads.
    const bool restoreBlocks = s.initialRecoveryPending && page_.vault().needsRestore();
    // Filled before the list is created, because buildRow reads it each time a row comes into
    // sight. Deletion has its own flag since it may not overlap a synchronisation: while one runs,
    // the controls may be enabled and the delete entry still be off.
    rowGates_ = {.tapEnabled = page_.readGateOpen() && !restoreBlocks,
                 .controlsEnabled = page_.writeGateOpen() && !s.initialRecoveryPending,
                 .deleteEnabled = !s.syncing};
    // A folder of thousands of documents: only the rows in sight are built, as the list scrolls.
    rows_ = new WindowedColumn(
        {
            .key = [this](int index) { return rowKey(index); },
            .build = [this](int index, QWidget* into) { return buildRow(index, into); },
            // Built anew with the browser: no row outlives the records it was built from.
            .refit = {},
            .tabStops =
                [](QWidget* built) {
                    // The cast relies on buildRow returning nothing but VaultItemRow. The list
                    // order, row, rename, menu, is the order of the tab stops.
                    auto* row = static_cast<VaultItemRow*>(built);
                    return QList<QWidget*>{row, row->renameButton(), row->menuButton()};
                },
        },
        column->spacing(), parent);
    rows_->setObjectName(QStringLiteral("vault-rows"));
    // One fixed height for all rows lets the list account for those not yet built. Three folders
    // and five documents make eight rows, spaced like the rest of the column.
    rows_->setRows(static_cast<int>(view_.subfolders.size() + view_.documents.size()), VaultItemRow::rowHeight);
    column->addWidget(rows_);
}

// Folders come first and documents follow in one run of indexes: with two subfolders, index 1 is
// the second folder and index 2 is document 0. The prefixes keep a folder and a document apart
// even if their ids were equal. buildRow has to split the index in the same way.
QString VaultBrowser::rowKey(int index) const
{
    const auto folders = static_cast<int>(view_.subfolders.size());
    return index < folders ? QStringLiteral("vault-folder-cell-") + view_.subfolders.at(index).id
                           : QStringLiteral("vault-document-cell-") + view_.documents.at(index - folders).id;
}

VaultItemRow* VaultBrowser::buildRow(int index, QWidget* parent)
{
    const QPointer<VaultPage> page(&page_);
    // Collects what folder and document rows have in common, leaving the menu and handlers to each
    // branch.
    const auto rowOptions = [&](const QString& iconName, const QString& name, const QString& renameKey, const QString& menuKey) {
        const TextArgs named{{QStringLiteral("name"), name}};
        VaultItemRow::Options row;
        row.key = rowKey(index);
        row.iconName = iconName;
        row.name = name;
        // The page serves as the translation context because the row does not exist yet. These
        // texts are resolved once, at building.
        row.renameToolTip = app::trArgs(&page_, renameKey, named);
        row.menuToolTip = app::trArgs(&page_, menuKey, named);
        row.tapEnabled = rowGates_.tapEnabled;
        row.controlsEnabled = rowGates_.controlsEnabled;
        return row;
    };
    const bool deleteEnabled = rowGates_.deleteEnabled;
    if (const auto folders = static_cast<int>(view_.subfolders.size()); index < folders) {
        const VaultFolder& folder = view_.subfolders.at(index);
        const int count = view_.countOf(folder.id);
        VaultItemRow::Options row =
            rowOptions(QStringLiteral("folder"), folder.name, QStringLiteral("vault.renameFolderNamed"), QStringLiteral("vault.folderOptionsNamed"));
        // Only a count of exactly 1 takes the singular text; 0 uses the plural one.
        row.detail = app::trArgs(&page_, count == 1 ? QStringLiteral("vault.folderPdfCountOne") : QStringLiteral("vault.folderPdfCountMany"),
                                 {{QStringLiteral("count"), QString::number(count)}});
        row.tint = QColor::fromRgba(folderTint);
        // Each handler keeps its own copy of the folder record, although the local is a reference
        // into view_, so it does not depend on view_ staying alive. Only the delete entry carries
        // a gate of its own here.
        row.menu = {
            {QStringLiteral("rename"), app::tr(&page_, QStringLiteral("vault.renameFolder")), true, [page, folder] { if (page) start(page->renameFolder(folder)); }},
            {QStringLiteral("delete"), app::tr(&page_, QStringLiteral("vault.deleteFolder")), deleteEnabled, [page, folder] { if (page) start(page->deleteFolder(folder)); }},
        };
        // Showing a folder needs just its id, and it is a direct call, not a task to start.
        row.onTap = [page, id = folder.id] {
            if (page) {
                page->showFolder(id);
            }
        };
        row.onRename = [page, folder] {
            if (page) {
                start(page->renameFolder(folder));
            }
        };
        return new VaultItemRow(std::move(row), parent);
    }
    // Past the folders, the index is shifted back to count from the first document.
    const VaultDocument& document = view_.documents.at(index - static_cast<int>(view_.subfolders.size()));
    VaultItemRow::Options row =
        rowOptions(QStringLiteral("picture_as_pdf"), document.name, QStringLiteral("vault.renamePdfNamed"), QStringLiteral("vault.pdfOptionsNamed"));
    // A document's menu offers moving where a folder's offers renaming; documents are renamed
    // through onRename below.
    row.menu = {
        {QStringLiteral("move"), app::tr(&page_, QStringLiteral("vault.moveToFolder")), true, [page, document] { if (page) start(page->moveDocument(document)); }},
        {QStringLiteral("delete"), app::tr(&page_, QStringLiteral("vault.deletePdf")), deleteEnabled, [page, document] { if (page) start(page->deleteDocument(document)); }},
    };
    row.onTap = [page, document] {
        if (page) {
            start(page->openDocument(document));
        }
    };
    row.onRename = [page, document] {
        if (page) {
            start(page->renameDocument(document));
        }
    };
    // The options, with all their handlers, are moved into the row, so nothing may read them after
    // this.
    return new VaultItemRow(std::move(row), parent);
}

} // namespace app
