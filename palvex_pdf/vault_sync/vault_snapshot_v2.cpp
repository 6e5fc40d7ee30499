/*
 * Turns a map of sealed vault objects into a JSON descriptor plus hash-named parts, and turns
 * descriptor and parts back into the objects. `create` checks the objects, cuts them and encodes
 * the list; `decode` holds received bytes to the path, size and count limits before it hands out a
 * snapshot. Both leave the entries in `objects_`, from which the two rebuild methods fetch parts
 * one at a time through the caller's function. A failed check throws, so a partly filled
 * descriptor or object is never returned.
 */
#include "palvex_pdf/vault_sync/vault_snapshot_v2.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

#include <QSet>

#include <algorithm>
#include <cstring>

namespace app {
namespace {

const QByteArray sealedMagic = QByteArrayLiteral("PVV1");
// Applied in both directions, so `create` cannot list an object that `decode` would refuse as too
// short.
constexpr std::int64_t smallestSealedObject = 32;

[[noreturn]] void descriptorFormatError(const char* message) { throw FormatException(QString::fromUtf8(message)); }

// The manifest, or a sealed document named by its 32-digit id: exactly the files the vault keeps.
bool isDescriptorPath(const QString& path)
{
    static const QString prefix = QStringLiteral("documents/");
    static const QString suffix = QStringLiteral(".pdf.aead");
    if (path == vault_objects::manifestPath) {
        return true;
    }
    // The length is compared first (10 + 32 + 9 = 51 characters), so the slice stays in range and
    // the prefix and suffix cannot overlap.
    return path.size() == prefix.size() + 32 + suffix.size() && path.startsWith(prefix) && path.endsWith(suffix) &&
           account_vault_identity::isVaultId(QStringView(path).sliced(prefix.size(), 32));
}

bool isPartHash(const OrderedJson& value)
{
    return value.is_string() && library_names::isLowerHex(jsonString(value), 64);
}

// An integer (never a real) from `lowest` to `highest`; JSON compares its signed and unsigned
// numbers by value, so no wrap-around can slip through.
bool isIntegerIn(const OrderedJson& value, std::int64_t lowest, std::int64_t highest)
{
    return value.is_number_integer() && value >= lowest && value <= highest;
}

// Equal counts with every listed key present leave no room for an extra key, provided the listed
// keys are distinct. The order of the keys is not checked.
bool hasExactly(const OrderedJson& value, std::initializer_list<const char*> keys)
{
    return value.is_object() && value.size() == keys.size() &&
           std::all_of(keys.begin(), keys.end(), [&value](const char* key) { return value.contains(key); });
}

VaultSnapshotV2Part decodedPart(const OrderedJson& entry)
{
    // `hasExactly` must come first, because the lookups after it need the keys to exist. A size of
    // 0 is refused, so no part is empty.
    if (!hasExactly(entry, {"hash", "size"}) || !isPartHash(entry["hash"]) || !isIntegerIn(entry["size"], 1, VaultSnapshotV2::partBytes)) {
        descriptorFormatError("Fragmento cifrado inválido.");
    }
    return {jsonString(entry["hash"]), entry["size"].get<std::int64_t>()};
}

VaultSnapshotV2Object decodedObject(const OrderedJson& entry)
{
    if (!hasExactly(entry, {"path", "size", "parts"}) || !entry["path"].is_string() || !entry["size"].is_number_integer() ||
        !entry["parts"].is_array()) {
        descriptorFormatError("Descriptor cifrado inválido.");
    }
    VaultSnapshotV2Object object{jsonString(entry["path"]), 0, {}};
    if (!isDescriptorPath(object.path)) {
        descriptorFormatError("Ruta de objeto cifrado inválida.");
    }
    const OrderedJson& parts = entry["parts"];
    // Seven parts are enough for the largest object: 256 MiB cut every 40 MiB gives six full parts
    // (240 MiB) and one of 16 MiB.
    if (!isIntegerIn(entry["size"], smallestSealedObject, VaultSnapshotV2::maximumTotalBytes) || parts.empty() ||
        parts.size() > VaultSnapshotV2::maximumParts) {
        descriptorFormatError("Longitud de objeto cifrado inválida.");
    }
    object.size = entry["size"].get<std::int64_t>();
    // The sum cannot overflow, since at most 7 parts of at most 40 MiB reach 280 MiB.
    std::int64_t sum = 0;
    for (const OrderedJson& part : parts) {
        object.parts.push_back(decodedPart(part));
        sum += object.parts.back().size;
    }
    // A rebuild allocates by the object's size but fills by its parts, so the two must agree: 100
    // MiB passes as 40 + 40 + 20 and fails if one part is left out.
    if (sum != object.size) {
        descriptorFormatError("Longitud de objeto cifrado inválida.");
    }
    return object;
}

// Steps 2 and 3 of a rebuild, on a copy of the entry: nothing of the descriptor is touched once
// the first part is awaited. Every argument of a call inside co_await is a moved local: GCC 12
// destroys temporaries written inside a co_await expression twice.
QCoro::Task<QByteArray> rebuiltObject(VaultSnapshotV2Object object, VaultSnapshotV2::PartFetch fetch)
{
    // Left uninitialised because the parts overwrite it from front to back; the offset check after
    // the loop keeps an unfilled tail from being returned.
    QByteArray out(static_cast<qsizetype>(object.size), Qt::Uninitialized);
    qsizetype offset = 0;
    for (const VaultSnapshotV2Part& part : object.parts) {
        // The fetch consumes its argument, while the size and hash are still needed afterwards to
        // check what came back.
        VaultSnapshotV2Part wanted = part;
        const QByteArray bytes = co_await fetch(std::move(wanted));
        if (bytes.size() != part.size || Sha256::hexOf(bytes) != part.hash) {
            descriptorFormatError("Fragmento cifrado dañado.");
        }
        // Must precede the copy, which has no bounds check of its own.
        if (bytes.size() > out.size() - offset) {
            descriptorFormatError("Objeto cifrado dañado.");
        }
        std::memcpy(out.data() + offset, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        offset += bytes.size();
    }
    // The magic is looked for on the joined object, since only its first part begins with it.
    if (offset != out.size() || !out.startsWith(sealedMagic)) {
        descriptorFormatError("Objeto cifrado dañado.");
    }
    co_return out;
}

} // namespace

OrderedJson VaultSnapshotV2Part::toJson() const
{
    // Keys are written in the order they are assigned, so swapping these lines would change the
    // descriptor's bytes, and with them its hash, for the same objects.
    OrderedJson json = OrderedJson::object();
    json["hash"] = hash.toStdString();
    json["size"] = size;
    return json;
}

OrderedJson VaultSnapshotV2Object::toJson() const
{
    OrderedJson json = OrderedJson::object();
    json["path"] = path.toStdString();
    json["size"] = size;
    json["parts"] = OrderedJson::array();
    for (const VaultSnapshotV2Part& part : parts) {
        json["parts"].push_back(part.toJson());
    }
    return json;
}

VaultSnapshotV2 VaultSnapshotV2::create(const VaultObjectMap& objects)
{
    if (objects.empty() || objects.size() > maximumObjects || !objects.contains(vault_objects::manifestPath)) {
        descriptorFormatError("Objetos cifrados inválidos.");
    }
    // Path order makes the list independent of how the map was filled, which equal descriptors for
    // equal objects depend on.
    const std::vector<const VaultSealedObject*> sorted = vault_objects::inPathOrder(objects);

    VaultSnapshotV2 snapshot;
    std::int64_t total = 0;
    OrderedJson list = OrderedJson::array();
    for (const VaultSealedObject* sealed : sorted) {
        if (!isDescriptorPath(sealed->path)) {
            descriptorFormatError("Ruta de objeto cifrado inválida.");
        }
        const QByteArray& bytes = sealed->bytes;
        if (bytes.size() < smallestSealedObject || !bytes.startsWith(sealedMagic)) {
            descriptorFormatError("Objeto de la Bóveda sin cifrar.");
        }
        total += bytes.size();
        // Tested before the object is cut, so no hashing is spent on the one that crosses the
        // limit.
        if (total > maximumTotalBytes) {
            descriptorFormatError("Bóveda demasiado grande para este dispositivo.");
        }
        VaultSnapshotV2Object object{sealed->path, bytes.size(), {}};
        // A 100 MiB object is cut at 0, 40 and 80 MiB into pieces of 40, 40 and 20 MiB; one of
        // exactly 80 MiB gives two pieces and no empty third.
        for (qsizetype at = 0; at < bytes.size(); at += partBytes) {
            const QByteArrayView piece = QByteArrayView(bytes).sliced(at, std::min<qsizetype>(partBytes, bytes.size() - at));
            QString hash = Sha256::hexOf(piece);
            // A repeated piece keeps its first view, yet is still listed in the object below, so
            // the rebuild puts it in at each place.
            if (!snapshot.parts_.contains(hash)) {
                snapshot.parts_.put({hash, piece});
            }
            object.parts.push_back({std::move(hash), piece.size()});
        }
        list.push_back(object.toJson());
        snapshot.objects_.push_back(std::move(object));
    }
    OrderedJson descriptor = OrderedJson::object();
    descriptor["format"] = "PVVS2";
    descriptor["objects"] = std::move(list);
    snapshot.bytes_ = toJsonText(descriptor);
    // The same limit as in `decode`, so a descriptor made here is not refused for its length when
    // read back.
    if (snapshot.bytes_.size() > maximumDescriptorBytes) {
        descriptorFormatError("Demasiados objetos cifrados.");
    }
    return snapshot;
}

VaultSnapshotV2 VaultSnapshotV2::decode(QByteArray bytes)
{
    if (bytes.isEmpty() || bytes.size() > maximumDescriptorBytes) {
        descriptorFormatError("Descriptor cifrado inválido.");
    }
    // Four levels are all a descriptor has; anything deeper is refused by the parser.
    const OrderedJson json = parseStrictJson(bytes, 8);
    if (!hasExactly(json, {"format", "objects"}) || json["format"] != "PVVS2" || !json["objects"].is_array()) {
        descriptorFormatError("Descriptor cifrado inválido.");
    }
    const OrderedJson& entries = json["objects"];
    if (entries.empty() || entries.size() > maximumObjects) {
        descriptorFormatError("Cantidad de objetos cifrados inválida.");
    }
    VaultSnapshotV2 snapshot;
    QSet<QString> paths;
    std::int64_t total = 0;
    for (const OrderedJson& entry : entries) {
        VaultSnapshotV2Object object = decodedObject(entry);
        // A rebuild is keyed by path, so two entries with one path could not both be kept.
        if (paths.contains(object.path)) {
            descriptorFormatError("Objeto cifrado duplicado.");
        }
        paths.insert(object.path);
        total += object.size;
        if (total > maximumTotalBytes) {
            descriptorFormatError("Bóveda demasiado grande para este dispositivo.");
        }
        snapshot.objects_.push_back(std::move(object));
    }
    if (!paths.contains(vault_objects::manifestPath)) {
        descriptorFormatError("Falta el manifiesto cifrado.");
    }
    // The received bytes are kept as they came rather than encoded again, so their hash stays the
    // name they arrived under, even if their keys were ordered differently.
    snapshot.bytes_ = std::move(bytes);
    return snapshot;
}

QCoro::Task<QByteArray> VaultSnapshotV2::reconstructObject(VaultSnapshotV2Object object, PartFetch fetch) const
{
    // Path, size and all parts must match an entry, so the rebuild works only from values that
    // were already checked.
    if (std::find(objects_.begin(), objects_.end(), object) == objects_.end()) {
        descriptorFormatError("Objeto cifrado desconocido.");
    }
    co_return co_await rebuiltObject(std::move(object), std::move(fetch));
}

QCoro::Task<VaultObjectMap> VaultSnapshotV2::reconstruct(PartFetch fetch) const
{
    // Copied before the first wait, so the rebuild does not depend on this descriptor staying alive.
    std::vector<VaultSnapshotV2Object> entries = objects_;
    VaultObjectMap out;
    for (VaultSnapshotV2Object& entry : entries) {
        // Taken before the entry is moved into the rebuild, which leaves its path unspecified.
        QString path = entry.path;
        VaultSnapshotV2::PartFetch partFetch = fetch;
        QByteArray bytes = co_await rebuiltObject(std::move(entry), std::move(partFetch));
        out.put({std::move(path), std::move(bytes)});
    }
    co_return out;
}

} // namespace app
