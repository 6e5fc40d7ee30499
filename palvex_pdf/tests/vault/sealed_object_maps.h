#pragma once

#include "palvex_pdf/vault/vault_encrypted_sync_capture.h"

#include <QByteArray>

#include <initializer_list>

namespace app::testing {

// Bytes that pass for a sealed object: the sealed-object magic, then `size` - 4 bytes of `fill`.
inline QByteArray sealedObjectBytes(qsizetype size, char fill = '\0') { return QByteArrayLiteral("PVV1") + QByteArray(size - 4, fill); }

// A map of the objects in the order given.
inline VaultObjectMap objectMapOf(std::initializer_list<VaultSealedObject> objects)
{
    VaultObjectMap map;
    for (const VaultSealedObject& object : objects) {
        map.put(object);
    }
    return map;
}

} // namespace app::testing
