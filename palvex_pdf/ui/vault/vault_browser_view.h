#pragma once

#include "palvex_pdf/vault/vault_repository.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace app {

// What one build of the vault browser shows of the vault's live records.
struct VaultBrowserView {
    // None at the root, also when the folder asked for is no longer live.
    std::optional<VaultFolder> currentFolder;
    QList<VaultFolder> subfolders;
    QList<VaultDocument> documents;
    // PDFs under each live folder, sub-folders included.
    QHash<QString, int> counts;

    [[nodiscard]] bool isEmpty() const { return subfolders.isEmpty() && documents.isEmpty(); }
    [[nodiscard]] int countOf(const QString& folderId) const { return counts.value(folderId, 0); }

    // The children of `currentFolderId`, each list by lower-case name compared code unit by code
    // unit; names equal in lower case by id, so the order is total and stays put between builds.
    static VaultBrowserView of(const QList<VaultFolder>& folders, const QList<VaultDocument>& documents,
                               const std::optional<QString>& currentFolderId);
};

} // namespace app
