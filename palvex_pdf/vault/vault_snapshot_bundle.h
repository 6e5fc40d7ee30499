#pragma once

#include "palvex_pdf/vault/record_map.h"
#include "palvex_pdf/vault/vault_encrypted_sync_capture.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace app {

// One object read out of a bundle: its path and a view of its bytes inside the bundle, which must
// outlive the view.
struct VaultSealedObjectView {
    QString path;
    QByteArrayView bytes;
};

// Objects of a bundle by path, in the order the bundle holds them.
using VaultObjectViewMap = detail::RecordMap<VaultSealedObjectView, &VaultSealedObjectView::path>;

// A whole vault snapshot in one file: "PVVB1", a big-endian entry count, then per object a
// big-endian path length (2 bytes), data length (8 bytes), the path and the sealed bytes. The
// objects are sealed already: the bundle only packs them and bounds every size, so the folder that
// stores it never needs to be trusted with more than opaque bytes. Every failure is a
// FormatException with the text the synchronisation maps.
class VaultSnapshotBundle {
public:
    static constexpr qsizetype maximumBytes = 100663296;
    static constexpr qsizetype maximumObjects = 10000;
    static constexpr qsizetype maximumPathBytes = 512;

    // The bundle of the objects, sorted by path, written into one buffer allocated at its final
    // size once every size has been checked. The same objects always give the same bytes.
    [[nodiscard]] static QByteArray encode(const VaultObjectMap& objects);
    // The objects of a bundle in any order, each a view into `bundle`. Every length is checked
    // against what is left before anything is sliced.
    [[nodiscard]] static VaultObjectViewMap decode(QByteArrayView bundle);
};

} // namespace app
