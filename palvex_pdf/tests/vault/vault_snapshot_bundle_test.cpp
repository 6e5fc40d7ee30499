// Guards the single-file vault snapshot: its exact bytes (sorted, big-endian, named by their
// hash), views into the caller's buffer on reading, and the refusal of every count, length, path,
// duplicate and trailing byte that would let a hostile file slice past its end or name a file
// outside the vault.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault/vault_snapshot_bundle.h"
#include "support/format_failure.h"
#include "vault/sealed_object_maps.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::formatFailureOf;
using testing::objectMapOf;
using testing::sealedObjectBytes;

// Bundle bytes written by hand: the count as given, then each entry's stated lengths, path and
// data, so that lengths may lie.
struct RawEntry {
    // The sizes are independent of the arrays: {500, 1, "a.aead", "x"} claims a path of 500 bytes
    // where only 6 follow.
    quint16 pathSize;
    quint64 dataSize;
    QByteArray path;
    QByteArray data;
};
// Builds the layout without the encoder, so a test can compare the two: 5 bytes of magic, a 4-byte
// count, then for each entry a 2-byte path length, an 8-byte data length, the path and the data.
// All numbers are big-endian. The count is not checked against the entries, so a test can announce
// two and supply one.
QByteArray rawBundle(quint32 count, const std::vector<RawEntry>& entries, const QByteArray& magic = "PVVB1")
{
    QByteArray out = magic;
    // One buffer serves all three widths. qToBigEndian fills as many bytes as its argument's type
    // has, so each append must take exactly that many: 4 for quint32, 2 for quint16, 8 for
    // quint64.
    char number[8];
    qToBigEndian(count, number);
    out.append(number, 4);
    for (const RawEntry& entry : entries) {
        qToBigEndian(entry.pathSize, number);
        out.append(number, 2);
        qToBigEndian(entry.dataSize, number);
        out.append(number, 8);
        out += entry.path + entry.data;
    }
    return out;
}
// An honest entry, whose lengths match its contents. The path length is cut to 16 bits, so paths
// must stay below 65,536 bytes; the longest used here has 513.
RawEntry entryOf(const QByteArray& path, const QByteArray& data)
{
    return {static_cast<quint16>(path.size()), static_cast<quint64>(data.size()), path, data};
}

TEST(VaultSnapshotBundle, WritesTheKnownBytesSortedAndReadsViewsIntoTheBuffer)
{
    const VaultObjectMap manifestOnly = objectMapOf({{QStringLiteral("manifest.v1.aead"), sealedObjectBytes(32)}});
    const QByteArray golden = VaultSnapshotBundle::encode(manifestOnly);
    // 9 bytes of file header, 10 of entry header, 16 for the path "manifest.v1.aead" and 32 of
    // data make 67.
    EXPECT_EQ(golden.size(), 67);
    // The hash pins the whole format: any change to magic, field width, byte order or layout fails
    // here, even if encode and decode still agree with each other.
    EXPECT_EQ(Sha256::hexOf(golden), QStringLiteral("58fca096969c84cace2e75196dca1d746099842d36ce2d2bf94cdf8c73d043b8"));
    EXPECT_EQ(VaultSnapshotBundle::encode(manifestOnly), golden);

    // Put in any order, written in code-unit order; read back as views of the bundle's own bytes.
    const QString document = QStringLiteral("documents/0123456789abcdef0123456789abcdef.pdf.aead");
    const VaultObjectMap objects = objectMapOf({{QStringLiteral("manifest.v1.aead"), sealedObjectBytes(40, 'm')},
                                              {document, sealedObjectBytes(1000, 'd')},
                                              {QStringLiteral("a_b-c.aead"), QByteArray(1, 'x')}});
    const QByteArray bundle = VaultSnapshotBundle::encode(objects);
    // The map was filled as manifest, document, a_b-c; the expected bundle has them as a, d, m.
    EXPECT_EQ(bundle, rawBundle(3, {entryOf("a_b-c.aead", "x"), entryOf(document.toLatin1(), sealedObjectBytes(1000, 'd')),
                                    entryOf("manifest.v1.aead", sealedObjectBytes(40, 'm'))}));
    const VaultObjectViewMap read = VaultSnapshotBundle::decode(bundle);
    ASSERT_EQ(read.size(), 3U);
    for (const VaultSealedObject& object : objects) {
        const VaultSealedObjectView* view = read.find(object.path);
        ASSERT_NE(view, nullptr) << object.path.toStdString();
        EXPECT_EQ(view->bytes, object.bytes);
        // A view must lie inside the bundle's buffer: after its first byte, because a header comes
        // first, and ending no later than the buffer does. As nothing is copied, the bundle has to
        // outlive the map, which is why it is a named variable and not a temporary.
        EXPECT_TRUE(view->bytes.data() > bundle.constData() && view->bytes.data() + view->bytes.size() <= bundle.constData() + bundle.size());
    }

    // Another writer's order is read as well.
    const QByteArray reversed = rawBundle(2, {entryOf("z.aead", "2"), entryOf("a.aead", "1")});
    const VaultObjectViewMap unsorted = VaultSnapshotBundle::decode(reversed);
    EXPECT_EQ(unsorted.find(QStringLiteral("z.aead"))->bytes, QByteArrayView("2"));
    // Decoding keeps the order of the file, z before a, and lookup by path works without sorting.
    EXPECT_EQ(unsorted.begin()->path, QStringLiteral("z.aead"));
}

TEST(VaultSnapshotBundle, RefusesMapsItCannotWriteWithTheirMessage)
{
    const QString longest = QString(507, QLatin1Char('p')) + QStringLiteral(".aead"); // 512 bytes
    VaultObjectMap tooMany;
    // The loop includes the maximum itself, so it puts one object more than allowed.
    for (int i = 0; i <= VaultSnapshotBundle::maximumObjects; ++i) {
        tooMany.put({QStringLiteral("o%1.aead").arg(i), QByteArray(1, 'x')});
    }
    // Shared, so the oversized total costs one buffer of half the bound.
    const QByteArray half(VaultSnapshotBundle::maximumBytes / 2, 'h');
    // Each map breaks a single rule, so its message shows which check refused it. The 513-byte
    // path, for instance, has only allowed characters and the right suffix, leaving its length as
    // the fault, while the 512-byte one shows that the limit is inclusive. In the last case the
    // two halves alone do not exceed the bound; the 9-byte header and 2 x (10 + 6) bytes of entry
    // headers and paths take the bundle past it.
    const struct {
        const char* what;
        VaultObjectMap objects;
        const char* message;
    } cases[] = {
        {"empty map", {}, "Cantidad de objetos cifrados inválida."},
        {"10,001 objects", tooMany, "Cantidad de objetos cifrados inválida."},
        {"path of 512 bytes", objectMapOf({{longest, "x"}}), "(no failure)"},
        {"path of 513 bytes", objectMapOf({{QLatin1Char('p') + longest, "x"}}), "Objeto cifrado inválido."},
        {"empty object", objectMapOf({{QStringLiteral("manifest.v1.aead"), {}}}), "Objeto cifrado inválido."},
        {"'..' segment", objectMapOf({{QStringLiteral("documents/../x.aead"), "x"}}), "Ruta de objeto cifrado inválida."},
        {"'.' segment", objectMapOf({{QStringLiteral("./x.aead"), "x"}}), "Ruta de objeto cifrado inválida."},
        {"empty segment", objectMapOf({{QStringLiteral("documents//x.aead"), "x"}}), "Ruta de objeto cifrado inválida."},
        {"leading slash", objectMapOf({{QStringLiteral("/x.aead"), "x"}}), "Ruta de objeto cifrado inválida."},
        {"space", objectMapOf({{QStringLiteral("a b.aead"), "x"}}), "Ruta de objeto cifrado inválida."},
        {"non-ASCII letter", objectMapOf({{QStringLiteral("añ.aead"), "x"}}), "Ruta de objeto cifrado inválida."},
        {"no .aead suffix", objectMapOf({{QStringLiteral("manifest.v1"), "x"}}), "Ruta de objeto cifrado inválida."},
        {"past the transfer bound", objectMapOf({{QStringLiteral("a.aead"), half}, {QStringLiteral("b.aead"), half}}),
         "La Bóveda supera el límite de transferencia."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatFailureOf([&] { (void)VaultSnapshotBundle::encode(c.objects); }), QString::fromUtf8(c.message)) << c.what;
    }
}

TEST(VaultSnapshotBundle, RefusesDamagedBundlesBeforeSlicingPastTheirEnd)
{
    // A valid bundle of 9 + 10 + 6 + 4 = 29 bytes, from which the cases for a missing and an extra
    // byte are made.
    const QByteArray one = rawBundle(1, {entryOf("a.aead", "data")});
    // A truncated bundle is one where the next 10-byte entry header does not fit, as with the 9
    // zero bytes; a length is invalid when it is zero, over the limit or larger than what is left.
    // The 500-byte path is under the 512 limit, so only the remaining bytes can refuse it. With
    // 2^64 - 1 bytes of data starting at offset 25, adding length to offset would wrap round to 24
    // and look as if it fitted, so the length has to be compared with the bytes left.
    const struct {
        const char* what;
        QByteArray bundle;
        const char* message;
    } cases[] = {
        {"shorter than its header", QByteArrayLiteral("PVVB1\0\0\0"), "Paquete cifrado inválido."},
        {"other magic", rawBundle(1, {entryOf("a.aead", "x")}, "PVVB2"), "Versión de paquete cifrado desconocida."},
        {"no entries", rawBundle(0, {}), "Cantidad de objetos cifrados inválida."},
        {"10,001 entries", rawBundle(10001, {entryOf("a.aead", "x")}), "Cantidad de objetos cifrados inválida."},
        {"second entry missing", rawBundle(2, {entryOf("a.aead", "x")}), "Paquete cifrado truncado."},
        {"entry header cut", rawBundle(2, {entryOf("a.aead", "data")}) + QByteArray(9, '\0'), "Paquete cifrado truncado."},
        {"one byte short", one.chopped(1), "Longitud de objeto cifrado inválida."},
        {"one trailing byte", one + 'x', "Datos extra en el paquete cifrado."},
        {"empty path", rawBundle(1, {{0, 1, {}, "x"}}), "Longitud de objeto cifrado inválida."},
        {"path of 513 bytes", rawBundle(1, {entryOf(QByteArray(508, 'p') + ".aead", "x")}), "Longitud de objeto cifrado inválida."},
        {"path past the end", rawBundle(1, {{500, 1, "a.aead", "x"}}), "Longitud de objeto cifrado inválida."},
        {"empty data", rawBundle(1, {{6, 0, "a.aead", {}}}), "Longitud de objeto cifrado inválida."},
        {"data of 2^64 - 1 bytes", rawBundle(1, {{6, ~quint64(0), "a.aead", "x"}}), "Longitud de objeto cifrado inválida."},
        {"'..' segment", rawBundle(1, {entryOf("../a.aead", "x")}), "Ruta de objeto cifrado inválida."},
        {"malformed UTF-8", rawBundle(1, {entryOf("a\xff.aead", "x")}), "Ruta de objeto cifrado inválida."},
        {"no .aead suffix", rawBundle(1, {entryOf("a.pdf", "x")}), "Ruta de objeto cifrado inválida."},
        {"duplicate", rawBundle(2, {entryOf("a.aead", "x"), entryOf("a.aead", "y")}), "Objeto cifrado duplicado."},
        {"path of 512 bytes", rawBundle(1, {entryOf(QByteArray(507, 'p') + ".aead", "x")}), "(no failure)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatFailureOf([&] { (void)VaultSnapshotBundle::decode(c.bundle); }), QString::fromUtf8(c.message)) << c.what;
    }
}

} // namespace
} // namespace app
