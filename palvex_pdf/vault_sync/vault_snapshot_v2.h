#pragma once

#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/vault/record_map.h"
#include "palvex_pdf/vault/vault_encrypted_sync_capture.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace app {

// One content-addressed piece of a sealed object: the lower-case SHA-256 hex of its bytes and
// their count.
struct VaultSnapshotV2Part {
    QString hash;
    std::int64_t size = 0;

    [[nodiscard]] OrderedJson toJson() const;
    friend bool operator==(const VaultSnapshotV2Part&, const VaultSnapshotV2Part&) = default;
};

// One sealed object of a descriptor: its vault path, its length and its parts in byte order.
struct VaultSnapshotV2Object {
    QString path;
    std::int64_t size = 0;
    std::vector<VaultSnapshotV2Part> parts;

    [[nodiscard]] OrderedJson toJson() const;
    friend bool operator==(const VaultSnapshotV2Object&, const VaultSnapshotV2Object&) = default;
};

// The bytes of one distinct part, a view into the object it was cut from.
struct VaultSnapshotV2PartBytes {
    QString hash;
    QByteArrayView bytes;
};

// A vault snapshot as a small JSON descriptor ("PVVS2") that lists each sealed object and the
// parts it is cut into; the parts travel and are stored on their own, named by their hash, so an
// unchanged document keeps its parts from one snapshot to the next. The descriptor is compact
// JSON with its keys in a fixed order, so devices that hold the same objects write the same bytes
// and give the descriptor (named by the hash of its bytes) the same name. Only sealed objects
// ("PVV1") are accepted: nothing unsealed leaves the device. Every failure is a FormatException
// with the text the synchronisation maps.
class VaultSnapshotV2 {
public:
    static constexpr std::int64_t partBytes = 41943040;
    static constexpr std::int64_t maximumTotalBytes = 268435456;
    static constexpr qsizetype maximumDescriptorBytes = 4194304;
    static constexpr std::size_t maximumObjects = 10000;
    static constexpr std::size_t maximumParts = 7;

    // Hands out the bytes of a part; the caller's (a cached, verified download).
    using PartFetch = std::function<QCoro::Task<QByteArray>(VaultSnapshotV2Part)>;

    // The descriptor of the objects, which must hold the manifest. Each distinct part is hashed
    // once and kept once in `parts`, as a view into `objects`, which must outlive the result.
    [[nodiscard]] static VaultSnapshotV2 create(const VaultObjectMap& objects);
    // A descriptor read back: keys, kinds (integers, never reals) and sizes exactly as written.
    // `parts` is empty.
    [[nodiscard]] static VaultSnapshotV2 decode(QByteArray bytes);

    // One object of this descriptor rebuilt from its parts, each checked against its size and
    // hash before it is copied in.
    [[nodiscard]] QCoro::Task<QByteArray> reconstructObject(VaultSnapshotV2Object object, PartFetch fetch) const;
    // Every object, in descriptor order.
    [[nodiscard]] QCoro::Task<VaultObjectMap> reconstruct(PartFetch fetch) const;

    [[nodiscard]] const std::vector<VaultSnapshotV2Object>& objects() const { return objects_; }
    // The encoded descriptor.
    [[nodiscard]] const QByteArray& bytes() const { return bytes_; }
    // Part bytes by hash, in the order the descriptor first meets them.
    [[nodiscard]] const detail::RecordMap<VaultSnapshotV2PartBytes, &VaultSnapshotV2PartBytes::hash>& parts() const { return parts_; }

private:
    VaultSnapshotV2() = default;

    std::vector<VaultSnapshotV2Object> objects_;
    QByteArray bytes_;
    detail::RecordMap<VaultSnapshotV2PartBytes, &VaultSnapshotV2PartBytes::hash> parts_;
};

} // namespace app
