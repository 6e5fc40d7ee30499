#pragma once

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/vault/record_map.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_key_scheme.h"

#include <QString>
#include <QStringList>

#include <algorithm>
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
    // This record as the base of a merge with a concurrent one: its fields, a revision derived
    // from both revisions and the history of both (see mergedAncestors).
    [[nodiscard]] VaultFolderRecord resolvedWith(const VaultFolderRecord& other) const;
    // Live again because live items still name it; the revision is derived from the old one, so
    // every device that brings it back agrees on it.
    [[nodiscard]] VaultFolderRecord resurrectedForReferences() const;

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
    [[nodiscard]] VaultDocumentRecord resolvedWith(const VaultDocumentRecord& other) const;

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

// The compact JSON text of a record, as the manifest holds it: merges tell equal records apart
// from different ones by it.
QByteArray recordJsonText(const VaultFolderRecord& record);
QByteArray recordJsonText(const VaultDocumentRecord& record);

// Which of two records of one id a merge keeps, by their lineage: the one that is present, the
// local one when both are the same record, or the one that descends from the other. Nothing when
// they are concurrent; VaultConflictException for one revision with two different contents.
template <typename Record> const Record* resolveRecord(const Record* local, const Record* incoming)
{
    if (local == nullptr || incoming == nullptr) {
        return local != nullptr ? local : incoming;
    }
    if (local->revision == incoming->revision) {
        if (recordJsonText(*local) != recordJsonText(*incoming)) {
            throw VaultConflictException();
        }
        return local;
    }
    if (incoming->ancestors.contains(local->revision)) {
        return incoming;
    }
    if (local->ancestors.contains(incoming->revision)) {
        return local;
    }
    return nullptr;
}

// Same ids with the same revisions: what a merge compares to find nothing to write, and what a
// migration asks of the manifest on disk against the one in memory.
template <typename Record> bool recordsEqual(const RecordMap<Record>& a, const RecordMap<Record>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    return std::all_of(a.begin(), a.end(), [&b](const Record& record) {
        const Record* other = b.find(record.id);
        return other != nullptr && other->revision == record.revision;
    });
}

// The first 32 lower-case hex digits of the SHA-256 of the merge label followed by `text`: ids
// and revisions that every device merging the same two states derives alike.
QString vaultDeterministicId(const QString& text);

// The name of a conflict copy: the name without a final ".pdf" (any case), cut to leave room
// for " (copia en conflicto " + the first six digits of the revision + ").pdf", which keeps it
// within 120 UTF-16 units. The cut never splits a surrogate pair, and the name never starts with
// the suffix's blank, so the result is always a valid stored name.
QString vaultConflictName(const QString& name, const QString& revision);

// The manifest's plaintext JSON, in a buffer that wipes itself.
SecureBytes encodeManifestPlaintext(const QString& vaultId, const VaultFolderMap& folders, const VaultDocumentMap& documents);
// Reads a manifest's plaintext, which is wiped whatever the outcome. VaultCorruptException for
// anything malformed, VaultConflictException for broken references.
VaultManifest parseManifest(SecureBytes& plaintext, const QString& vaultId);
// Live folders have live parents and no cycles; live documents are in live folders. Tombstones
// may point anywhere. Throws VaultConflictException.
void validateReferences(const VaultFolderMap& folders, const VaultDocumentMap& documents);

} // namespace app::detail
