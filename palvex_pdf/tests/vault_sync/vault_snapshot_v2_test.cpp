// Guards the snapshot descriptor: its exact bytes and name, the cutting into parts stored once,
// the refusal of anything unsealed or unbounded on writing, the strict reading (key sets, integers
// that are not reals, sizes that add up) and a rebuild that takes no part it has not checked.
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault_sync/vault_snapshot_v2.h"
#include "support/format_failure.h"
#include "support/test_support.h"
#include "vault/sealed_object_maps.h"

#include <gtest/gtest.h>

#include <QHash>

namespace app {
namespace {

using testing::failureOfTask;
using testing::formatFailureOf;
using testing::run;

const QString manifestName = QStringLiteral("manifest.v1.aead");
// Both ids are 32 lower-case hex digits, the form a document path must have. In path order
// documentA comes before documentB, and both come before the manifest.
const QString documentA = QStringLiteral("documents/0123456789abcdef0123456789abcdef.pdf.aead");
const QString documentB = QStringLiteral("documents/fedcba9876543210fedcba9876543210.pdf.aead");

// Hands out the parts a created descriptor kept, counting the calls.
struct PartShelf {
    // Keyed by part hash, so a part shared by several objects is held once.
    QHash<QString, QByteArray> parts;
    // Counts every call, repeated hashes included, which shows whether a shared part is asked for
    // again.
    int fetches = 0;

    // The created parts are views into the objects' buffers, so their bytes are copied here and
    // the shelf does not depend on how long those buffers live.
    explicit PartShelf(const VaultSnapshotV2& created)
    {
        for (const VaultSnapshotV2PartBytes& part : created.parts()) {
            parts.insert(part.hash, part.bytes.toByteArray());
        }
    }
    // The returned function holds a pointer to this shelf, so the shelf must outlive every rebuild
    // that uses it. An unknown hash gives empty bytes, which the rebuild refuses as a damaged
    // part.
    VaultSnapshotV2::PartFetch fetch()
    {
        return [this](VaultSnapshotV2Part part) -> QCoro::Task<QByteArray> {
            ++fetches;
            co_return parts.value(part.hash);
        };
    }
};

// The exact text, with no spaces and with its keys in this order. The descriptor is itself hashed,
// so a change in spacing or key order would change its name even if it meant the same.
const char* goldenDescriptor =
    R"({"format":"PVVS2","objects":[{"path":"manifest.v1.aead","size":32,"parts":[{"hash":"9679ada8a72b2184990afd61bf63be459cd65de37b84f4ba95177bf64e9e896b","size":32}]}]})";

TEST(VaultSnapshotV2, WritesTheKnownDescriptorAndReadsItBack)
{
    // 32 bytes is the smallest sealed object accepted; 31 are refused on writing and on reading.
    const VaultObjectMap objects = testing::objectMapOf({{manifestName, testing::sealedObjectBytes(32)}});
    const VaultSnapshotV2 created = VaultSnapshotV2::create(objects);
    EXPECT_EQ(created.bytes(), QByteArray(goldenDescriptor));
    EXPECT_EQ(created.bytes().size(), 164);
    EXPECT_EQ(Sha256::hexOf(created.bytes()), QStringLiteral("398ffc665b62408253f715c6fa9c193547d767515dd24d30540af007f0bf4c83"));
    // The same objects must give the same bytes each time, or one vault state would get several
    // names.
    EXPECT_EQ(VaultSnapshotV2::create(objects).bytes(), created.bytes());
    ASSERT_EQ(created.parts().size(), 1U);
    EXPECT_EQ(created.parts().begin()->bytes.data(), objects.find(manifestName)->bytes.constData()) << "a view, not a copy";

    const VaultSnapshotV2 decoded = VaultSnapshotV2::decode(created.bytes());
    EXPECT_EQ(decoded.objects(), created.objects());
    EXPECT_EQ(decoded.bytes(), created.bytes());
    // A descriptor that was read knows only hashes and sizes. The bytes have to come from a
    // PartFetch.
    EXPECT_TRUE(decoded.parts().empty());
    EXPECT_EQ(created.objects().front().toJson().dump(), R"({"path":"manifest.v1.aead","size":32,"parts":[{"hash":"9679ada8a72b2184990afd61bf63be459cd65de37b84f4ba95177bf64e9e896b","size":32}]})");
}

TEST(VaultSnapshotV2, CutsObjectsIntoPartsAndStoresIdenticalPartsOnce)
{
    const qsizetype part = VaultSnapshotV2::partBytes;
    const QByteArray whole = testing::sealedObjectBytes(part, 'w');
    // One byte past a full part, with the same filler as `whole`, so that its first part can match
    // the only part of `whole`.
    const QByteArray oneMore = testing::sealedObjectBytes(part + 1, 'w');
    const QByteArray small = testing::sealedObjectBytes(100, 's');
    // Put in reverse order: written in path order.
    const VaultObjectMap objects = testing::objectMapOf({{documentB, oneMore}, {documentA, whole}, {manifestName, small}});
    const VaultSnapshotV2 created = VaultSnapshotV2::create(objects);
    ASSERT_EQ(created.objects().size(), 3U);
    const VaultSnapshotV2Object& a = created.objects()[0];
    const VaultSnapshotV2Object& b = created.objects()[1];
    EXPECT_EQ(a.path, documentA);
    EXPECT_EQ(b.path, documentB);
    EXPECT_EQ(created.objects()[2].path, manifestName);
    // An object of exactly one part's size gets one part, with no empty one after it.
    ASSERT_EQ(a.parts.size(), 1U);
    ASSERT_EQ(b.parts.size(), 2U);
    EXPECT_EQ(b.parts[0].size, part);
    EXPECT_EQ(b.parts[1].size, 1);
    // The first 41,943,040 bytes of both documents are the same part.
    EXPECT_EQ(a.parts[0].hash, b.parts[0].hash);
    // The objects name four parts (1 + 2 + 1) but three are stored: the shared full part, the
    // one-byte tail and the small manifest.
    EXPECT_EQ(created.parts().size(), 3U);

    // Two identical objects share their only part.
    const VaultObjectMap identical = testing::objectMapOf({{manifestName, small}, {documentA, small}});
    const VaultSnapshotV2 twins = VaultSnapshotV2::create(identical);
    // The part lists are equal because a part is named by its content alone; the path of the
    // object plays no role in it.
    EXPECT_EQ(twins.objects()[0].parts, twins.objects()[1].parts);
    EXPECT_EQ(twins.parts().size(), 1U);

    // The rebuild gives back every object, fetching each part it names.
    PartShelf shelf(created);
    // Rebuilt from the decoded descriptor, not from `created`, so the bytes can come only from the
    // shelf.
    const VaultObjectMap rebuilt = run(VaultSnapshotV2::decode(created.bytes()).reconstruct(shelf.fetch()));
    EXPECT_EQ(rebuilt, testing::objectMapOf({{documentA, whole}, {documentB, oneMore}, {manifestName, small}}));
    // One for documentA, two for documentB and one for the manifest. The shared part is fetched
    // twice: the rebuild does not remember parts between objects, so any saving is left to the
    // fetch function.
    EXPECT_EQ(shelf.fetches, 4);
}

TEST(VaultSnapshotV2, RefusesToWriteWhatIsEmptyUnsealedOrTooLarge)
{
    // Seven documents of one shared buffer: over the total without holding it.
    const QByteArray large = testing::sealedObjectBytes(VaultSnapshotV2::partBytes);
    VaultObjectMap tooLarge = testing::objectMapOf({{manifestName, testing::sealedObjectBytes(32)}});
    // 7 x 41,943,040 + 32 = 293,601,312 bytes, over the limit of 268,435,456; six documents would
    // still fit. Each id is one digit repeated 32 times, a valid path, so the total is the only
    // thing wrong.
    for (char digit = '1'; digit <= '7'; ++digit) {
        tooLarge.put({QStringLiteral("documents/%1.pdf.aead").arg(QString(32, QLatin1Char(digit))), large});
    }
    // Each refusal has its own text, so a case also shows which check caught it. The unsealed
    // document is 72 bytes long, above the minimum of 32, so it is refused for its content and not
    // for its length.
    const struct {
        const char* what;
        VaultObjectMap objects;
        const char* message;
    } cases[] = {
        {"empty map", {}, "Objetos cifrados inválidos."},
        {"no manifestName", testing::objectMapOf({{documentA, testing::sealedObjectBytes(32)}}), "Objetos cifrados inválidos."},
        {"unsealed document", testing::objectMapOf({{manifestName, testing::sealedObjectBytes(32)}, {documentA, QByteArray("%PDF-1.7\n").repeated(8)}}), "Objeto de la Bóveda sin cifrar."},
        {"sealed magic but 31 bytes", testing::objectMapOf({{manifestName, testing::sealedObjectBytes(31)}}), "Objeto de la Bóveda sin cifrar."},
        {"upper-case document id", testing::objectMapOf({{manifestName, testing::sealedObjectBytes(32)}, {documentA.toUpper().replace(QStringLiteral("DOCUMENTS"), QStringLiteral("documents")), testing::sealedObjectBytes(32)}}),
         "Ruta de objeto cifrado inválida."},
        {"other vault file", testing::objectMapOf({{manifestName, testing::sealedObjectBytes(32)}, {QStringLiteral("documents/x.aead"), testing::sealedObjectBytes(32)}}), "Ruta de objeto cifrado inválida."},
        {"over 268,435,456 bytes", tooLarge, "Bóveda demasiado grande para este dispositivo."},
    };
    for (const auto& c : cases) {
        // The texts hold accented letters, so they are read as UTF-8 before they are compared.
        EXPECT_EQ(formatFailureOf([&] { (void)VaultSnapshotV2::create(c.objects); }), QString::fromUtf8(c.message)) << c.what;
    }
}

// A descriptor with the golden manifestName entry and `more` after it in the object list.
QByteArray descriptorWith(const QByteArray& objectEntry, const QByteArray& more = {})
{
    // Both arguments are pasted in unchecked, so `more` must bring its own leading comma. An empty
    // entry gives an empty object list.
    return R"({"format":"PVVS2","objects":[)" + objectEntry + more + "]}";
}
// The size is text, not a number, so that a case can write 32.0, a quoted "32" or a value past 64
// bits. `extra` follows the part list and needs its own leading comma.
QByteArray entryWith(const char* path, const char* size, const QByteArray& parts, const QByteArray& extra = {})
{
    return QByteArray(R"({"path":")") + path + R"(","size":)" + size + R"(,"parts":[)" + parts + "]" + extra + "}";
}
// The default hash has the right form but belongs to no real bytes. That is enough for decoding,
// which sees no part content.
QByteArray partWith(const char* size, const QByteArray& hash = QByteArray(64, 'a'), const QByteArray& extra = {})
{
    return R"({"hash":")" + hash + R"(","size":)" + size + extra + "}";
}

TEST(VaultSnapshotV2, ReadsOnlyDescriptorsExactlyAsWritten)
{
    const QByteArray manifestEntry = entryWith("manifest.v1.aead", "32", partWith("32"));
    // The manifest and 10,000 documents make 10,001 objects. At about 169 bytes an entry the text
    // is some 1.7 million bytes, well under the 4,194,304 allowed, so the count is what gets
    // refused.
    QByteArray tenThousandAndOne = manifestEntry;
    for (int i = 0; i < 10000; ++i) {
        // The number is padded with zeros to 32 digits, which makes each path valid and different.
        // The temporary behind constData() lives until the end of the whole expression, so
        // entryWith can still read it.
        tenThousandAndOne += ',' + entryWith(QStringLiteral("documents/%1.pdf.aead").arg(i, 32, 10, QLatin1Char('0')).toLatin1().constData(), "32", partWith("32"));
    }
    // Declares seven documents of one full part each. With the manifest they add up to 293,601,312
    // bytes, and no such bytes are needed because decoding adds up the declared sizes.
    QByteArray sevenLarge;
    for (char digit = '1'; digit <= '7'; ++digit) {
        const QByteArray path = "documents/" + QByteArray(32, digit) + ".pdf.aead";
        sevenLarge += ',' + entryWith(path.constData(), "41943040", partWith("41943040"));
    }
    // Most cases break one rule and keep the others. The eight parts of 4 bytes do add up to 32,
    // as do the parts of 0 and 32 bytes, so the sum is not what fails. 18446744073709551648 is
    // 2^64 + 32: a reader that let it wrap round would see 32, which matches the part, and accept
    // it.
    const struct {
        const char* what;
        QByteArray bytes;
        // "(no failure)" stands for a descriptor that was accepted.
        const char* message;
    } cases[] = {
        {"the golden descriptor", goldenDescriptor, "(no failure)"},
        {"empty", {}, "Descriptor cifrado inválido."},
        {"over 4,194,304 bytes", QByteArray(4194305, ' '), "Descriptor cifrado inválido."},
        {"an array", "[]", "Descriptor cifrado inválido."},
        {"another format", QByteArray(goldenDescriptor).replace("PVVS2", "PVVS3"), "Descriptor cifrado inválido."},
        {"a third top-level key", QByteArray(goldenDescriptor).replace(R"("format")", R"("x":1,"format")"), "Descriptor cifrado inválido."},
        {"objects not a list", R"({"format":"PVVS2","objects":{}})", "Descriptor cifrado inválido."},
        {"no objects", descriptorWith({}), "Cantidad de objetos cifrados inválida."},
        {"10,001 objects", descriptorWith(tenThousandAndOne), "Cantidad de objetos cifrados inválida."},
        {"a fourth key", descriptorWith(entryWith("manifest.v1.aead", "32", partWith("32"), R"(,"x":0)")), "Descriptor cifrado inválido."},
        {"size 12.0", descriptorWith(entryWith("manifest.v1.aead", "32.0", partWith("32"))), "Descriptor cifrado inválido."},
        {"size as text", descriptorWith(entryWith("manifest.v1.aead", R"("32")", partWith("32"))), "Descriptor cifrado inválido."},
        {"path outside the vault", descriptorWith(entryWith("documents/../manifest.v1.aead", "32", partWith("32"))), "Ruta de objeto cifrado inválida."},
        {"repeated path", descriptorWith(manifestEntry, ',' + manifestEntry), "Objeto cifrado duplicado."},
        {"size 31", descriptorWith(entryWith("manifest.v1.aead", "31", partWith("31"))), "Longitud de objeto cifrado inválida."},
        {"no parts", descriptorWith(entryWith("manifest.v1.aead", "32", {})), "Longitud de objeto cifrado inválida."},
        {"eight parts", descriptorWith(entryWith("manifest.v1.aead", "32", (partWith("4") + ',').repeated(7) + partWith("4"))),
         "Longitud de objeto cifrado inválida."},
        {"part sizes one short", descriptorWith(entryWith("manifest.v1.aead", "33", partWith("32"))), "Longitud de objeto cifrado inválida."},
        {"upper-case part hash", descriptorWith(entryWith("manifest.v1.aead", "32", partWith("32", QByteArray(64, 'A')))), "Fragmento cifrado inválido."},
        {"part of 0 bytes", descriptorWith(entryWith("manifest.v1.aead", "32", partWith("0") + ',' + partWith("32"))), "Fragmento cifrado inválido."},
        {"part of 41,943,041 bytes", descriptorWith(entryWith("manifest.v1.aead", "41943041", partWith("41943041"))), "Fragmento cifrado inválido."},
        {"part size 32.0", descriptorWith(entryWith("manifest.v1.aead", "32", partWith("32.0"))), "Fragmento cifrado inválido."},
        {"a third part key", descriptorWith(entryWith("manifest.v1.aead", "32", partWith("32", QByteArray(64, 'a'), R"(,"x":0)"))), "Fragmento cifrado inválido."},
        {"size past 2^64", descriptorWith(entryWith("manifest.v1.aead", "18446744073709551648", partWith("32"))), "Descriptor cifrado inválido."},
        {"over 268,435,456 bytes", descriptorWith(manifestEntry, sevenLarge), "Bóveda demasiado grande para este dispositivo."},
        {"no manifestName", descriptorWith(entryWith("documents/0123456789abcdef0123456789abcdef.pdf.aead", "32", partWith("32"))), "Falta el manifiesto cifrado."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatFailureOf([&] { (void)VaultSnapshotV2::decode(c.bytes); }), QString::fromUtf8(c.message)) << c.what;
    }
    // Text that is no JSON is refused by the strict reader.
    EXPECT_NE(formatFailureOf([] { (void)VaultSnapshotV2::decode("{\"format\":"); }), QStringLiteral("(no failure)"));
    // The byte 0xFF cannot occur in UTF-8, so a complete descriptor with it at the end must still
    // be refused. Only the fact of a failure is checked, not its text.
    EXPECT_NE(formatFailureOf([] { (void)VaultSnapshotV2::decode(QByteArray(goldenDescriptor) + "\xff"); }), QStringLiteral("(no failure)"));
}

TEST(VaultSnapshotV2, RebuildsOnlyFromPartsThatMatchTheirNames)
{
    const VaultObjectMap objects = testing::objectMapOf({{manifestName, testing::sealedObjectBytes(32)}, {documentA, testing::sealedObjectBytes(64, 'd')}});
    const VaultSnapshotV2 created = VaultSnapshotV2::create(objects);
    const VaultSnapshotV2 decoded = VaultSnapshotV2::decode(created.bytes());
    // Documents sort before the manifest, so index 0 is documentA. Its 64 bytes make a single
    // part.
    const VaultSnapshotV2Object document = decoded.objects()[0];
    PartShelf shelf(created);
    EXPECT_EQ(run(decoded.reconstructObject(document, shelf.fetch())), testing::sealedObjectBytes(64, 'd'));

    // Serves the same bytes whatever part is asked for, which is enough because the document has
    // only one.
    const auto failureWith = [&](const QByteArray& served) {
        // The captures of a coroutine lambda live in the lambda and not in the coroutine's frame,
        // so it is kept in a named variable until the task has finished.
        VaultSnapshotV2::PartFetch fetch = [served](VaultSnapshotV2Part) -> QCoro::Task<QByteArray> { co_return served; };
        return failureOfTask<FormatException>(decoded.reconstructObject(document, fetch)).message();
    };
    // The length is right here, so only hashing the served bytes can tell them from the part that
    // was named.
    EXPECT_EQ(failureWith(testing::sealedObjectBytes(64, 'x')), QStringLiteral("Fragmento cifrado dañado.")) << "same length, other bytes";
    EXPECT_EQ(failureWith(testing::sealedObjectBytes(65, 'd')), QStringLiteral("Fragmento cifrado dañado.")) << "one byte more";
    // The whole rebuild fails when a part comes back empty; it does not return a map with objects
    // left out.
    EXPECT_EQ(failureOfTask<FormatException>(decoded.reconstruct([](VaultSnapshotV2Part) -> QCoro::Task<QByteArray> { co_return QByteArray(); })).message(),
              QStringLiteral("Fragmento cifrado dañado."));

    // Same path and parts as the real document but a size of 65. An object must match an entry of
    // the descriptor in full, and one that does not is refused even though the shelf holds its
    // part.
    VaultSnapshotV2Object stranger = document;
    stranger.size += 1;
    EXPECT_EQ(failureOfTask<FormatException>(decoded.reconstructObject(stranger, shelf.fetch())).message(), QStringLiteral("Objeto cifrado desconocido."));

    // Parts true to their names that do not make a sealed object.
    const QByteArray plain(32, 'p');
    // The hash is the true one of 32 plain bytes, so the descriptor reads well and the part passes
    // its check. Only the last test, that the joined bytes form a sealed object, can refuse it.
    const VaultSnapshotV2 unsealed = VaultSnapshotV2::decode(descriptorWith(entryWith("manifest.v1.aead", "32", partWith("32", Sha256::hexOf(plain).toLatin1()))));
    VaultSnapshotV2::PartFetch servePlain = [plain](VaultSnapshotV2Part) -> QCoro::Task<QByteArray> { co_return plain; };
    // The text speaks of a damaged object, not a damaged part, which shows that the failure came
    // after the part check.
    EXPECT_EQ(failureOfTask<FormatException>(unsealed.reconstruct(servePlain)).message(), QStringLiteral("Objeto cifrado dañado."));
}

} // namespace
} // namespace app
