/*
 * Derives the file key of an encrypted PDF from its /Encrypt dictionary with the empty password,
 * then decrypts or encrypts strings and streams under keys made from it. fromEncrypt reads the
 * entries, picks one cipher for strings and one for streams, authenticates, and only then builds
 * the handler. Decryption of an object graph replaces strings in place and leaves stream payloads
 * to decryptStream, while encryption builds a copy and leaves its input plain. Both walks carry
 * the number and generation of the enclosing indirect object, because object keys depend on them.
 * They share the signature exemption, the nesting guard and a cache of the last object key.
 */
#include "pdf_cos/standard_security_handler.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "cos_nesting.h"
#include "pdf_cos/aes.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/md5.h"
#include "pdf_cos/rc4.h"
#include "pdf_cos/sha2.h"

namespace pdf {
namespace {

// The padding string of ISO 32000-1 7.6.3.3: the padded form of the empty password.
constexpr std::array<std::uint8_t, 32> kPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
};
// Hashed in after the object number and generation for AES keys only, so an object's AES key
// differs from its RC4 key.
constexpr std::array<std::uint8_t, 4> kAesSalt = { 's', 'A', 'l', 'T' };
// Nesting beyond any parsed object (the parser stops at 256) means a container holds itself.
constexpr std::size_t kAes256KeyBytes = 32;

// Clamps the length, so a short /O from a damaged file gives a shorter view instead of reading out
// of bounds.
ByteView prefix(ByteView bytes, std::size_t length) { return bytes.first(std::min(length, bytes.size())); }

// The parts are copied in order into a buffer of their own, so the caller may overwrite the source
// of a view afterwards, as aes256Hash does with its key.
Bytes concat(std::initializer_list<ByteView> parts)
{
    Bytes out;
    for (const ByteView part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Fills the block in as many getrandom calls as it takes and throws rather than return a block
// that is only partly random.
Aes::Block randomIv()
{
    Aes::Block iv {};
    std::size_t filled = 0;
    while (filled < iv.size()) {
        const ssize_t got = getrandom(iv.data() + filled, iv.size() - filled, 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered anything, so the same range is
            // asked for again.
            if (errno == EINTR) {
                continue;
            }
            throw StateError("no secure random source for AES initialisation vectors");
        }
        // getrandom may deliver fewer bytes than asked; the next pass continues behind them.
        filled += static_cast<std::size_t>(got);
    }
    return iv;
}

// The /Encrypt entries the handler reads, each resolved, with the defaults of the standard.
struct EncryptEntries {
    // Zero stands for a missing /V, which fromEncrypt refuses.
    std::int64_t version = 0;
    std::int64_t revision = 2;
    Bytes owner;
    Bytes user;
    std::uint32_t permissions = 0xFFFFFFFF;
    // Counted in bits, while the key functions count bytes: 40 here becomes a 5-byte key.
    std::int64_t lengthBits = 40;
    bool lengthStated = false;
    bool encryptMetadata = true;
    // /OE and /UE hold the file key wrapped under the owner and the user password; only the
    // AES-256 path reads them.
    Bytes ownerKey;
    Bytes userKey;
};

// Looks up entries and follows indirect references on the way. An entry of the wrong type reads
// the same as an absent one. The reader keeps references only, so the dictionary and the resolver
// must outlive it.
class EntryReader {
public:
    EntryReader(const CosDictionary& dictionary, const CosResolver& resolve) : dictionary_(dictionary), resolve_(resolve) { }

    [[nodiscard]] CosObjectPtr get(std::string_view key) const { return followReferences(dictionary_.get(key), resolve_); }
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const
    {
        const auto value = cosCast<CosInteger>(get(key));
        return value ? std::optional(value->value()) : std::nullopt;
    }
    // An absent string comes back empty, so callers must check the size before they slice it.
    [[nodiscard]] Bytes string(std::string_view key) const
    {
        const auto value = cosCast<CosString>(get(key));
        return value ? value->bytes() : Bytes {};
    }
    [[nodiscard]] std::optional<std::string> name(std::string_view key) const
    {
        const auto value = cosCast<CosName>(get(key));
        return value ? std::optional(value->value()) : std::nullopt;
    }

private:
    const CosDictionary& dictionary_;
    const CosResolver& resolve_;
};

EncryptEntries readEntries(const EntryReader& reader)
{
    EncryptEntries entries;
    entries.version = reader.integer("V").value_or(0);
    // Without /R the revision follows from /V: /V 1 gives 2, and /V 2 or higher gives 3.
    entries.revision = reader.integer("R").value_or(entries.version > 1 ? 3 : 2);
    entries.owner = reader.string("O");
    entries.user = reader.string("U");
    // /P is a 32-bit field; writers state it signed or unsigned.
    entries.permissions = static_cast<std::uint32_t>(reader.integer("P").value_or(-1));
    // A stated /Length wins for every version; the defaults apply only when it is missing or not
    // an integer.
    if (const auto length = reader.integer("Length")) {
        entries.lengthBits = *length;
    } else if (entries.version >= 4) {
        // Crypt filters of /V 4 and 5 use 128-bit keys (ISO 32000-1 table 20); writers that rely on
        // that omit /Length, and 40 bits would give no usable AES key.
        entries.lengthBits = 128;
    }
    if (const auto flag = cosCast<CosBoolean>(reader.get("EncryptMetadata"))) {
        entries.encryptMetadata = flag->value();
    }
    entries.ownerKey = reader.string("OE");
    entries.userKey = reader.string("UE");
    return entries;
}

// Follows the name under /StmF or /StrF into /CF and maps that filter's /CFM to a cipher. For
// example, /StmF /StdCF with /CF << /StdCF << /CFM /AESV2 >> >> gives aes128.
PdfCipher cryptFilterCipher(const EntryReader& encrypt, const CosResolver& resolve, std::string_view entry)
{
    const auto filterName = encrypt.name(entry);
    // A missing entry means Identity in the standard, so the data is left as it is.
    if (!filterName || *filterName == "Identity") {
        return PdfCipher::none;
    }
    std::string method;
    if (const auto filters = cosCast<CosDictionary>(encrypt.get("CF"))) {
        if (const auto filter = cosCast<CosDictionary>(EntryReader(*filters, resolve).get(*filterName))) {
            method = EntryReader(*filter, resolve).name("CFM").value_or("");
        }
    }
    if (method == "V2") {
        return PdfCipher::rc4;
    }
    if (method == "AESV2") {
        return PdfCipher::aes128;
    }
    if (method == "AESV3") {
        return PdfCipher::aes256;
    }
    if (method == "None") {
        return PdfCipher::none;
    }
    // Also reached with an empty method, when /CF, the named filter or its /CFM is missing:
    // guessing a cipher there would turn the content into noise.
    throw UnsupportedEncryptionException("crypt filter " + method);
}

// Gives the low byte first, whatever the byte order of the machine: 0xFFFFFFFC becomes FC FF FF
// FF.
std::array<std::uint8_t, 4> littleEndian32(std::uint32_t value)
{
    return { static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24) };
}

// Works on a copy, because callers derive a whole series of keys from the same unchanged base key.
Bytes xorKey(ByteView key, std::uint8_t value)
{
    Bytes out(key.begin(), key.end());
    for (std::uint8_t& byte : out) {
        byte ^= value;
    }
    return out;
}

// Gives false when either side is shorter than the length, so a truncated /U or /O can never count
// as a match.
bool samePrefix(ByteView a, ByteView b, std::size_t length)
{
    return a.size() >= length && b.size() >= length && std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(length), b.begin());
}

// Algorithm 2 of ISO 32000-1: the file key from a padded password.
Bytes legacyFileKey(const EncryptEntries& entries, ByteView paddedPassword, ByteView fileIdentifier, std::size_t keyLength)
{
    // The order of the updates is part of the algorithm: padded password, /O, /P, file identifier,
    // then the metadata marker. Any other order gives a different key.
    Md5 md5;
    md5.update(paddedPassword);
    md5.update(prefix(entries.owner, 32));
    md5.update(littleEndian32(entries.permissions));
    md5.update(fileIdentifier);
    if (entries.revision >= 4 && !entries.encryptMetadata) {
        // The marker is added only when metadata stays plain, so a wrong /EncryptMetadata value
        // makes authentication fail.
        md5.update(littleEndian32(0xFFFFFFFF));
    }
    Md5::Digest digest = md5.finish();
    if (entries.revision >= 3) {
        for (int i = 0; i < 50; ++i) {
            // Each of the 50 rounds hashes only the first keyLength bytes, not the whole digest.
            // keyLength must not exceed the 16 bytes of a digest.
            digest = Md5::of(ByteView(digest).first(keyLength));
        }
    }
    return { digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(keyLength) };
}

// Algorithms 4 and 5: whether the key reproduces /U.
bool legacyUserKeyMatches(const EncryptEntries& entries, ByteView key, ByteView fileIdentifier)
{
    if (entries.revision <= 2) {
        // Revision 2 stores the encrypted padding string itself, so all 32 bytes must agree.
        return samePrefix(rc4(key, kPadding), entries.user, 32);
    }
    Md5 md5;
    md5.update(kPadding);
    md5.update(fileIdentifier);
    const Md5::Digest digest = md5.finish();
    Bytes check = rc4(key, digest);
    // Together with the pass above these make 20 RC4 passes, the first with the plain key and the
    // others with each key byte XORed with 1 to 19.
    for (std::uint8_t i = 1; i <= 19; ++i) {
        check = rc4(xorKey(key, i), check);
    }
    // The computed value is one 16-byte digest; the rest of /U is arbitrary filler and must not be
    // compared.
    return samePrefix(check, entries.user, 16);
}

// Tries the empty password first as user password, then as owner password. Either way the returned
// key has reproduced /U; otherwise CosPasswordException is thrown.
Bytes legacyAuthenticate(const EncryptEntries& entries, ByteView fileIdentifier, std::size_t keyLength)
{
    Bytes key = legacyFileKey(entries, kPadding, fileIdentifier, keyLength);
    if (legacyUserKeyMatches(entries, key, fileIdentifier)) {
        return key;
    }
    // Algorithm 7: the empty owner password unwraps the padded user password from /O.
    Md5::Digest digest = Md5::of(kPadding);
    // Unlike in legacyFileKey, every round hashes the full 16-byte digest, and the cut to
    // keyLength comes afterwards.
    if (entries.revision >= 3) {
        for (int i = 0; i < 50; ++i) {
            digest = Md5::of(digest);
        }
    }
    const ByteView ownerKey = ByteView(digest).first(keyLength);
    Bytes userPassword(prefix(entries.owner, 32).begin(), prefix(entries.owner, 32).end());
    if (entries.revision <= 2) {
        userPassword = rc4(ownerKey, userPassword);
    } else {
        // Runs through the same 20 derived keys that wrapped the password; i = 0 uses the owner
        // key unchanged.
        for (int i = 19; i >= 0; --i) {
            userPassword = rc4(xorKey(ownerKey, static_cast<std::uint8_t>(i)), userPassword);
        }
    }
    // The unwrapped password is already in its padded 32-byte form and goes into the hash
    // directly.
    key = legacyFileKey(entries, userPassword, fileIdentifier, keyLength);
    // Unwrapping with a wrong owner password raises no error but yields garbage, so only this
    // second check against /U tells whether it worked.
    if (!legacyUserKeyMatches(entries, key, fileIdentifier)) {
        throw CosPasswordException();
    }
    return key;
}

// The password hash of revision 5 (SHA-256) and of Algorithm 2.B of ISO 32000-2 (revision 6).
Bytes aes256Hash(std::int64_t revision, ByteView password, ByteView salt, ByteView extra)
{
    const Sha256::Digest first = Sha256::of(concat({ password, salt, extra }));
    Bytes key(first.begin(), first.end());
    // Revision 5 stops after this single SHA-256; the rounds below belong to the later revision.
    if (revision == 5) {
        return key;
    }
    // Declared outside the loop because the loop condition reads its last byte. It is still empty
    // at the first test, where round < 64 keeps back() from being evaluated.
    Bytes encrypted;
    // Runs at least 64 rounds, then goes on while the last encrypted byte exceeds round - 32.
    // After 64 rounds a last byte of 40 is above 32 and asks for another round, after which the
    // bound is 33. A byte is at most 255, so the loop ends at round 287 at the latest.
    for (int round = 0; round < 64 || encrypted.back() > round - 32; ++round) {
        const Bytes once = concat({ password, key, extra });
        Bytes repeated;
        repeated.reserve(once.size() * 64);
        // Sixty-four copies make the length a multiple of the 16-byte AES block for every password
        // length.
        for (int i = 0; i < 64; ++i) {
            repeated.insert(repeated.end(), once.begin(), once.end());
        }
        Aes::Block iv {};
        // The first 16 bytes of the key encrypt and the next 16 are the IV. The key always has
        // enough, since the digests assigned to it have 32, 48 or 64 bytes.
        std::copy_n(key.begin() + 16, 16, iv.begin());
        encrypted = Aes(ByteView(key).first(16)).cbcEncrypt(iv, repeated);
        unsigned sum = 0;
        // The algorithm takes the first 16 bytes as one big-endian number modulo 3. Since 256
        // leaves remainder 1 when divided by 3, the plain sum of the bytes has the same remainder.
        for (std::size_t i = 0; i < 16; ++i) {
            sum += encrypted[i];
        }
        switch (sum % 3) {
        case 0: {
            const auto digest = Sha256::of(encrypted);
            key.assign(digest.begin(), digest.end());
            break;
        }
        case 1: {
            const auto digest = Sha384::of(encrypted);
            key.assign(digest.begin(), digest.end());
            break;
        }
        default: {
            const auto digest = Sha512::of(encrypted);
            key.assign(digest.begin(), digest.end());
            break;
        }
        }
    }
    // The last round may have left 48 or 64 bytes; only the first 32 are the result.
    key.resize(kAes256KeyBytes);
    return key;
}

// The 32-byte hash selects AES-256. The caller must have checked that the wrapped entry has at
// least 32 bytes, because first() does not.
Bytes unwrapFileKey(ByteView hashKey, ByteView wrapped)
{
    return Aes(hashKey).cbcDecrypt(Aes::Block {}, wrapped.first(kAes256KeyBytes));
}

// /U and /O each hold a 32-byte hash, an 8-byte validation salt at offset 32 and an 8-byte key
// salt at offset 40. The validation salt proves the password, and the key salt gives the key that
// unwraps /UE or /OE.
Bytes aes256Authenticate(const EncryptEntries& entries)
{
    // The slices below reach up to byte 48, so shorter entries must be turned away first.
    if (entries.owner.size() < 48 || entries.user.size() < 48) {
        throw CosPasswordException();
    }
    // The only password tried is the empty one; its UTF-8 form (cut to 127 bytes) is empty.
    const ByteView password {};
    const ByteView user(entries.user);
    const ByteView owner(entries.owner);
    // A matching hash with a /UE that is too short does not fail yet: the owner entries may still
    // give the key.
    if (samePrefix(aes256Hash(entries.revision, password, user.subspan(32, 8), {}), user, 32)
        && entries.userKey.size() >= kAes256KeyBytes) {
        return unwrapFileKey(aes256Hash(entries.revision, password, user.subspan(40, 8), {}), entries.userKey);
    }
    // Owner hashes also take in the 48 bytes of /U, which ties /O to this user entry. User hashes
    // pass nothing there.
    const ByteView userEntry = user.first(48);
    if (!samePrefix(aes256Hash(entries.revision, password, owner.subspan(32, 8), userEntry), owner, 32)
        || entries.ownerKey.size() < kAes256KeyBytes) {
        throw CosPasswordException();
    }
    return unwrapFileKey(aes256Hash(entries.revision, password, owner.subspan(40, 8), userEntry), entries.ownerKey);
}

// Object keys of AES-128 must be 16 bytes and AES-256 uses the file key itself; a stated key
// length that cannot give such keys is refused instead of failing at the first string.
void requireUsableKey(PdfCipher cipher, std::size_t fileKeyLength)
{
    // An object key is five bytes longer than the file key, up to 16. A file key of 11 bytes just
    // reaches 16, while 10 bytes give 15 and are refused.
    if (cipher == PdfCipher::aes128 && fileKeyLength + 5 < 16) {
        throw UnsupportedEncryptionException("crypt filter AESV2");
    }
    if (cipher == PdfCipher::aes256 && fileKeyLength != 16 && fileKeyLength != 24 && fileKeyLength != 32) {
        throw UnsupportedEncryptionException("crypt filter AESV3");
    }
}

// Resolves an indirect /Type; a missing one or one that is not a name gives an empty string, which
// equals no type tested for.
std::string typeOf(const CosDictionary& dictionary, const CosResolver& resolve)
{
    const auto type = cosCast<CosName>(followReferences(dictionary.get("Type"), resolve));
    return type ? type->value() : std::string();
}

// Kept out of line so that building the exception takes no stack in the recursing callers.
[[noreturn, gnu::noinline, gnu::cold]] void failTooDeepToEncrypt()
{
    throw ArgumentError("object", "nested too deeply to encrypt (does a container contain itself?)");
}

[[noreturn, gnu::noinline, gnu::cold]] void failTooDeepToDecrypt()
{
    throw CosParseException("object nested too deeply to decrypt");
}

// Takes the level the caller has just opened. The caller must keep that object alive for as long
// as it descends, or the depth would not add up.
void requireRoomToEncrypt(const detail::Nesting::Level& level)
{
    if (!level) {
        failTooDeepToEncrypt();
    }
}

} // namespace

// Throws UnsupportedEncryptionException for schemes it can't handle and CosPasswordException when
// the empty password opens nothing, so a returned handler has a verified file key.
std::shared_ptr<StandardSecurityHandler> StandardSecurityHandler::fromEncrypt(
    const CosDictionary& encrypt, const std::optional<Bytes>& fileIdentifier, const CosResolver& resolve)
{
    const EntryReader reader(encrypt, resolve);
    // A missing /Filter is accepted and treated as the standard handler; only a different name is
    // refused.
    if (const auto filter = reader.name("Filter"); filter && *filter != "Standard") {
        throw UnsupportedEncryptionException("security handler " + *filter);
    }
    const EncryptEntries entries = readEntries(reader);
    PdfCipher stringCipher = PdfCipher::rc4;
    PdfCipher streamCipher = PdfCipher::rc4;
    // From /V 4 on strings and streams name their crypt filters separately and may use different
    // ciphers. /V 1 and 2 keep the RC4 set above for both.
    if (entries.version == 4 || entries.version == 5) {
        stringCipher = cryptFilterCipher(reader, resolve, "StrF");
        streamCipher = cryptFilterCipher(reader, resolve, "StmF");
    } else if (entries.version != 1 && entries.version != 2) {
        throw UnsupportedEncryptionException("/V " + std::to_string(entries.version));
    }

    Bytes fileKey;
    // The revision, not the version, decides how the password is checked.
    if (entries.revision < 5) {
        // The upper bound is the size of an MD5 digest, from which the key is cut. A /Length of
        // 128 gives 16 bytes, 256 is also cut to 16, and 8 is raised to 5.
        const std::size_t keyLength = entries.revision <= 2 || entries.version == 1
            ? 5
            : static_cast<std::size_t>(std::clamp<std::int64_t>(entries.lengthBits / 8, 5, 16));
        // A file without an identifier hashes an empty one, which adds nothing to the digest.
        fileKey = legacyAuthenticate(entries, fileIdentifier ? ByteView(*fileIdentifier) : ByteView {}, keyLength);
    } else {
        fileKey = aes256Authenticate(entries);
    }
    // Both ciphers are checked, since strings may use AES while streams do not, or the other way
    // round.
    requireUsableKey(stringCipher, fileKey.size());
    requireUsableKey(streamCipher, fileKey.size());
    return std::make_shared<StandardSecurityHandler>(Key {},
        stringCipher, streamCipher, entries.encryptMetadata, static_cast<int>(std::min<std::int64_t>(entries.revision, 1000)), std::move(fileKey));
}

StandardSecurityHandler::StandardSecurityHandler(Key,
    PdfCipher stringCipher, PdfCipher streamCipher, bool encryptMetadata, int revision, Bytes fileKey)
    : stringCipher_(stringCipher),
      streamCipher_(streamCipher),
      encryptMetadata_(encryptMetadata),
      revision_(revision),
      fileKey_(std::move(fileKey))
{
}

// Returns a reference into fileKey_ or lastKey_, so it holds only until a call for another object
// replaces the cached key. The cache is written even though the method is const.
const Bytes& StandardSecurityHandler::objectKey(PdfCipher cipher, std::int64_t objectNumber, std::int64_t generation) const
{
    // AES-256 uses the file key for every object, so nothing is derived or cached.
    if (cipher == PdfCipher::aes256) {
        return fileKey_;
    }
    const bool aes = cipher == PdfCipher::aes128;
    // The aes flag belongs to the cache key: one object may have RC4 strings and an AES stream,
    // whose keys differ by the salt.
    if (lastKey_ && lastKey_->objectNumber == objectNumber && lastKey_->generation == generation && lastKey_->aes == aes) {
        return lastKey_->key;
    }
    Md5 md5;
    md5.update(fileKey_);
    const auto number = littleEndian32(static_cast<std::uint32_t>(objectNumber));
    const auto generationBytes = littleEndian32(static_cast<std::uint32_t>(generation));
    // Three low bytes of the number and two of the generation go in, low byte first: object 258,
    // generation 0 adds 02 01 00 00 00.
    md5.update(ByteView(number).first(3));
    md5.update(ByteView(generationBytes).first(2));
    if (aes) {
        md5.update(kAesSalt);
    }
    const Md5::Digest digest = md5.finish();
    // A 5-byte file key gives a 10-byte object key; a 16-byte one would give 21 and is cut to the
    // 16 of the digest.
    const std::size_t length = std::min<std::size_t>(fileKey_.size() + 5, digest.size());
    lastKey_ = CachedKey { objectNumber, generation, aes, Bytes(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(length)) };
    return lastKey_->key;
}

// All four public string and stream calls end here. The result is a new buffer in every case, even
// when the cipher is none.
Bytes StandardSecurityHandler::apply(
    PdfCipher cipher, bool encrypting, ByteView bytes, std::int64_t objectNumber, std::int64_t generation) const
{
    switch (cipher) {
    case PdfCipher::none:
        return { bytes.begin(), bytes.end() };
    case PdfCipher::rc4:
        // RC4 XORs with a key stream, so the same call encrypts and decrypts and the direction
        // doesn't matter.
        return rc4(objectKey(cipher, objectNumber, generation), bytes);
    case PdfCipher::aes128:
    case PdfCipher::aes256: {
        const Bytes& key = objectKey(cipher, objectNumber, generation);
        // Every encryption draws a new IV, so equal plaintexts give different bytes. PDF stores
        // the IV in front of the data, which is why decrypting is passed none.
        return encrypting ? Aes::encryptContent(key, bytes, randomIv()) : Aes::decryptContent(key, bytes);
    }
    }
    return { bytes.begin(), bytes.end() };
}

// The numbers are those of the indirect object that contains the string, however deep it lies
// inside.
Bytes StandardSecurityHandler::decryptString(ByteView bytes, std::int64_t objectNumber, std::int64_t generation) const
{
    return apply(stringCipher_, false, bytes, objectNumber, generation);
}

// PDF encrypts a stream after its filters have been applied, so this must run on the stored bytes
// before any filter decodes them.
Bytes StandardSecurityHandler::decryptStream(ByteView stored, std::int64_t objectNumber, std::int64_t generation) const
{
    return apply(streamCipher_, false, stored, objectNumber, generation);
}

Bytes StandardSecurityHandler::encryptString(ByteView bytes, std::int64_t objectNumber, std::int64_t generation) const
{
    return apply(stringCipher_, true, bytes, objectNumber, generation);
}

Bytes StandardSecurityHandler::encryptStream(ByteView bytes, std::int64_t objectNumber, std::int64_t generation) const
{
    return apply(streamCipher_, true, bytes, objectNumber, generation);
}

// The /Contents of a signature is stored unencrypted, while that of an annotation, for example, is
// an ordinary encrypted string. /ByteRange identifies signature dictionaries that lack a /Type.
bool StandardSecurityHandler::isSignatureContents(const CosDictionary& dictionary, std::string_view key)
{
    if (key != "Contents") {
        return false;
    }
    const auto type = dictionary.typeName();
    return type == "Sig" || type == "DocTimeStamp" || dictionary.containsKey("ByteRange");
}

// Tells whether the payload goes through the stream cipher. Reading and writing must both follow
// this answer, or a plain payload would be run through the cipher.
bool StandardSecurityHandler::streamPayloadIsEncrypted(const CosStream& stream, const CosResolver& resolve) const
{
    const CosDictionary& dictionary = *stream.dictionary();
    const std::string type = typeOf(dictionary, resolve);
    // A cross-reference stream must be readable before any key exists, and metadata stays plain
    // when /EncryptMetadata is false.
    if (type == "XRef" || (type == "Metadata" && !encryptMetadata_)) {
        return false;
    }
    const auto isCrypt = [&](const CosObjectPtr& value) {
        const auto name = cosCast<CosName>(followReferences(value, resolve));
        return name && name->value() == "Crypt";
    };
    const EntryReader reader(dictionary, resolve);
    const CosObjectPtr filter = reader.get("Filter");
    CosObjectPtr parameters = reader.get("DecodeParms");
    if (const auto filters = cosCast<CosArray>(filter)) {
        const auto crypt = std::find_if(filters->begin(), filters->end(), isCrypt);
        // Without a Crypt filter of its own the stream falls under the document's default stream
        // cipher.
        if (crypt == filters->end()) {
            return true;
        }
        if (const auto list = cosCast<CosArray>(parameters)) {
            // /DecodeParms runs parallel to /Filter: with /Filter [/Crypt /FlateDecode] the entry
            // at index 0 holds the crypt parameters. A list that is too short counts as having
            // none.
            const auto index = static_cast<std::size_t>(crypt - filters->begin());
            parameters = index < list->size() ? followReferences(list->at(index), resolve) : nullptr;
        }
    } else if (!isCrypt(filter)) {
        return true;
    }
    const auto cryptParameters = cosCast<CosDictionary>(parameters);
    // A Crypt filter without parameters, or without a /Name in them, means Identity, so the
    // payload is plain.
    if (!cryptParameters) {
        return false;
    }
    const auto name = EntryReader(*cryptParameters, resolve).name("Name");
    return name && *name != "Identity";
}

// Changes the strings of the graph in place and leaves stream payloads encrypted. Run it once per
// object, since a second pass would put plain strings through the cipher again.
void StandardSecurityHandler::decryptObjectGraph(CosObject& object, std::int64_t objectNumber, std::int64_t generation) const
{
    decryptInside(object, objectNumber, generation);
}

void StandardSecurityHandler::decryptInside(CosObject& object, std::int64_t objectNumber, std::int64_t generation) const
{
    // Only the dictionary is visited. The nested call opens the nesting level for it, so none is
    // opened here.
    if (auto* stream = object.as<CosStream>()) {
        // Strings of a cross-reference stream's dictionary are never encrypted (ISO 32000-1 7.5.8.4).
        if (stream->dictionary()->typeName() != "XRef") {
            decryptInside(*stream->dictionary(), objectNumber, generation);
        }
        return;
    }
    // Scalars end the descent. References do too, so a referenced object is never decrypted under
    // the number of the object that points to it.
    if (!object.is<CosArray>() && !object.is<CosDictionary>()) {
        return;
    }
    // Counts this container until the method returns, which bounds the recursion even when a
    // container holds itself.
    const detail::Nesting::Level level;
    if (!level) {
        failTooDeepToDecrypt();
    }
    decryptMembers(object, objectNumber, generation);
}

// Replaces the strings among the container's direct members and descends into the others.
void StandardSecurityHandler::decryptMembers(CosObject& object, std::int64_t objectNumber, std::int64_t generation) const
{
    // Returns a new string object for a string and the same pointer for everything else, after
    // decrypting inside it. The hex flag is carried over so the string is written in its old
    // notation.
    const auto decrypted = [&](const CosObjectPtr& value) -> CosObjectPtr {
        const auto* string = value ? value->as<CosString>() : nullptr;
        if (string == nullptr) {
            if (value) {
                decryptInside(*value, objectNumber, generation);
            }
            return value;
        }
        return std::make_shared<CosString>(decryptString(string->bytes(), objectNumber, generation), string->isHex());
    };
    if (auto* array = object.as<CosArray>()) {
        for (CosObjectPtr& item : array->items()) {
            item = decrypted(item);
        }
        return;
    }
    auto& dictionary = *object.as<CosDictionary>();
    // Walked by index because the body writes back into the same dictionary under keys it already
    // has.
    for (std::size_t i = 0; i < dictionary.size(); ++i) {
        const CosDictionaryEntry& entry = dictionary.entries()[i];
        if (entry.value && entry.value->is<CosString>() && isSignatureContents(dictionary, entry.key)) {
            continue;
        }
        dictionary.set(entry.key, decrypted(entry.value));
    }
}

// Returns a copy for writing, so the document in memory stays plain and usable. The
// keepsStoredData callback names the streams whose payload is already in its stored form and must
// be copied unchanged.
CosObjectPtr StandardSecurityHandler::encryptObjectGraph(const CosObjectPtr& object, std::int64_t objectNumber,
    std::int64_t generation, const KeepsStoredData& keepsStoredData, const CosResolver& resolve) const
{
    return encryptCopy(object, objectNumber, generation, keepsStoredData, resolve);
}

CosObjectPtr StandardSecurityHandler::encryptForUpdate(
    const CosObjectPtr& object, const CosReference& reference, const CosResolver& resolve) const
{
    CosObjectPtr source = object;
    // The payload still carries the encryption of the object it was read from. Moved from 12 0 to
    // 40 0, it has to be decrypted under 12 0 first, because a reader will derive the key from 40
    // 0.
    if (const auto stream = cosCast<CosStream>(object); stream && stream->reference()
        && !(*stream->reference() == reference) && streamPayloadIsEncrypted(*stream, resolve)) {
        const CosReference& from = *stream->reference();
        source = std::make_shared<CosStream>(
            stream->dictionary(), decryptStream(stream->data().view(), from.objectNumber(), from.generation()));
    }
    // A stream written back under its own number already has the right encryption; encrypting it
    // again would apply the cipher twice.
    const auto keepsStoredData = [&](const CosStream& stream) { return stream.reference() == reference; };
    return encryptObjectGraph(source, reference.objectNumber(), reference.generation(), keepsStoredData, resolve);
}

// Containers recurse here, so this frame stays small: strings and stream payloads are encrypted
// elsewhere.
CosObjectPtr StandardSecurityHandler::encryptCopy(const CosObjectPtr& object, std::int64_t objectNumber,
    std::int64_t generation, const KeepsStoredData& keepsStoredData, const CosResolver& resolve) const
{
    if (!object) {
        return object;
    }
    switch (object->kind()) {
    case CosKind::array: {
        const detail::Nesting::Level level;
        requireRoomToEncrypt(level);
        auto copy = std::make_shared<CosArray>();
        for (const CosObjectPtr& item : object->to<CosArray>()) {
            copy->add(encryptCopy(item, objectNumber, generation, keepsStoredData, resolve));
        }
        return copy;
    }
    case CosKind::dictionary: {
        const detail::Nesting::Level level;
        requireRoomToEncrypt(level);
        return encryptDictionary(object->to<CosDictionary>(), objectNumber, generation, keepsStoredData, resolve);
    }
    case CosKind::string:
    case CosKind::stream:
        return encryptLeaf(object, objectNumber, generation, keepsStoredData, resolve);
    // Numbers, names, references and the like hold nothing to encrypt, so the copy shares them
    // with the original.
    default:
        return object;
    }
}

// Opens no nesting level itself; both callers, encryptCopy and encryptLeaf, must have done so.
std::shared_ptr<CosDictionary> StandardSecurityHandler::encryptDictionary(const CosDictionary& dictionary,
    std::int64_t objectNumber, std::int64_t generation, const KeepsStoredData& keepsStoredData,
    const CosResolver& resolve) const
{
    auto copy = std::make_shared<CosDictionary>();
    for (const CosDictionaryEntry& entry : dictionary) {
        // The same exemption as in decryptMembers. The two must agree, or signature values would
        // change between reading and writing.
        const bool exempt = entry.value && entry.value->is<CosString>() && isSignatureContents(dictionary, entry.key);
        copy->set(entry.key, exempt ? entry.value : encryptCopy(entry.value, objectNumber, generation, keepsStoredData, resolve));
    }
    return copy;
}

// Accepts only strings and streams; encryptCopy sends nothing else here.
CosObjectPtr StandardSecurityHandler::encryptLeaf(const CosObjectPtr& object, std::int64_t objectNumber,
    std::int64_t generation, const KeepsStoredData& keepsStoredData, const CosResolver& resolve) const
{
    if (const auto* string = object->as<CosString>()) {
        return std::make_shared<CosString>(encryptString(string->bytes(), objectNumber, generation), string->isHex());
    }
    const auto& stream = object->to<CosStream>();
    if (stream.dictionary()->typeName() == "XRef") {
        return object;
    }
    const detail::Nesting::Level level;
    requireRoomToEncrypt(level);
    // The dictionary is encrypted even when the payload is kept: its strings were decrypted on
    // reading, but the payload was not.
    auto dictionary = encryptDictionary(*stream.dictionary(), objectNumber, generation, keepsStoredData, resolve);
    if (keepsStoredData(stream) || !streamPayloadIsEncrypted(stream, resolve)) {
        return std::make_shared<CosStream>(std::move(dictionary), stream.data());
    }
    Bytes encrypted = encryptStream(stream.data().view(), objectNumber, generation);
    // AES makes the payload longer: 20 bytes become 48, with a 16-byte IV and padding to 32. The
    // new direct value replaces any /Length the copy took over, even an indirect one.
    dictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(encrypted.size())));
    return std::make_shared<CosStream>(std::move(dictionary), std::move(encrypted));
}

} // namespace pdf
