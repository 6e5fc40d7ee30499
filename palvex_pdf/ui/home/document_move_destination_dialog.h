#pragma once

#include "palvex_pdf/data/library_folder.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace app {

class FolderListTile;

// Where a vault document should go: a vault folder or the vault root, or the library (its root or
// one of its folders).
struct DocumentMoveDestination {
    bool isVault = false;
    std::optional<QString> folderId; // none: the root of the chosen store

    static DocumentMoveDestination libraryRoot() { return {false, std::nullopt}; }
    static DocumentMoveDestination vaultRoot() { return {true, std::nullopt}; }
    friend bool operator==(const DocumentMoveDestination&, const DocumentMoveDestination&) = default;
};

// Both folder trees in one list: the library's in a group that starts closed, the vault's below
// it with the document's current folder selected. It changes nothing itself.
class DocumentMoveDestinationDialog : public AppDialog {
    Q_OBJECT

public:
    // A folder of either store.
    struct Folder {
        QString id;
        QString name;
        std::optional<QString> parentId;
    };
    struct TreeEntry {
        int depth;
        Folder folder;
    };

    static constexpr int listWidth = 420;
    static constexpr int maxListHeight = 480;
    static constexpr int maxIndentDepth = 6;

    DocumentMoveDestinationDialog(std::vector<LibraryFolder> libraryFolders, std::vector<VaultFolder> vaultFolders,
                                  std::optional<QString> currentVaultFolderId, int windowHeight, QWidget* parent = nullptr);

    // Every folder exactly once, right after its parent and before its parent's next child;
    // siblings by name key, then id. A folder whose parent is missing is at the top level; folders
    // whose parents only loop start branches of their own at depth 0 once the top level is done.
    static std::vector<TreeEntry> orderedTree(const std::vector<Folder>& folders);
    // The smaller of 55 % of the window's height and 480.
    static int listHeightFor(int windowHeight);
    // min(depth, 6) × 16 + 12.
    static int indentFor(int depth);

    [[nodiscard]] bool libraryGroupOpen() const { return libraryOpen_; }

private:
    FolderListTile* folderTile(const Folder& folder, int depth, bool isVault);
    void setLibraryGroupOpen(bool open);

    std::optional<QString> currentVaultFolderId_;
    std::vector<FolderListTile*> libraryEntries_;
    FolderListTile* libraryGroup_ = nullptr;
    bool libraryOpen_ = false;
};

// The dialog over the window of `context`, sized to that window; nothing when cancelled.
QCoro::Task<std::optional<DocumentMoveDestination>> chooseDocumentMoveDestination(QWidget* context,
                                                                                  std::vector<LibraryFolder> libraryFolders,
                                                                                  std::vector<VaultFolder> vaultFolders,
                                                                                  std::optional<QString> currentVaultFolderId);

} // namespace app
