/*
 * Reads, writes and revises the folder and document records of a vault manifest. parseManifest
 * builds the records field by field and then checks how they refer to each other;
 * encodeManifestPlaintext is the way back. A new revision puts the old one at the head of its
 * ancestors. Local edits draw random revisions, whereas merges and resurrections hash theirs from
 * the records, so that devices can reach the same result separately. Malformed data ends in
 * VaultCorruptException, and well-formed records with broken references in VaultConflictException.
 */
#include "palvex_pdf/vault/manifest_records.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_labels.h"

#include <QSet>

#include <algorithm>

namespace app::detail {
namespace {

bool isId(const QString& text) { return library_names::isLowerHex(text, 32); }

const OrderedJson& field(const OrderedJson& object, const char* key)
{
    // The key has to be present even where null is allowed: a JSON null is returned as a value,
    // and optionalIdField relies on that to tell "none" from a damaged record.
    const auto it = object.find(key);
    if (it == object.end()) {
        throwVaultCorrupt();
    }
    return *it;
}

// Reads revisions as well as ids, since both are 32 lower-case hex digits.
QString idField(const OrderedJson& object, const char* key)
{
    const OrderedJson& value = field(object, key);
    if (!value.is_string()) {
        throwVaultCorrupt();
    }
    QString id = jsonString(value);
    if (!isId(id)) {
        throwVaultCorrupt();
    }
    return id;
}

std::optional<QString> optionalIdField(const OrderedJson& object, const char* key)
{
    if (field(object, key).is_null()) {
        return std::nullopt;
    }
    return idField(object, key);
}

QString nameField(const OrderedJson& object)
{
    const OrderedJson& value = field(object, "name");
    if (!value.is_string()) {
        throwVaultCorrupt();
    }
    return vaultValidName(jsonString(value));
}

bool boolField(const OrderedJson& object, const char* key)
{
    const OrderedJson& value = field(object, key);
    if (!value.is_boolean()) {
        throwVaultCorrupt();
    }
    return value.get<bool>();
}

QStringList ancestorsField(const OrderedJson& object)
{
    const OrderedJson& value = field(object, "ancestors");
    // A longer history is refused rather than cut. The functions below that extend a history cut
    // it to this same limit before it can be written.
    if (!value.is_array() || value.size() > static_cast<std::size_t>(maxVaultAncestors)) {
        throwVaultCorrupt();
    }
    QStringList ancestors;
    for (const OrderedJson& entry : value) {
        if (!entry.is_string() || !isId(jsonString(entry))) {
            throwVaultCorrupt();
        }
        ancestors.append(jsonString(entry));
    }
    return ancestors;
}

OrderedJson idOrNull(const std::optional<QString>& id) { return id ? OrderedJson(id->toStdString()) : OrderedJson(nullptr); }

OrderedJson ancestorsJson(const QStringList& ancestors)
{
    OrderedJson list = OrderedJson::array();
    for (const QString& revision : ancestors) {
        list.push_back(revision.toStdString());
    }
    return list;
}

// The revision rule shared by both record kinds: a new random revision whose ancestors are the
// old revision followed by the old ancestors, at most 256.
template <typename Record> void advanceRevision(Record& record, const VaultRandomSource& random);

// `changed` of both record kinds; `container` is the parent or folder field.
template <typename Record>
Record changedRecord(const Record& record, std::optional<QString> Record::*container, const VaultRandomSource& random, std::optional<QString> newName,
                     std::optional<QString> newContainer, bool changeContainer, std::optional<bool> newDeleted)
{
    Record next = record;
    if (newName) {
        next.name = std::move(*newName);
    }
    // The optional alone cannot tell "leave it" from "move to the top level". The flag with no
    // value clears the container, a value moves the record even without the flag, and neither
    // leaves it where it is.
    if (changeContainer || newContainer) {
        next.*container = std::move(newContainer);
    }
    if (newDeleted) {
        next.deleted = *newDeleted;
    }
    // The revision advances on each call, even if no change was passed, so callers should call
    // only when there is something to change.
    advanceRevision(next, random);
    return next;
}

template <typename Record> void advanceRevision(Record& record, const VaultRandomSource& random)
{
    // Newest first: revision c with ancestors b, a becomes a new revision with ancestors c, b, a.
    // The cut below therefore drops the oldest entries.
    QStringList ancestors{record.revision};
    ancestors.append(record.ancestors);
    if (ancestors.size() > maxVaultAncestors) {
        ancestors.resize(maxVaultAncestors);
    }
    record.ancestors = std::move(ancestors);
    record.revision = VaultKeyScheme::randomHex(random);
}

// `base` merged with a concurrent `other`: the base's fields under a revision derived from both
// revisions (r1, r2 in ascending order) and a history of r1, r2 and then both histories sorted
// without repeats, so that either device, merging either way round, writes the same record.
template <typename Record> Record mergedRecord(const Record& base, const Record& other, QLatin1StringView revisionLabel)
{
    // Ordering the two revisions makes the hashed text the same whichever record is the base.
    const QString& r1 = std::min(base.revision, other.revision);
    const QString& r2 = std::max(base.revision, other.revision);
    QStringList history = base.ancestors + other.ancestors;
    // Sorted first because unique only removes equal neighbours. Merging b with history a and c
    // with history a leaves one a, and the ancestors become b, c, a.
    std::sort(history.begin(), history.end());
    history.erase(std::unique(history.begin(), history.end()), history.end());
    // Name, container and deleted mark come from `base` alone. Only the revision and history are
    // independent of the order, so both devices must choose the same base to write equal records.
    Record merged = base;
    merged.revision = vaultDeterministicId(revisionLabel + base.id + QLatin1Char(':') + r1 + QLatin1Char(':') + r2);
    merged.ancestors = QStringList{r1, r2} + history;
    // The cut falls at the end of the sorted part, so r1 and r2 are kept.
    if (merged.ancestors.size() > maxVaultAncestors) {
        merged.ancestors.resize(maxVaultAncestors);
    }
    return merged;
}

bool isControlOrSeparator(QChar c)
{
    const char16_t u = c.unicode();
    return u <= 0x1F || u == 0x7F || u == '/' || u == '\\';
}

} // namespace

QString vaultSafeName(const QString& name)
{
    // The checks apply to the trimmed text, and that is what is returned, so callers must store
    // the result and not their input. The length is in UTF-16 units.
    const QString trimmed = library_names::trimmed(name);
    if (trimmed.isEmpty() || trimmed.size() > maxVaultNameLength || trimmed == QLatin1String(".") || trimmed == QLatin1String("..") ||
        std::any_of(trimmed.begin(), trimmed.end(), isControlOrSeparator)) {
        throw FormatException(QStringLiteral("Nombre no válido."));
    }
    return trimmed;
}

QString vaultValidName(const QString& name)
{
    try {
        // A stored name is valid only if cleaning would not alter it: " a.pdf" would lose its
        // blank and is refused, not repaired. A changed name and a rejected one both fall through
        // to the corruption error below.
        if (vaultSafeName(name) == name) {
            return name;
        }
    } catch (const FormatException&) {
    }
    throwVaultCorrupt();
}

VaultFolderRecord VaultFolderRecord::fromJson(const OrderedJson& json)
{
    if (!json.is_object()) {
        throwVaultCorrupt();
    }
    VaultFolderRecord record;
    record.id = idField(json, "id");
    record.name = nameField(json);
    record.parentId = optionalIdField(json, "parentId");
    record.deleted = boolField(json, "deleted");
    record.revision = idField(json, "revision");
    record.ancestors = ancestorsField(json);
    return record;
}

OrderedJson VaultFolderRecord::toJson() const
{
    // Keys go in in a fixed order and a missing parent is written as null, so equal records give
    // equal text and fromJson finds each key it requires.
    OrderedJson json = OrderedJson::object();
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["parentId"] = idOrNull(parentId);
    json["deleted"] = deleted;
    json["revision"] = revision.toStdString();
    json["ancestors"] = ancestorsJson(ancestors);
    return json;
}

VaultFolderRecord VaultFolderRecord::changed(const VaultRandomSource& random, std::optional<QString> newName, std::optional<QString> newParentId,
                                             bool changeParent, std::optional<bool> newDeleted) const
{
    // The pointer to member tells the shared template which field is the container; documents pass
    // folderId instead.
    return changedRecord(*this, &VaultFolderRecord::parentId, random, std::move(newName), std::move(newParentId), changeParent, newDeleted);
}

VaultFolderRecord VaultFolderRecord::resolvedWith(const VaultFolderRecord& other) const
{
    // The label differs from the documents' one, so a folder and a document with equal ids and
    // revisions do not hash the same text.
    return mergedRecord(*this, other, QLatin1StringView("merge-folder-revision:"));
}

VaultFolderRecord VaultFolderRecord::resurrectedForReferences() const
{
    VaultFolderRecord live = *this;
    live.deleted = false;
    // Derived from the id and the deleted revision, with no random source: two devices that revive
    // the same deletion get the same revision and not two competing ones.
    live.revision = vaultDeterministicId(QStringLiteral("resurrect-folder-for-contents:") + id + QLatin1Char(':') + revision);
    live.ancestors = QStringList{revision} + ancestors;
    if (live.ancestors.size() > maxVaultAncestors) {
        live.ancestors.resize(maxVaultAncestors);
    }
    return live;
}

VaultDocumentRecord VaultDocumentRecord::fromJson(const OrderedJson& json)
{
    if (!json.is_object()) {
        throwVaultCorrupt();
    }
    VaultDocumentRecord record;
    record.id = idField(json, "id");
    record.name = nameField(json);
    record.folderId = optionalIdField(json, "folderId");
    const OrderedJson& created = field(json, "createdAt");
    if (!created.is_string()) {
        throwVaultCorrupt();
    }
    // Text that is not a date is corruption; no default date is put in its place.
    const std::optional<DateTime> createdAt = DateTime::tryParse(jsonString(created));
    if (!createdAt) {
        throwVaultCorrupt();
    }
    record.createdAt = *createdAt;
    record.deleted = boolField(json, "deleted");
    record.revision = idField(json, "revision");
    record.ancestors = ancestorsField(json);
    return record;
}

OrderedJson VaultDocumentRecord::toJson() const
{
    OrderedJson json = OrderedJson::object();
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["folderId"] = idOrNull(folderId);
    // Converted to UTC so that the text depends on the instant and not on the zone it was held in.
    json["createdAt"] = createdAt.toUtc().toIso8601String().toStdString();
    json["deleted"] = deleted;
    json["revision"] = revision.toStdString();
    json["ancestors"] = ancestorsJson(ancestors);
    return json;
}

VaultDocumentRecord VaultDocumentRecord::changed(const VaultRandomSource& random, std::optional<QString> newName, std::optional<QString> newFolderId,
                                                 bool changeFolder, std::optional<bool> newDeleted) const
{
    return changedRecord(*this, &VaultDocumentRecord::folderId, random, std::move(newName), std::move(newFolderId), changeFolder, newDeleted);
}

VaultDocumentRecord VaultDocumentRecord::resolvedWith(const VaultDocumentRecord& other) const
{
    return mergedRecord(*this, other, QLatin1StringView("merge-revision:"));
}

QByteArray recordJsonText(const VaultFolderRecord& record) { return toJsonText(record.toJson()); }

QByteArray recordJsonText(const VaultDocumentRecord& record) { return toJsonText(record.toJson()); }

QString vaultDeterministicId(const QString& text)
{
    // The shared label comes before the caller's own, which keeps these hashes apart from hashes
    // of the bare text. The 64 hex digits are cut to the 32 that isId requires, so the result can
    // be read back as a revision.
    QByteArray input(vault_labels::merge.data(), static_cast<qsizetype>(vault_labels::merge.size()));
    input += text.toUtf8();
    return Sha256::hexOf(input).left(32);
}

QString vaultConflictName(const QString& name, const QString& revision)
{
    // The ending is removed whatever its case, and the suffix puts ".pdf" back: "Plan.PDF" with a
    // revision starting 3fa91c becomes "Plan (copia en conflicto 3fa91c).pdf".
    QString stem = name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) ? name.chopped(4) : name;
    const QString suffix = QStringLiteral(" (copia en conflicto ") + revision.left(6) + QStringLiteral(").pdf");
    // With six revision digits the suffix takes 21 + 6 + 5 = 32 units. Only the stem is shortened
    // to fit, so the revision and the ending stay whole.
    const qsizetype room = maxVaultNameLength - suffix.size();
    if (stem.size() > room) {
        // A cut between the halves of a surrogate pair would leave text that is not Unicode and
        // that no device could store as UTF-8; every device cuts the same way, so ids and names
        // still agree.
        stem.truncate(stem.at(room - 1).isHighSurrogate() ? room - 1 : room);
    }
    if (stem.isEmpty()) {
        // A document named ".pdf": a name may not start with a blank.
        return suffix.mid(1);
    }
    return stem + suffix;
}

SecureBytes encodeManifestPlaintext(const QString& vaultId, const VaultFolderMap& folders, const VaultDocumentMap& documents)
{
    // References are not checked here. The caller must pass maps that satisfy validateReferences,
    // or parseManifest will refuse the manifest when it is read again.
    OrderedJson json = OrderedJson::object();
    json["version"] = 1;
    json["vaultId"] = vaultId.toStdString();
    OrderedJson folderList = OrderedJson::array();
    for (const VaultFolderRecord& folder : folders) {
        folderList.push_back(folder.toJson());
    }
    OrderedJson documentList = OrderedJson::array();
    for (const VaultDocumentRecord& document : documents) {
        documentList.push_back(document.toJson());
    }
    json["folders"] = std::move(folderList);
    json["documents"] = std::move(documentList);
    QByteArray text = toJsonText(json);
    SecureBytes plaintext(text);
    // `text` is an ordinary buffer that does not wipe itself, so it is cleared by hand once the
    // secure copy is made.
    SecureBytes::wipe(text);
    return plaintext;
}

VaultManifest parseManifest(SecureBytes& plaintext, const QString& vaultId)
{
    // Wipes the caller's buffer on return and on failure alike, so the same plaintext cannot be
    // parsed twice.
    struct WipeOnExit {
        SecureBytes& bytes;
        ~WipeOnExit() { bytes.wipe(); }
    } wipe{plaintext};

    VaultManifest manifest;
    try {
        const OrderedJson json = parseStrictJson(plaintext.view());
        if (!json.is_object()) {
            throwVaultCorrupt();
        }
        const OrderedJson& version = field(json, "version");
        const OrderedJson& id = field(json, "vaultId");
        const OrderedJson& folders = field(json, "folders");
        const OrderedJson& documents = field(json, "documents");
        // The vault id inside the text must be the one the caller expects; a well-formed manifest
        // of another vault is refused as corrupt. The type tests come first because the values are
        // read in the same condition.
        if (!version.is_number_integer() || version.get<std::int64_t>() != 1 || !id.is_string() || jsonString(id) != vaultId || !folders.is_array() ||
            !documents.is_array()) {
            throwVaultCorrupt();
        }
        for (const OrderedJson& entry : folders) {
            VaultFolderRecord folder = VaultFolderRecord::fromJson(entry);
            // A repeated id is refused before it reaches the map, so neither record silently wins.
            // Folders and documents are checked apart, and an id may occur once in each.
            if (manifest.folders.contains(folder.id)) {
                throwVaultCorrupt();
            }
            manifest.folders.put(std::move(folder));
        }
        for (const OrderedJson& entry : documents) {
            VaultDocumentRecord document = VaultDocumentRecord::fromJson(entry);
            if (manifest.documents.contains(document.id)) {
                throwVaultCorrupt();
            }
            manifest.documents.put(std::move(document));
        }
    } catch (const VaultCorruptException&) {
        throw;
    } catch (const std::exception&) {
        throwVaultCorrupt();
    }
    // Stays outside the try block: inside it, the last handler could turn a reference conflict
    // into corruption, and callers could no longer tell the two apart.
    validateReferences(manifest.folders, manifest.documents);
    return manifest;
}

void validateReferences(const VaultFolderMap& folders, const VaultDocumentMap& documents)
{
    const auto liveFolder = [&folders](const QString& id) {
        const VaultFolderRecord* folder = folders.find(id);
        // A deleted folder counts as missing, so nothing live may stand in it.
        return folder != nullptr && !folder->deleted ? folder : nullptr;
    };
    for (const VaultFolderRecord& folder : folders) {
        // The parent of a deleted folder is not looked at and may be gone.
        if (folder.deleted) {
            continue;
        }
        // Each live folder is followed up to the top level. The set starts with the folder itself,
        // so one that is its own parent fails at the first step, and A in B in A at the second.
        // Without the set a loop would never end.
        QSet<QString> seen{folder.id};
        std::optional<QString> parent = folder.parentId;
        while (parent) {
            const VaultFolderRecord* above = liveFolder(*parent);
            if (above == nullptr || seen.contains(above->id)) {
                throw VaultConflictException();
            }
            seen.insert(above->id);
            parent = above->parentId;
        }
    }
    for (const VaultDocumentRecord& document : documents) {
        // One lookup is enough, because the loop above has already followed the chain of each live
        // folder. A document without a folder stands at the top level, and a deleted one may name
        // a folder that is gone.
        if (!document.deleted && document.folderId && liveFolder(*document.folderId) == nullptr) {
            throw VaultConflictException();
        }
    }
}

} // namespace app::detail
