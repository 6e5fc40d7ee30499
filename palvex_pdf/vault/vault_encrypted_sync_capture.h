#pragma once

#include "palvex_pdf/vault/record_map.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <vector>

namespace app {

// One sealed object as it travels between devices: its path relative to the vault
// ("manifest.v1.aead", "documents/<id>.pdf.aead") and its bytes exactly as sealed. Nothing in it
// is plaintext, so it needs no wiping.
struct VaultSealedObject {
    QString path;
    QByteArray bytes;

    friend bool operator==(const VaultSealedObject&, const VaultSealedObject&) = default;
};

// Sealed objects by path, in the order they were put.
using VaultObjectMap = detail::RecordMap<VaultSealedObject, &VaultSealedObject::path>;

// What this device hands to synchronisation: the sealed manifest first, then the sealed file of
// every live document as it lies on disk, and the fingerprint of the records the manifest holds.
struct VaultEncryptedSyncCapture {
    VaultObjectMap objects;
    QString fingerprint; // 64 lower-case hex digits
};

// Whether a merge changed the vault or found nothing to change; callers need not look.
enum class VaultMergeResult { unchanged, merged };

namespace vault_objects {

inline const QString manifestPath = QStringLiteral("manifest.v1.aead");
inline QString documentPath(const QString& documentId) { return QStringLiteral("documents/") + documentId + QStringLiteral(".pdf.aead"); }

// The objects in code-unit order of their paths: the order the snapshot formats write, so that the
// same objects always give the same bytes.
inline std::vector<const VaultSealedObject*> inPathOrder(const VaultObjectMap& objects)
{
    std::vector<const VaultSealedObject*> sorted;
    sorted.reserve(objects.size());
    for (const VaultSealedObject& object : objects) {
        sorted.push_back(&object);
    }
    std::sort(sorted.begin(), sorted.end(), [](const VaultSealedObject* a, const VaultSealedObject* b) { return a->path < b->path; });
    return sorted;
}

} // namespace vault_objects

} // namespace app
