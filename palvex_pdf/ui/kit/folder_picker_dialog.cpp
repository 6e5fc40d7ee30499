/*
 * Lets the user choose where something goes: the library root, the vault if offered, or a folder
 * from an indented tree. The constructor builds the rows once from its options, with tree()
 * turning the flat folder list into ordered entries with a depth. A click on a destination row
 * finishes the dialog with that destination. The row for a new folder instead starts
 * createFolder(), which asks for a name, awaits the caller's callback and finishes with the folder
 * it made.
 */
#include "palvex_pdf/ui/kit/folder_picker_dialog.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/folder_list_tile.h"
#include "palvex_pdf/ui/kit/folder_name_dialog.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"

#include <QHash>
#include <QScrollArea>
#include <QSet>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace app {
namespace {

// A folder at depth 2 starts at 2 * 20 + 16 = 56, one at the top level at 16, in line with the
// root row.
constexpr int pickerIndentPerLevel = 20;
constexpr int pickerBaseIndent = 16;

} // namespace

// Groups the folders by parent, sorts each group and walks the groups depth first, so every folder
// is followed directly by its own subtree. A folder whose chain of parents does not lead to the
// top level is left out. The pointers refer to the caller's list, which is only read meanwhile;
// the entries returned hold copies.
std::vector<FolderPickerDialog::TreeEntry> FolderPickerDialog::tree(const std::vector<LibraryFolder>& folders)
{
    QHash<QString, std::vector<const LibraryFolder*>> children; // "" holds the top level
    for (const LibraryFolder& folder : folders) {
        children[folder.parentId().value_or(QString())].push_back(&folder);
    }
    for (auto& siblings : children) {
        std::sort(siblings.begin(), siblings.end(), [](const LibraryFolder* a, const LibraryFolder* b) {
            const int byName = QString::compare(a->name().toLower(), b->name().toLower(), Qt::CaseSensitive);
            // Names that differ only in case compare equal, so the id decides and the order does
            // not depend on that of the input.
            return byName != 0 ? byName < 0 : QString::compare(a->id(), b->id(), Qt::CaseSensitive) < 0;
        });
    }
    // Folder trees come from synchronised data: walked with a stack, never by recursion. Only
    // folders reachable from the root are listed, so a loop of parents is never entered; each
    // folder is listed once even when a damaged list repeats an id.
    std::vector<TreeEntry> entries;
    // Holds addresses, not ids: two records with the same id are both listed, and their shared
    // children appear once, under whichever is reached first.
    QSet<const LibraryFolder*> listed;
    std::vector<std::pair<const LibraryFolder*, int>> stack;
    const auto pushChildren = [&](const QString& parentId, int depth) {
        const auto found = children.constFind(parentId);
        if (found != children.constEnd()) {
            // Pushed in reverse because the stack gives back the last one first: for A and B, B
            // goes on before A, so A and its whole subtree come out before B.
            for (auto it = found->rbegin(); it != found->rend(); ++it) {
                stack.emplace_back(*it, depth);
            }
        }
    };
    pushChildren(QString(), 0);
    while (!stack.empty()) {
        // Copied out of the stack, since pop_back() and the pushes below would invalidate a
        // reference.
        const auto [folder, depth] = stack.back();
        stack.pop_back();
        if (listed.contains(folder)) {
            continue;
        }
        listed.insert(folder);
        entries.push_back({depth, *folder});
        pushChildren(folder->id(), depth + 1);
    }
    return entries;
}

FolderPickerDialog::FolderPickerDialog(Options options, QWidget* parent) : AppDialog(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("folder-picker"));
    titleLabel()->setText(options_.title.value_or(app::tr(parent, QStringLiteral("folder.choose"))));

    // The column and its layout must exist before the first addEntry(), which adds to
    // column_->layout().
    column_ = new QWidget;
    column_->setObjectName(QStringLiteral("folder-picker-entries"));
    auto* layout = new QVBoxLayout(column_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* root = new FolderListTile(QStringLiteral("home"), options_.rootLabel.value_or(app::tr(parent, QStringLiteral("folder.libraryRoot"))),
                                    pickerBaseIndent);
    root->setObjectName(QStringLiteral("folder-picker-root"));
    // No selected id means the root is the current place.
    root->setSelected(!options_.selectedFolderId.has_value());
    connect(root, &QAbstractButton::clicked, this, [this] { finish(FolderDestination::root()); });
    addEntry(root);

    if (options_.showVault) {
        auto* vault = new FolderListTile(QStringLiteral("lock"), app::tr(parent, QStringLiteral("home.vault")), pickerBaseIndent);
        vault->setObjectName(QStringLiteral("folder-picker-vault"));
        connect(vault, &QAbstractButton::clicked, this, [this] { finish(FolderDestination::vault()); });
        addEntry(vault);
    }
    // Without a callback there is nothing to create a folder with, so the row is not offered.
    if (options_.onCreateFolder) {
        auto* create = new FolderListTile(QStringLiteral("create_new_folder"), app::tr(parent, QStringLiteral("folder.newEllipsis")),
                                          pickerBaseIndent);
        create->setObjectName(QStringLiteral("folder-picker-new"));
        connect(create, &QAbstractButton::clicked, this, [this] { createFolder(); });
        addEntry(create);
    }
    for (const TreeEntry& entry : tree(options_.folders)) {
        auto* tile = new FolderListTile(QStringLiteral("folder"), entry.folder.name(), entry.depth * pickerIndentPerLevel + pickerBaseIndent);
        // The handler captures its own copy of the id, because the entries are gone once the loop
        // ends.
        const QString id = entry.folder.id();
        tile->setObjectName(QStringLiteral("folder-picker-folder-") + id);
        tile->setSelected(options_.selectedFolderId == id);
        connect(tile, &QAbstractButton::clicked, this, [this, id] { finish(FolderDestination{id, false}); });
        addEntry(tile);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    layout->addStretch(1);

    setContent(destinationList(column_, QStringLiteral("folder-picker-list"), QSize(listWidth, listHeight)), listWidth);

    addAction(AppButton::Variant::text, app::tr(parent, QStringLiteral("common.cancel")), [this] { finish(); })
        ->setObjectName(QStringLiteral("folder-picker-cancel"));
}

void FolderPickerDialog::addEntry(FolderListTile* tile)
{
    tile->setParent(column_);
    column_->layout()->addWidget(tile);
}

// Runs on after the click handler has returned, so the dialog may be destroyed during either wait.
// Members are therefore read before the first wait, and the dialog is reached only through the
// guarded pointer after each one.
QCoro::Task<> FolderPickerDialog::createFolder()
{
    const QPointer<FolderPickerDialog> self(this);
    // Copied into the coroutine, because options_ goes away with the dialog while the callback's
    // work may still be running.
    const CreateFolder create = options_.onCreateFolder;
    const std::optional<QString> name = co_await askFolderName(this, QStringLiteral("folder.new"), QStringLiteral("folder.create"));
    if (!name || !self) {
        co_return;
    }
    try {
        const LibraryFolder folder = co_await create(*name);
        // If the dialog has closed meanwhile, the folder has still been created; there is just no
        // one left to answer.
        if (self) {
            self->finish(FolderDestination{folder.id(), false});
        }
    } catch (const std::exception&) {
        // A failure leaves the picker open with a message, so the user can try again or choose
        // another folder.
        if (self) {
            SnackBarRequest request;
            request.text = app::tr(self, QStringLiteral("folder.createFailed"));
            request.key = QStringLiteral("folder-create-failed");
            SnackBarQueue::of(self).show(std::move(request));
        }
    }
}

QCoro::Task<std::optional<FolderDestination>> chooseFolderDestination(QWidget* context, FolderPickerDialog::Options options)
{
    co_return co_await showDialog<FolderDestination>(context, new FolderPickerDialog(std::move(options), context));
}

} // namespace app
