#pragma once

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/vault/record_map.h"
#include "palvex_pdf/vault/vault_key_scheme.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace app::detail {

// A folder of the vault's manifest. Records are immutable: a change makes a new revision whose
// ancestors list the revisions it replaced, newest first, so merges can tell descent from
// divergence. Deleted folders stay as tombstones.
struct VaultFolderRecord {
    QString id;
    QString name;
    std::optional<QString> parentId; // none: the vault root
    bool deleted = false;
    QString revision;
    QStringList ancestors;

    static VaultFolderRecord fromJson(const OrderedJson& json);
    [[nodiscard]] OrderedJson toJson() const;
    // A new revision with the given fields changed (the parent only with `changeParent`).
    [[nodiscard]] VaultFolderRecord changed(const VaultRandomSource& random, std::optional<QString> newName = std::nullopt,
                                            std::optional<QString> newParentId = std::nullopt, bool changeParent = false,
                                            std::optional<bool> newDeleted = std::nullopt) const;

    friend bool operator==(const VaultFolderRecord&, const VaultFolderRecord&) = default;
};

// A document of the vault's manifest; its sealed file is "<id>.pdf.aead" in the store folder.
struct VaultDocumentRecord {
    QString id;
    QString name;
    std::optional<QString> folderId; // none: the vault root
    DateTime createdAt;
    bool deleted = false;
    QString revision;
    QStringList ancestors;

    static VaultDocumentRecord fromJson(const OrderedJson& json);
    [[nodiscard]] OrderedJson toJson() const;
    [[nodiscard]] VaultDocumentRecord changed(const VaultRandomSource& random, std::optional<QString> newName = std::nullopt,
                                              std::optional<QString> newFolderId = std::nullopt, bool changeFolder = false,
                                              std::optional<bool> newDeleted = std::nullopt) const;

    friend bool operator==(const VaultDocumentRecord&, const VaultDocumentRecord&) = default;
};

using VaultFolderMap = RecordMap<VaultFolderRecord>;
using VaultDocumentMap = RecordMap<VaultDocumentRecord>;

// What a manifest load gives: the records, and whether they came from a fallback copy (or from
// nothing), so local changes must wait for a restore.
struct VaultManifest {
    VaultFolderMap folders;
    VaultDocumentMap documents;
    bool needsRestore = false;
};

constexpr int maxVaultAncestors = 256;
constexpr qsizetype maxVaultNameLength = 120;

// The stored form of a user's name: trimmed, 1 to 120 characters, not "." or "..", without "/",
// "\" or control characters. Throws FormatException("Nombre no válido.").
QString vaultSafeName(const QString& name);
// A stored name is valid only when it is already in its stored form; throws VaultCorruptException.
QString vaultValidName(const QString& name);

// The manifest's plaintext JSON, in a buffer that wipes itself.
SecureBytes encodeManifestPlaintext(const QString& vaultId, const VaultFolderMap& folders, const VaultDocumentMap& documents);
// Reads a manifest's plaintext, which is wiped whatever the outcome. VaultCorruptException for
// anything malformed, VaultConflictException for broken references.
VaultManifest parseManifest(SecureBytes& plaintext, const QString& vaultId);
// Live folders have live parents and no cycles; live documents are in live folders. Tombstones
// may point anywhere. Throws VaultConflictException.
void validateReferences(const VaultFolderMap& folders, const VaultDocumentMap& documents);

} // namespace app::detail
