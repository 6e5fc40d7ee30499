#pragma once

#include "palvex_pdf/vault/manifest_records.h"

#include <QString>

namespace app {

class VaultRepository;

// The receipt of a library folder copied into the vault: what the copy committed, under which
// unlock session. The library deletes its own folder only while the vault still holds exactly
// this (VaultRepository::requireFolderTransferSession).
class VaultLibraryFolderImport {
public:
    [[nodiscard]] const QString& topFolderId() const { return topFolderId_; }
    [[nodiscard]] const VaultRepository* repository() const { return repository_; }
    [[nodiscard]] quint64 session() const { return session_; }
    [[nodiscard]] const QString& vaultId() const { return vaultId_; }
    [[nodiscard]] const QString& documentStore() const { return documentStore_; }
    [[nodiscard]] const detail::VaultFolderMap& folders() const { return folders_; }
    [[nodiscard]] const detail::VaultDocumentMap& documents() const { return documents_; }

private:
    friend class VaultRepository;

    QString topFolderId_;
    const VaultRepository* repository_ = nullptr;
    quint64 session_ = 0;
    QString vaultId_;
    QString documentStore_;
    detail::VaultFolderMap folders_;
    detail::VaultDocumentMap documents_;
};

} // namespace app
