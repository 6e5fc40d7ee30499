#pragma once

#include "palvex_pdf/data/library_folder.h"
#include "palvex_pdf/ui/kit/app_dialog.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace app {

class FolderListTile;

// Where the user chose to put a library document or folder.
struct FolderDestination {
    std::optional<QString> folderId; // none: the library root (or nothing, for the vault)
    bool isVault = false;

    static FolderDestination root() { return {}; }
    static FolderDestination vault() { return {std::nullopt, true}; }
    friend bool operator==(const FolderDestination&, const FolderDestination&) = default;
};

// Lets the user choose the library root, one of the given folders (an indented tree), the vault
// (when offered) or a folder created on the spot (when the caller can create one). It changes
// nothing itself but through `onCreateFolder`.
class FolderPickerDialog : public AppDialog {
    Q_OBJECT

public:
    using CreateFolder = std::function<QCoro::Task<LibraryFolder>(QString name)>;

    struct Options {
        std::vector<LibraryFolder> folders;
        std::optional<QString> title;     // none: "folder.choose"
        std::optional<QString> rootLabel; // none: "folder.libraryRoot"
        std::optional<QString> selectedFolderId;
        CreateFolder onCreateFolder;
        bool showVault = false;
    };

    struct TreeEntry {
        int depth;
        LibraryFolder folder;
    };

    static constexpr int listWidth = 400;
    static constexpr int listHeight = 360;

    FolderPickerDialog(Options options, QWidget* parent = nullptr);

    // Depth first from the root: siblings by their lower-cased names (code units), then by id, so
    // the tree is the same at every opening. A folder whose parent is not among `folders` is not
    // reached, and neither is anything below it.
    static std::vector<TreeEntry> tree(const std::vector<LibraryFolder>& folders);

private:
    void addEntry(FolderListTile* tile);
    QCoro::Task<> createFolder();

    Options options_;
    QWidget* column_;
};

// The picker over the window of `context`; nothing when cancelled or dismissed.
QCoro::Task<std::optional<FolderDestination>> chooseFolderDestination(QWidget* context, FolderPickerDialog::Options options);

} // namespace app
