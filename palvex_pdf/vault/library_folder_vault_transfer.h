#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace app {

class DocumentRepository;
class VaultRepository;

struct LibraryFolderVaultTransferResult {
    // The library folder was removed: the move is complete. False: the folder is in the vault
    // and still in the library.
    bool moved = false;
    // The library could not delete some of its set-aside files (its next load does).
    bool temporaryFilesMayRemain = false;
    // The library's cloud journal missed the removal; its synchronisation is pending.
    bool cloudSyncPending = false;
};

// Moves a library folder with its sub-folders and PDFs into the vault: the vault commits its
// copy under checks of the library snapshot, then the library removes the folder under checks of
// the vault's receipt.
class LibraryFolderVaultTransfer {
public:
    // Throws when the caller's screen, vault session or library account is no longer the one
    // that started the move.
    using StillActive = std::function<void()>;

    // Both repositories outlive the call. A failure of the copy is thrown and changes nothing;
    // a failure of the library's removal gives a result with every flag false.
    QCoro::Task<LibraryFolderVaultTransferResult> transfer(StillActive stillActive, std::optional<QString> targetVaultFolderId, DocumentRepository& library,
                                                           QString libraryFolderId, VaultRepository& vault) const;
};

} // namespace app
