// Guards the vault's sealed objects and PIN keys: every device must produce and accept the same
// bytes (known answers from the GCM and PBKDF2 standards and from an independent implementation),
// and nothing that was altered, moved to another id or opened in another role may open.
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_key_scheme.h"
#include "palvex_pdf/vault/vault_labels.h"
#include "support/test_support.h"
#include "vault/vault_test_support.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>

#include <gtest/gtest.h>

namespace app {
namespace {

using detail::DeviceRecord;
using detail::VaultKeyScheme;
using testing::hexOf;
using testing::secureFromHex;

// Checks the sealed layout and the key derivation from three sides: fixed vectors, altered input,
// and agreement between the in-memory and the file path. A sealed object is the four bytes "PVV1",
// a 12-byte nonce, the ciphertext and a 16-byte tag, and the associated data given when sealing
// must be given again when opening. Where exact bytes are compared, the nonce is passed in or
// queued in a scripted random source, which makes the output repeatable. The stored vectors are
// held against this code first, then against Python and OpenSSL.
QByteArray fromHex(const char* hex) { return QByteArray::fromHex(hex); }

// Opens the sealed bytes the way document files are opened: from a file on disk.
SecureBytes openThroughFile(const QByteArray& sealed, const SecureBytes& key, const QString& aad)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("object"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(sealed) != sealed.size()) {
        throw StateError(QStringLiteral("cannot write the test object"));
    }
    // Closing flushes QFile's buffer; without it the descriptor opened next could see fewer bytes
    // than were sealed.
    file.close();
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    return VaultKeyScheme::openFile(fd.get(), path, key, aad.toUtf8());
}

// The span only borrows the array's bytes, so the array must outlive it; the tests keep each nonce
// in a named variable for that reason.
std::span<const std::uint8_t> spanOf(const QByteArray& bytes) { return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())}; }

// These texts are authenticated along with the sealed bytes, so changing one character of a label,
// or the colon between two ids, makes objects sealed before the change fail to open. A document's
// text carries both ids, which ties it to its vault as well as to itself.
TEST(VaultLabels, AreFixedTextsOfTheirFrozenLengths)
{
    EXPECT_EQ(vault_labels::key.size(), 25U);
    EXPECT_EQ(vault_labels::manifest.size(), 30U);
    EXPECT_EQ(vault_labels::document.size(), 30U);
    EXPECT_EQ(vault_labels::merge.size(), 27U);
    EXPECT_EQ(vault_labels::pairing.size(), 29U);
    EXPECT_EQ(VaultKeyScheme::keyAad(QStringLiteral("v")), QStringLiteral("pdf-velmora/vault/key/v1:v"));
    EXPECT_EQ(VaultKeyScheme::manifestAad(QStringLiteral("v")), QStringLiteral("pdf-velmora/vault/manifest/v1:v"));
    EXPECT_EQ(VaultKeyScheme::documentAad(QStringLiteral("v"), QStringLiteral("d")), QStringLiteral("pdf-velmora/vault/document/v1:v:d"));
}

// All fields are hex text. The last one holds the ciphertext followed directly by the 16-byte tag,
// the same order as in a sealed object, so it can be appended to the nonce as it is.
struct GcmCase {
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* aad;
    const char* cipherAndTag;
};

// The 256-bit cases with 96-bit IVs of the published GCM test vectors (test cases 13 to 16).
TEST(VaultKeyScheme, SealsThePublishedGcmTestVectors)
{
    const char* k15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
    const char* p15 = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
    // The same text as p15 without its last four bytes: 60 bytes instead of 64, so the final block
    // holds only 12 and the ciphertext must come out just as short, without padding.
    const char* p16 = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
    const GcmCase cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
         "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
        {k15, "cafebabefacedbaddecaf888", p15, "",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
         "b094dac5d93471bdec1a502270e3cc6c"},
        {k15, "cafebabefacedbaddecaf888", p16, "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const GcmCase& c : cases) {
        SCOPED_TRACE(c.cipherAndTag);
        const SecureBytes key = secureFromHex(c.key);
        const QByteArray nonce = fromHex(c.nonce);
        const QByteArray sealed = VaultKeyScheme::seal(fromHex(c.plaintext), key, QByteArrayView(fromHex(c.aad)), spanOf(nonce));
        // 50565631 is "PVV1" in hex. The first case has no plaintext, so its whole object is 4 +
        // 12 + 16 = 32 bytes.
        EXPECT_EQ(sealed.toHex(), QByteArray("50565631") + c.nonce + c.cipherAndTag);
        EXPECT_EQ(hexOf(VaultKeyScheme::open(sealed, key, QByteArrayView(fromHex(c.aad)))), QString::fromLatin1(c.plaintext));
    }
}

TEST(VaultKeyScheme, DerivesTheRfc7914Pbkdf2Sha256Vectors)
{
    // 64 bytes are two SHA-256 outputs of 32, so the vectors also cover the joining of a second
    // derived block to the first.
    EXPECT_EQ(hexOf(VaultKeyScheme::pbkdf2Sha256("passwd", "salt", 1, 64)),
              QStringLiteral("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
    EXPECT_EQ(hexOf(VaultKeyScheme::pbkdf2Sha256("Password", "NaCl", 80000, 64)),
              QStringLiteral("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"));
}

// The vault's own objects with a fixed master key, salt, pepper and nonces.
class VaultVectors : public ::testing::Test {
protected:
    static OrderedJson vectors() { return parseStrictJson(testing::readFile(testing::sourceDir() + QStringLiteral("/testdata/vault/vectors.json"))); }
    static QString text(const OrderedJson& json, const char* key) { return jsonString(json.at(key)); }
    // For the fields stored as hex; salt, pepper and wrapped key are stored as Base64 and are
    // decoded or compared as such in the tests.
    static QByteArray bytes(const OrderedJson& json, const char* key) { return QByteArray::fromHex(text(json, key).toLatin1()); }
};

TEST_F(VaultVectors, WrappedKeyManifestAndDocumentMatchTheStoredAnswers)
{
    const OrderedJson v = vectors();
    const SecureBytes masterKey = secureFromHex(text(v, "masterKey").toLatin1().constData());
    const QString vaultId = text(v, "vaultId");
    testing::ScriptedRandom random;
    // The queue must follow the order in which the code draws: salt and pepper for the device
    // record, then the nonces for the wrapped key, the manifest and the document. Drawing in
    // another order inside the key scheme, or swapping the calls below, gives different bytes and
    // fails the comparisons.
    random.queue(QByteArray::fromBase64(text(v, "salt").toLatin1()));
    random.queue(QByteArray::fromBase64(text(v, "pepper").toLatin1()));
    for (const auto& nonce : v.at("nonces")) {
        random.queue(QByteArray::fromHex(QByteArray::fromStdString(nonce.get<std::string>())));
    }

    const DeviceRecord record = testing::run(
        VaultKeyScheme::newDeviceRecord(random.source(), testing::securePin(text(v, "pin")), vaultId, masterKey, false, std::nullopt, std::nullopt));
    EXPECT_EQ(record.salt, text(v, "salt"));
    EXPECT_EQ(record.pepper.view().toByteArray().toBase64(), text(v, "pepper").toLatin1());
    EXPECT_EQ(record.wrappedKey.view().toByteArray().toBase64(), text(v, "wrappedKey").toLatin1());
    EXPECT_EQ(record.masterKeyDigest, text(v, "masterKeyDigest"));
    EXPECT_EQ(record.pinFormat, VaultPinFormat::digits4);
    // Derives the key again from the finished record, which shows that the record alone, together
    // with the PIN, is enough to get back the stored key.
    EXPECT_EQ(hexOf(testing::run(VaultKeyScheme::derivePinKey(testing::securePin(text(v, "pin")), record))), text(v, "pinKey"));

    const QByteArray manifest = VaultKeyScheme::sealWith(random.source(), text(v, "manifestPlaintext").toUtf8(), masterKey, VaultKeyScheme::manifestAad(vaultId));
    EXPECT_EQ(manifest.toHex(), text(v, "manifest").toLatin1());
    const QByteArray document = VaultKeyScheme::sealWith(random.source(), bytes(v, "documentPlaintext"), masterKey,
                                                         VaultKeyScheme::documentAad(vaultId, text(v, "documentId")));
    EXPECT_EQ(document.toHex(), text(v, "document").toLatin1());

    const SecureBytes opened = testing::run(VaultKeyScheme::openWrappedKey(testing::securePin(text(v, "pin")), record));
    EXPECT_EQ(opened, masterKey);
    // Passes by not throwing: the opened key has to fit the digest kept in the record.
    VaultKeyScheme::requireMasterKey(opened, record);
    // A PIN that is one digit off derives another key, so the wrapped key fails its authentication
    // and the caller sees the same exception as for damaged data.
    EXPECT_THROW(testing::run(VaultKeyScheme::openWrappedKey(testing::securePin(QStringLiteral("1235")), record)), VaultCorruptException);
}

TEST_F(VaultVectors, AnIndependentImplementationAgrees)
{
    const OrderedJson stored = vectors();
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    // A machine without the tools skips the test instead of failing it; the stored answers are
    // still checked by the test above.
    if (python.isEmpty() || openssl.isEmpty()) {
        GTEST_SKIP() << "python3 and openssl are needed (scripts/install-deps installs them)";
    }
    QProcess script;
    script.start(python, {testing::sourceDir() + QStringLiteral("/testdata/vault/vault_vectors.py")});
    ASSERT_TRUE(script.waitForFinished(60000));
    // Only a failure that names the missing Python module is a skip. Any other failed run goes on
    // to the comparison below, where its output has to match the stored vectors.
    if (script.exitCode() != 0 && script.readAllStandardError().contains("cryptography")) {
        GTEST_SKIP() << "python3-cryptography is needed (scripts/install-deps installs it)";
    }
    // Both sides are compared as parsed JSON, so differences in whitespace do not count.
    EXPECT_EQ(parseStrictJson(script.readAllStandardOutput()), stored);

    // The PBKDF2 password is the PIN's digits as text followed directly by the raw pepper bytes.
    // The literal 1234 must equal the PIN in the vectors file. Password and salt go to OpenSSL as
    // hex because raw bytes may not survive as command-line text.
    const QByteArray password = QByteArray("1234") + QByteArray::fromBase64(text(stored, "pepper").toLatin1());
    QProcess kdf;
    kdf.start(openssl, {QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"), QStringLiteral("-kdfopt"), QStringLiteral("digest:SHA256"),
                        QStringLiteral("-kdfopt"), QStringLiteral("hexpass:") + QString::fromLatin1(password.toHex()), QStringLiteral("-kdfopt"),
                        QStringLiteral("hexsalt:") + QString::fromLatin1(QByteArray::fromBase64(text(stored, "salt").toLatin1()).toHex()),
                        QStringLiteral("-kdfopt"), QStringLiteral("iter:120000"), QStringLiteral("PBKDF2")});
    ASSERT_TRUE(kdf.waitForFinished(60000));
    // OpenSSL prints the key as upper-case pairs with colons between them, such as "0A:FF", while
    // the stored key reads "0aff".
    EXPECT_EQ(QString::fromLatin1(kdf.readAllStandardOutput().trimmed()).remove(QLatin1Char(':')).toLower(), text(stored, "pinKey"));
}

// Works on its own copy, so the caller's object stays intact for the next case. XOR with 1 changes
// the byte whatever its value; the index must lie inside the array.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

TEST(VaultKeyScheme, RefusesEveryAlteredOrMisplacedObject)
{
    const SecureBytes key = secureFromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QString vault = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Each "other" id differs from its partner in the first character only, so a single changed
    // character must already be enough for a refusal.
    const QString otherVault = QStringLiteral("1123456789abcdef0123456789abcdef");
    const QString doc = QStringLiteral("fedcba9876543210fedcba9876543210");
    const QString otherDoc = QStringLiteral("eedcba9876543210fedcba9876543210");
    testing::ScriptedRandom random;
    const QByteArray document = VaultKeyScheme::sealWith(random.source(), "%PDF-1.7", key, VaultKeyScheme::documentAad(vault, doc));
    const QByteArray manifest = VaultKeyScheme::sealWith(random.source(), "{}", key, VaultKeyScheme::manifestAad(otherVault));
    const qsizetype last = document.size() - 1;

    struct Case {
        const char* what;
        QByteArray sealed;
        QString aad;
    };
    // The offsets follow the layout: 0 to 3 magic, 4 to 15 nonce, from 16 ciphertext, and the last
    // 16 bytes the tag. The eight bytes of "%PDF-1.7" make a 40-byte object, so the last index is
    // 39. The final three rows leave the bytes untouched and change only the associated data.
    const Case cases[] = {
        {"31 bytes", document.left(31), VaultKeyScheme::documentAad(vault, doc)},
        {"wrong magic", QByteArray("PVV2") + document.mid(4), VaultKeyScheme::documentAad(vault, doc)},
        {"nonce bit", flipped(document, 4), VaultKeyScheme::documentAad(vault, doc)},
        {"ciphertext bit", flipped(document, 16), VaultKeyScheme::documentAad(vault, doc)},
        {"tag bit", flipped(document, last), VaultKeyScheme::documentAad(vault, doc)},
        {"document under another id", document, VaultKeyScheme::documentAad(vault, otherDoc)},
        {"manifest of another vault", manifest, VaultKeyScheme::manifestAad(vault)},
        {"key associated data on a document", document, VaultKeyScheme::keyAad(vault)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW((void)VaultKeyScheme::open(c.sealed, key, c.aad), VaultCorruptException);
        EXPECT_THROW((void)openThroughFile(c.sealed, key, c.aad), VaultCorruptException);
    }
    // A file read by its size must also end there: one that says more than it holds is refused.
    EXPECT_THROW((void)openThroughFile(document + '\0', key, VaultKeyScheme::documentAad(vault, doc)), VaultCorruptException);

    // Empty content is valid and gives the smallest object, 32 bytes; this is why the 31-byte row
    // above is the longest input that is too short by length alone.
    const QByteArray empty = VaultKeyScheme::sealWith(random.source(), {}, key, VaultKeyScheme::manifestAad(vault));
    EXPECT_EQ(empty.size(), 32);
    EXPECT_TRUE(VaultKeyScheme::open(empty, key, VaultKeyScheme::manifestAad(vault)).empty());
    // Key, text and associated data are equal, so only a fresh nonce can make the two results
    // differ. GCM loses its protection when a nonce is used twice under one key.
    EXPECT_NE(VaultKeyScheme::sealWith(random.source(), "same", key, VaultKeyScheme::manifestAad(vault)),
              VaultKeyScheme::sealWith(random.source(), "same", key, VaultKeyScheme::manifestAad(vault)));
}

// Document files are sealed piece by piece straight into the file: every length, around the piece
// size included, must give the very bytes the in-memory seal gives, so files written either way
// open either way.
TEST(VaultKeyScheme, FilesAreSealedAndOpenedByteForByteAsInMemory)
{
    const SecureBytes key = secureFromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QString aad = VaultKeyScheme::documentAad(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("fedcba9876543210fedcba9876543210"));
    const QByteArray nonce = fromHex("cafebabefacedbaddecaf888");
    QTemporaryDir folder;
    // 65536 is the piece size, tested one byte below, exactly on and one byte above. 200,000 bytes
    // are three full pieces and a rest of 3,392, and 0 covers a file with no ciphertext at all.
    for (const qsizetype length : {0, 1, 65535, 65536, 65537, 200'000}) {
        SCOPED_TRACE(length);
        QByteArray plaintext(length, Qt::Uninitialized);
        for (qsizetype i = 0; i < length; ++i) {
            // Gives 7, 138, 13 for the first three bytes; 131 is odd, so 256 bytes in a row hold
            // every value once and a shifted byte shows up.
            plaintext[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        }
        const QByteArray inMemory = VaultKeyScheme::seal(plaintext, key, aad, spanOf(nonce));
        const QString path = folder.filePath(QString::number(length));
        // The sealed bytes go into a staged file first, and publish puts it under the path read
        // below, so it has to come after the sealing.
        DurableFile::Staged staged = DurableFile::Staged::beside(path);
        VaultKeyScheme::sealToFile(staged, plaintext, key, aad.toUtf8(), spanOf(nonce));
        staged.publish(path);
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), inMemory);
        // Opens the in-memory bytes through the file reader. As the written file was just shown to
        // be identical, this also proves that the staged file opens.
        EXPECT_EQ(openThroughFile(inMemory, key, aad).view(), QByteArrayView(plaintext));
    }
}

TEST(VaultKeyScheme, DigestTestComparesAllBytesWhereverTheyDiffer)
{
    const SecureBytes key = secureFromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QString digest = VaultKeyScheme::masterKeyDigest(key.span());
    QString lastDiffers = digest;
    // Index 63 is the last of the digest's 64 hex characters. Swapping between 0 and 1 keeps the
    // text valid hex, so the candidate is refused for its value and not for its form.
    lastDiffers[63] = lastDiffers[63] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    QString firstDiffers = digest;
    firstDiffers[0] = firstDiffers[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');

    for (const QString& candidate : {digest, lastDiffers, firstDiffers}) {
        std::size_t comparisons = 0;
        EXPECT_EQ(VaultKeyScheme::matchesMasterKeyDigest(key.span(), candidate, &comparisons), candidate == digest);
        // 32 comparisons, one for each digest byte, even when the first byte already differs. A
        // loop that stopped early would report 1 there, and its running time would tell how much
        // of a guess was right.
        EXPECT_EQ(comparisons, 32U);
    }
}

TEST(VaultKeyScheme, TheSamePinUnderAnotherSaltOrPepperGivesAnUnrelatedKey)
{
    DeviceRecord record;
    // The record keeps the salt as Base64 text but the pepper as raw bytes, so only the salt is
    // encoded here.
    record.salt = QString::fromLatin1(QByteArray(16, 'a').toBase64());
    record.pepper = SecureBytes(QByteArray(32, 'b'));
    // Each variant is a copy with one field replaced, so a different key can only come from that
    // field.
    DeviceRecord otherSalt = record;
    otherSalt.salt = QString::fromLatin1(QByteArray(16, 'c').toBase64());
    DeviceRecord otherPepper = record;
    otherPepper.pepper = SecureBytes(QByteArray(32, 'c'));
    const SecureBytes base = testing::run(VaultKeyScheme::derivePinKey(testing::securePin(QStringLiteral("123456")), record));
    EXPECT_EQ(base.size(), 32U);
    EXPECT_NE(base, testing::run(VaultKeyScheme::derivePinKey(testing::securePin(QStringLiteral("123456")), otherSalt)));
    EXPECT_NE(base, testing::run(VaultKeyScheme::derivePinKey(testing::securePin(QStringLiteral("123456")), otherPepper)));
}

} // namespace
} // namespace app
