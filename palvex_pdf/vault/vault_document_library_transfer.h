#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace app {

class DocumentRepository;
class VaultRepository;

struct VaultDocumentLibraryTransferResult {
    // The vault copy was removed: the move is complete. False: the library copy was made and
    // the vault copy remains.
    bool moved = false;
};

// Moves one vault document into a library folder: the library gets an independent copy, which
// is verified on disk before the vault's copy is removed. Every step is proven against both
// stores and the caller, so a lock, a sign-out or another change between two waits stops it.
class VaultDocumentLibraryTransfer {
public:
    // Throws when the caller's screen, vault session or library account is no longer the one
    // that started the move.
    using StillActive = std::function<void()>;

    // Both repositories outlive the call. A failure before the library copy is committed is
    // thrown and changes nothing; after it the move never throws.
    QCoro::Task<VaultDocumentLibraryTransferResult> transfer(StillActive stillActive, std::optional<QString> targetFolderId, QString vaultDocumentId,
                                                             DocumentRepository& library, VaultRepository& vault) const;
};

} // namespace app
