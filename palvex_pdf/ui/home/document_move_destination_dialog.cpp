/*
 * Lets the user pick where a vault document goes, from one list of both stores. The constructor
 * turns each store's folders into the common Folder form, orderedTree() flattens them into rows
 * with a depth, and folderTile() makes a tile of each row. A click on a destination ends the
 * dialog through finish(), and chooseDocumentMoveDestination() passes the choice on to its caller.
 * The library's tiles are also kept in libraryEntries_, so that the group's header can show and
 * hide them together.
 */
#include "palvex_pdf/ui/home/document_move_destination_dialog.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/home/folder_browser_names.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/folder_list_tile.h"

#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {
namespace {

using MoveFolder = DocumentMoveDestinationDialog::Folder;

bool comesBefore(const MoveFolder* a, const MoveFolder* b)
{
    // The id settles equal name keys, so the result does not depend on the order of the input.
    const int byName = QString::compare(detail::nameKey(a->name), detail::nameKey(b->name), Qt::CaseSensitive);
    return byName != 0 ? byName < 0 : QString::compare(a->id, b->id, Qt::CaseSensitive) < 0;
}

} // namespace

std::vector<DocumentMoveDestinationDialog::TreeEntry> DocumentMoveDestinationDialog::orderedTree(const std::vector<Folder>& folders)
{
    // A later folder with the same id replaces an earlier one.
    QHash<QString, const Folder*> byId;
    for (const Folder& folder : folders) {
        byId.insert(folder.id, &folder);
    }
    std::vector<const Folder*> unique;
    for (const Folder& folder : folders) {
        // Only the folder the map ended up with is kept: for id 1 named Old and later id 1 named
        // New, the map points to New, and Old is skipped here. The pointers lead into `folders`,
        // which must stay unchanged until the function ends.
        if (byId.value(folder.id) == &folder) {
            unique.push_back(&folder);
        }
    }
    std::sort(unique.begin(), unique.end(), comesBefore);
    QHash<QString, std::vector<const Folder*>> children;
    std::vector<const Folder*> topLevel;
    for (const Folder* folder : unique) {
        if (folder->parentId && byId.contains(*folder->parentId)) {
            children[*folder->parentId].push_back(folder); // stays in name order
        } else {
            topLevel.push_back(folder);
        }
    }

    // Synchronised trees may be deep or loop: an explicit stack, and each id listed once.
    std::vector<TreeEntry> result;
    QSet<QString> visited;
    // Walks one branch depth first. `visited` is shared by all calls, so a folder reached earlier
    // is not listed again and a loop of parents comes to an end.
    const auto add = [&](const Folder* start) {
        std::vector<std::pair<const Folder*, int>> stack{{start, 0}};
        while (!stack.empty()) {
            // A copy, since pop_back() destroys the stack's entry.
            const auto [folder, depth] = stack.back();
            stack.pop_back();
            if (visited.contains(folder->id)) {
                continue;
            }
            visited.insert(folder->id);
            result.push_back({depth, *folder});
            const auto found = children.constFind(folder->id);
            if (found != children.constEnd()) {
                // Pushed in reverse so that the first child by name is popped first: for A with
                // children B and C, C goes on before B, and the rows read A, B, C.
                for (auto it = found->rbegin(); it != found->rend(); ++it) {
                    stack.emplace_back(*it, depth + 1);
                }
            }
        }
    };
    for (const Folder* folder : topLevel) {
        add(folder);
    }
    // Only folders in or below a loop are still unvisited here. If X and Y are each other's
    // parent, X is first by name and starts at depth 0, and Y follows at depth 1.
    for (const Folder* folder : unique) {
        add(folder);
    }
    return result;
}

int DocumentMoveDestinationDialog::listHeightFor(int windowHeight)
{
    // A window 801 high gives 440; one 1000 high would give 550 and is held at 480.
    return std::min(static_cast<int>(std::floor(windowHeight * 0.55)), maxListHeight);
}

// Depth 0 gives 12 and depth 2 gives 44; from depth 6 on it stays at 108, so deep trees leave room
// for the names.
int DocumentMoveDestinationDialog::indentFor(int depth) { return std::min(depth, maxIndentDepth) * 16 + 12; }

DocumentMoveDestinationDialog::DocumentMoveDestinationDialog(std::vector<LibraryFolder> libraryFolders,
                                                             std::vector<VaultFolder> vaultFolders,
                                                             std::optional<QString> currentVaultFolderId, int windowHeight,
                                                             QWidget* parent)
    : AppDialog(parent), currentVaultFolderId_(std::move(currentVaultFolderId))
{
    setObjectName(QStringLiteral("document-move-dialog"));
    titleLabel()->setText(app::tr(parent, QStringLiteral("folder.moveTo")));

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(0);

    libraryGroup_ = new FolderListTile(QStringLiteral("folder"), app::tr(parent, QStringLiteral("folder.library")), 12, column);
    libraryGroup_->setObjectName(QStringLiteral("document-move-library-group"));
    connect(libraryGroup_, &QAbstractButton::clicked, this, [this] { setLibraryGroupOpen(!libraryOpen_); });
    layout->addWidget(libraryGroup_);

    auto* libraryRoot = new FolderListTile(QStringLiteral("pdf"), app::tr(parent, QStringLiteral("home.recent")), indentFor(0), column);
    libraryRoot->setObjectName(QStringLiteral("document-move-library-root"));
    connect(libraryRoot, &QAbstractButton::clicked, this, [this] { finish(DocumentMoveDestination::libraryRoot()); });
    layout->addWidget(libraryRoot);
    // The root is not one of the library's folders, but it has to open and close with the group
    // like them.
    libraryEntries_.push_back(libraryRoot);
    std::vector<Folder> library;
    for (const LibraryFolder& folder : libraryFolders) {
        library.push_back({folder.id(), folder.name(), folder.parentId()});
    }
    for (const TreeEntry& entry : orderedTree(library)) {
        FolderListTile* tile = folderTile(entry.folder, entry.depth, false);
        layout->addWidget(tile);
        libraryEntries_.push_back(tile);
    }

    auto* vaultRoot = new FolderListTile(QStringLiteral("lock"), app::tr(parent, QStringLiteral("home.vault")), 12, column);
    vaultRoot->setObjectName(QStringLiteral("document-move-vault-root"));
    // Tests the member, because the parameter was moved from in the initialiser list.
    vaultRoot->setSelected(!currentVaultFolderId_.has_value());
    connect(vaultRoot, &QAbstractButton::clicked, this, [this] { finish(DocumentMoveDestination::vaultRoot()); });
    layout->addWidget(vaultRoot);
    std::vector<Folder> vault;
    for (const VaultFolder& folder : vaultFolders) {
        vault.push_back({folder.id, folder.name, folder.parentId});
    }
    for (const TreeEntry& entry : orderedTree(vault)) {
        layout->addWidget(folderTile(entry.folder, entry.depth, true));
    }
    // Takes up the spare height when few rows are visible, so they stay together at the top.
    layout->addStretch(1);

    setContent(destinationList(column, QStringLiteral("document-move-destinations"), QSize(listWidth, listHeightFor(windowHeight))),
               listWidth);
    // Comes after all library tiles are made: it hides them and sets the header's arrow and
    // description, which the initial false of libraryOpen_ does not do.
    setLibraryGroupOpen(false);

    addAction(AppButton::Variant::text, app::tr(parent, QStringLiteral("common.cancel")), [this] { finish(); })
        ->setObjectName(QStringLiteral("document-move-cancel"));
}

FolderListTile* DocumentMoveDestinationDialog::folderTile(const Folder& folder, int depth, bool isVault)
{
    // Made without a parent; adding the tile to the column's layout gives it one.
    auto* tile = new FolderListTile(QStringLiteral("folder"), folder.name, indentFor(depth), nullptr, 20, 2);
    // The store is part of the name, which keeps equal ids in library and vault apart.
    tile->setObjectName(QStringLiteral("document-move-") + (isVault ? QStringLiteral("vault") : QStringLiteral("library")) +
                        QLatin1Char('-') + folder.id);
    // Library tiles stay unselected, as the current folder is a vault folder. At the vault root
    // the optional is empty and equals no id.
    tile->setSelected(isVault && currentVaultFolderId_ == folder.id);
    const DocumentMoveDestination destination{isVault, folder.id};
    // The handler holds its own copy of the destination, since the click comes after this function
    // has returned.
    connect(tile, &QAbstractButton::clicked, this, [this, destination] { finish(destination); });
    return tile;
}

void DocumentMoveDestinationDialog::setLibraryGroupOpen(bool open)
{
    libraryOpen_ = open;
    for (FolderListTile* entry : libraryEntries_) {
        entry->setVisible(open);
    }
    libraryGroup_->setTrailingIcon(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
    libraryGroup_->setAccessibleDescription(open ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
}

QCoro::Task<std::optional<DocumentMoveDestination>> chooseDocumentMoveDestination(QWidget* context,
                                                                                  std::vector<LibraryFolder> libraryFolders,
                                                                                  std::vector<VaultFolder> vaultFolders,
                                                                                  std::optional<QString> currentVaultFolderId)
{
    // Read before the dialog is built, because the constructor works out the list's height from
    // it. `context` must not be null.
    const int windowHeight = context->window()->height();
    co_return co_await showDialog<DocumentMoveDestination>(
        context, new DocumentMoveDestinationDialog(std::move(libraryFolders), std::move(vaultFolders), std::move(currentVaultFolderId),
                                                   windowHeight, context));
}

} // namespace app
