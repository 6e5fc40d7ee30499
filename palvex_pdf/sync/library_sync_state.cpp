/*
 * Keeps the pending local changes of one owner and carries them to and from JSON text. apply files
 * each change into one of six ordered sets, going by whether a cloud revision of the id is known.
 * encode and decode walk the same two parallel tables, so a set is written and read under one key.
 * loadBest runs decode over the three files a save can leave behind and keeps the state with the
 * highest generation. Decoding is all or nothing: one bad value rejects the whole candidate.
 */
#include "palvex_pdf/sync/library_sync_state.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/core/strict_json.h"


namespace app {
namespace {

// Paired by index with setMembers below: entry 2 here is "deletedDocuments" and entry 2 there is
// the deletedDocuments member. Both tables must change together, and the order here is the order
// of the keys in the file.
constexpr const char* setKeys[] = {"newDocuments", "changedDocuments", "deletedDocuments", "newFolders", "changedFolders", "deletedFolders"};

OrderedIdSet LibrarySyncState::*const setMembers[] = {
    &LibrarySyncState::newDocuments, &LibrarySyncState::changedDocuments, &LibrarySyncState::deletedDocuments,
    &LibrarySyncState::newFolders,   &LibrarySyncState::changedFolders,   &LibrarySyncState::deletedFolders,
};

// False for a missing value, a non-object, or a revision that is not an integer of at least 1.
// Entries read before the fault stay in `into`, so a caller has to drop the map on false, as
// decode does with its whole state.
bool readRevisions(const OrderedJson* value, std::map<QString, std::int64_t>& into)
{
    if (value == nullptr || !value->is_object()) {
        return false;
    }
    for (const auto& [key, revision] : value->items()) {
        const std::optional<std::int64_t> n = jsonInteger(revision);
        if (!n || *n < 1) {
            return false;
        }
        into[QString::fromStdString(key)] = *n;
    }
    return true;
}

// Goes through add, so an id listed twice is kept once, at its first place. As with the revisions,
// a false result can leave the set partly filled.
bool readSet(const OrderedJson* value, OrderedIdSet& into)
{
    if (value == nullptr || !value->is_array()) {
        return false;
    }
    for (const OrderedJson& id : *value) {
        if (!id.is_string()) {
            return false;
        }
        into.add(jsonString(id));
    }
    return true;
}

OrderedJson revisionsJson(const std::map<QString, std::int64_t>& revisions)
{
    OrderedJson object = OrderedJson::object();
    // The ids are unique already: appended as they are, since the ordered object's own insert
    // looks for the key first, which made every write quadratic in the known revisions.
    OrderedJson::object_t& members = object.get_ref<OrderedJson::object_t&>();
    // Room for all the members at once, so the vector behind the ordered object does not move them
    // while it grows.
    members.reserve(revisions.size());
    for (const auto& [id, revision] : revisions) {
        members.emplace_back(id.toStdString(), revision);
    }
    return object;
}

OrderedJson setJson(const OrderedIdSet& set)
{
    OrderedJson array = OrderedJson::array();
    for (const QString& id : set.ids()) {
        array.push_back(id.toStdString());
    }
    return array;
}

} // namespace

// members_ answers the lookup and order_ holds the sequence; the two must always hold the same
// ids, so both change here or neither does.
void OrderedIdSet::add(const QString& id)
{
    if (!members_.contains(id)) {
        members_.insert(id);
        order_.append(id);
    }
}

void OrderedIdSet::remove(const QString& id)
{
    if (members_.remove(id)) {
        // A linear search through the list, reached only when the hash set did hold the id.
        order_.removeOne(id);
    }
}

qsizetype LibrarySyncState::pendingCount() const
{
    qsizetype count = 0;
    for (const auto member : setMembers) {
        count += (this->*member).size();
    }
    return count;
}

// Example: a document with a known revision is removed and lands in deletedDocuments; saved again,
// it leaves that set and enters changedDocuments. A document without a revision that is saved and
// then removed leaves newDocuments and enters no other set, so nothing about it goes to the cloud.
void LibrarySyncState::apply(LibraryChangeKind kind, const QString& id)
{
    const bool documentKnown = documentRevisions.contains(id);
    const bool folderKnown = folderRevisions.contains(id);
    switch (kind) {
    case LibraryChangeKind::documentSaved:
        if (documentKnown) {
            deletedDocuments.remove(id);
            changedDocuments.add(id);
        } else {
            newDocuments.add(id);
        }
        break;
    case LibraryChangeKind::documentChanged:
        // A document still only waiting to be inserted goes up with its latest metadata anyway.
        if (documentKnown) {
            changedDocuments.add(id);
        }
        break;
    case LibraryChangeKind::documentRemoved:
        newDocuments.remove(id);
        changedDocuments.remove(id);
        if (documentKnown) {
            deletedDocuments.add(id);
        }
        break;
    case LibraryChangeKind::folderCreated:
        // Folders follow the same rules as documents, with folderRevisions deciding what is known.
        if (folderKnown) {
            deletedFolders.remove(id);
            changedFolders.add(id);
        } else {
            newFolders.add(id);
        }
        break;
    case LibraryChangeKind::folderChanged:
        if (folderKnown) {
            changedFolders.add(id);
        }
        break;
    case LibraryChangeKind::folderRemoved:
        newFolders.remove(id);
        changedFolders.remove(id);
        if (folderKnown) {
            deletedFolders.add(id);
        }
        break;
    }
}

QByteArray LibrarySyncState::encode(const QString& ownerId) const
{
    OrderedJson json = OrderedJson::object();
    json["version"] = 1;
    json["ownerId"] = ownerId.toStdString();
    json["generation"] = generation;
    // An absent hash is written as null, which decode reads the same way as a missing key.
    json["replayedPendingHash"] = replayedPendingHash ? OrderedJson(replayedPendingHash->toStdString()) : OrderedJson(nullptr);
    json["documentRevisions"] = revisionsJson(documentRevisions);
    json["folderRevisions"] = revisionsJson(folderRevisions);
    for (std::size_t i = 0; i < std::size(setKeys); ++i) {
        json[setKeys[i]] = setJson(this->*setMembers[i]);
    }
    return toJsonText(json);
}

std::optional<LibrarySyncState> LibrarySyncState::decode(QByteArrayView bytes, const QString& ownerId)
{
    OrderedJson json;
    try {
        json = parseStrictJson(bytes);
    } catch (const FormatException&) {
        return std::nullopt;
    }
    const OrderedJson* version = jsonMember(json, "version");
    const OrderedJson* owner = jsonMember(json, "ownerId");
    // The owner is compared as well as the version, so a valid file of another account is turned
    // down like a damaged one.
    if (version == nullptr || jsonInteger(*version) != 1 || owner == nullptr || !owner->is_string() || jsonString(*owner) != ownerId) {
        return std::nullopt;
    }
    LibrarySyncState state;
    // The generation may be missing and then stays 0; when present it must be an integer of at
    // least 0.
    if (const OrderedJson* generation = jsonMember(json, "generation")) {
        const std::optional<std::int64_t> n = jsonInteger(*generation);
        if (!n || *n < 0) {
            return std::nullopt;
        }
        state.generation = *n;
    }
    if (const OrderedJson* hash = jsonMember(json, "replayedPendingHash"); hash != nullptr && !hash->is_null()) {
        if (!hash->is_string()) {
            return std::nullopt;
        }
        state.replayedPendingHash = jsonString(*hash);
    }
    // The revision maps and the six sets are required, unlike the generation and the hash: a
    // missing key makes the state invalid.
    if (!readRevisions(jsonMember(json, "documentRevisions"), state.documentRevisions) ||
        !readRevisions(jsonMember(json, "folderRevisions"), state.folderRevisions)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < std::size(setKeys); ++i) {
        if (!readSet(jsonMember(json, setKeys[i]), state.*setMembers[i])) {
            return std::nullopt;
        }
    }
    return state;
}

std::optional<LibrarySyncState> LibrarySyncState::loadBest(const QString& path, const QString& ownerId)
{
    std::optional<LibrarySyncState> best;
    bool anyExists = false;
    for (const QString& candidate : {DurableFile::nextPath(path), path, DurableFile::backupPath(path)}) {
        std::optional<QByteArray> bytes;
        try {
            bytes = posix::readWholeIfPresent(candidate, maximumFileBytes);
        } catch (const FileSystemException&) {
            // There but unreadable: an invalid candidate.
            anyExists = true;
            continue;
        }
        // An absent file does not count towards anyExists, so three absent files give an empty
        // result and not an exception.
        if (!bytes) {
            continue;
        }
        anyExists = true;
        std::optional<LibrarySyncState> state = decode(*bytes, ownerId);
        // Strictly greater, so a tie keeps the earlier candidate: with generations 7, 7 and 6 the
        // ".next" file wins.
        if (state && (!best || state->generation > best->generation)) {
            best = std::move(state);
        }
    }
    if (anyExists && !best) {
        throw FormatException(QStringLiteral("Estado de sincronización no válido"));
    }
    return best;
}

// Hashing gives a fixed length of 64 hex digits plus ".json" and keeps characters of the owner id
// out of the file name.
QString LibrarySyncState::fileName(const QString& ownerId) { return Sha256::hexOf(ownerId.toUtf8()) + QStringLiteral(".json"); }

} // namespace app
