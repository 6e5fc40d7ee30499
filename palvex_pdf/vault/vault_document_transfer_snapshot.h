#pragma once

#include "palvex_pdf/vault/manifest_records.h"

#include <QString>

namespace app {

class VaultRepository;
struct VaultDocument;

// A vault document as it was when its move into the library began. The move may delete the
// vault's copy only while the repository, its unlock session, the vault, its document store and
// the document's record are all still exactly these.
struct VaultDocumentTransferSnapshot {
    const VaultRepository* repository = nullptr;
    quint64 session = 0;
    QString vaultId;
    QString documentStore;
    detail::VaultDocumentRecord record;

    [[nodiscard]] VaultDocument document() const;
};

// What the removal of a moved vault document could not finish once its tombstone was committed.
struct VaultDocumentTransferRemovalResult {
    // The sealed file could not be deleted; the next unlock removes it.
    bool fileDeletionFailed = false;
};

} // namespace app
