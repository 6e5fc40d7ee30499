// libFuzzer target for the two vault snapshot formats: the input is read as a single-file bundle
// and as a part descriptor, as the synchronisations read what a server gives them. A bad input may
// end either only with a format error; a bundle read is a set of views inside the input that
// writes back and reads again to the same objects, and a descriptor read has parts that add up to
// each object.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault/vault_snapshot_bundle.h"
#include "palvex_pdf/vault_sync/vault_snapshot_v2.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void readAsBundle(QByteArrayView input)
{
    app::VaultObjectViewMap views;
    try {
        views = app::VaultSnapshotBundle::decode(input);
    } catch (const app::FormatException&) {
        return;
    }
    app::VaultObjectMap objects;
    for (const app::VaultSealedObjectView& view : views) {
        if (view.bytes.data() < input.data() || view.bytes.data() + view.bytes.size() > input.data() + input.size()) {
            std::abort();
        }
        objects.put({view.path, view.bytes.toByteArray()});
    }
    const QByteArray written = app::VaultSnapshotBundle::encode(objects);
    if (written.size() != input.size() || app::VaultSnapshotBundle::decode(written).size() != objects.size()) {
        std::abort();
    }
}

void readAsDescriptor(QByteArrayView input)
{
    try {
        const app::VaultSnapshotV2 descriptor = app::VaultSnapshotV2::decode(input.toByteArray());
        for (const app::VaultSnapshotV2Object& object : descriptor.objects()) {
            std::int64_t sum = 0;
            for (const app::VaultSnapshotV2Part& part : object.parts) {
                sum += part.size;
            }
            if (sum != object.size) {
                std::abort();
            }
        }
    } catch (const app::FormatException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    readAsBundle(input);
    readAsDescriptor(input);
    return 0;
}
