#include "palvex_pdf/vault/vault_snapshot_bundle.h"

#include "palvex_pdf/core/errors.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <vector>

namespace app {
namespace {

constexpr char bundleMagic[] = "PVVB1";
constexpr qsizetype bundleMagicSize = 5;
constexpr qsizetype bundleHeaderSize = bundleMagicSize + 4;
constexpr qsizetype bundleEntryHeaderSize = 2 + 8;

[[noreturn]] void bundleFormatError(const char* message) { throw FormatException(QString::fromUtf8(message)); }

bool isBundlePathCharacter(QChar character)
{
    const char16_t c = character.unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'.' || c == u'-';
}

// Segments of letters, digits, "_", "." and "-" only, none empty, "." or "..", ending in ".aead":
// a path that can only name a file below the vault folder on every device.
bool isBundlePath(QStringView path)
{
    if (!path.endsWith(u".aead")) {
        return false;
    }
    for (const QStringView segment : path.split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u".." || !std::all_of(segment.begin(), segment.end(), isBundlePathCharacter)) {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray VaultSnapshotBundle::encode(const VaultObjectMap& objects)
{
    if (objects.empty() || static_cast<qsizetype>(objects.size()) > maximumObjects) {
        bundleFormatError("Cantidad de objetos cifrados inválida.");
    }
    const std::vector<const VaultSealedObject*> sorted = vault_objects::inPathOrder(objects);

    qsizetype total = bundleHeaderSize;
    for (const VaultSealedObject* object : sorted) {
        if (!isBundlePath(object->path)) {
            bundleFormatError("Ruta de objeto cifrado inválida.");
        }
        // The path rule admits ASCII only: its UTF-8 length is its length.
        if (object->path.size() > maximumPathBytes || object->bytes.isEmpty()) {
            bundleFormatError("Objeto cifrado inválido.");
        }
        // Each addend is below the maximum, so the running total cannot overflow before the test.
        total += bundleEntryHeaderSize + object->path.size() + object->bytes.size();
        if (total > maximumBytes) {
            bundleFormatError("La Bóveda supera el límite de transferencia.");
        }
    }

    QByteArray out(total, Qt::Uninitialized);
    char* at = out.data();
    const auto put = [&at](const void* data, std::size_t size) {
        std::memcpy(at, data, size);
        at += size;
    };
    put(bundleMagic, bundleMagicSize);
    qToBigEndian(static_cast<quint32>(sorted.size()), at);
    at += 4;
    for (const VaultSealedObject* object : sorted) {
        qToBigEndian(static_cast<quint16>(object->path.size()), at);
        qToBigEndian(static_cast<quint64>(object->bytes.size()), at + 2);
        at += bundleEntryHeaderSize;
        for (const QChar c : object->path) {
            *at++ = static_cast<char>(c.unicode());
        }
        put(object->bytes.constData(), static_cast<std::size_t>(object->bytes.size()));
    }
    return out;
}

VaultObjectViewMap VaultSnapshotBundle::decode(QByteArrayView bundle)
{
    if (bundle.size() < bundleHeaderSize || bundle.size() > maximumBytes) {
        bundleFormatError("Paquete cifrado inválido.");
    }
    if (bundle.first(bundleMagicSize) != QByteArrayView(bundleMagic, bundleMagicSize)) {
        bundleFormatError("Versión de paquete cifrado desconocida.");
    }
    const quint32 count = qFromBigEndian<quint32>(bundle.data() + bundleMagicSize);
    if (count < 1 || count > maximumObjects) {
        bundleFormatError("Cantidad de objetos cifrados inválida.");
    }
    VaultObjectViewMap objects;
    qsizetype offset = bundleHeaderSize;
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype left = bundle.size() - offset;
        if (left < bundleEntryHeaderSize) {
            bundleFormatError("Paquete cifrado truncado.");
        }
        const qsizetype pathSize = qFromBigEndian<quint16>(bundle.data() + offset);
        const quint64 dataSize = qFromBigEndian<quint64>(bundle.data() + offset + 2);
        // What is left after the entry's header and its path; negative when the path itself does
        // not fit, so that no data length can pass.
        const qsizetype leftForData = left - bundleEntryHeaderSize - pathSize;
        if (pathSize < 1 || pathSize > maximumPathBytes || dataSize == 0 || leftForData < 0 ||
            dataSize > static_cast<quint64>(leftForData)) {
            bundleFormatError("Longitud de objeto cifrado inválida.");
        }
        offset += bundleEntryHeaderSize;
        const QByteArrayView pathBytes = bundle.sliced(offset, pathSize);
        // Only ASCII passes the path rule, so a path that is not strict UTF-8 fails it as well.
        const QString path = QString::fromLatin1(pathBytes);
        if (!std::all_of(pathBytes.begin(), pathBytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) || !isBundlePath(path)) {
            bundleFormatError("Ruta de objeto cifrado inválida.");
        }
        if (objects.contains(path)) {
            bundleFormatError("Objeto cifrado duplicado.");
        }
        offset += pathSize;
        objects.put(VaultSealedObjectView{path, bundle.sliced(offset, static_cast<qsizetype>(dataSize))});
        offset += static_cast<qsizetype>(dataSize);
    }
    if (offset != bundle.size()) {
        bundleFormatError("Datos extra en el paquete cifrado.");
    }
    return objects;
}

} // namespace app
