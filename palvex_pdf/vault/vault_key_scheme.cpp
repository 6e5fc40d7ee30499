/*
 * Turns plaintext into sealed bytes (magic, nonce, then AES-256-GCM ciphertext with its tag) and
 * back, either in memory or streamed through a file. On top of that it wraps the vault's master
 * key: PIN and pepper go through PBKDF2 with the record's salt, and the resulting key seals the
 * master key into a DeviceRecord. Opening derives the same key from the same record, unwraps, and
 * leaves the digest comparison as a separate call. The associated data names the vault, and for
 * documents also the document, so sealed bytes open only in the place they were made for.
 */
#include "palvex_pdf/vault/vault_key_scheme.h"

#include "palvex_pdf/core/aes256_gcm.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_labels.h"


#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include <sys/stat.h>

namespace app::detail {
namespace {

// Copies and comparisons go by headerBytes, not by the array's size, which also counts the
// terminating zero.
constexpr char magic[] = "PVV1";

// The length is passed on because a string_view need not end in a zero.
QString labelled(std::string_view label, const QString& ids) { return QString::fromLatin1(label.data(), static_cast<qsizetype>(label.size())) + ids; }

// The PIN's bytes followed by the pepper, in a buffer that wipes itself.
SecureBytes pinPassword(const SecureBytes& pin, const SecureBytes& pepper)
{
    // The order, and the lack of a separator, are part of the derivation: changing either makes
    // existing wrapped keys impossible to open.
    SecureBytes password(pin.view());
    password.append(pepper.view());
    return password;
}

// The record's salt, in the same form its reader accepts.
SecureBytes saltOf(const DeviceRecord& record)
{
    std::optional<SecureBytes> salt = SecureBytes::fromBase64(record.salt, SecureBytes::Base64Padding::optional);
    if (!salt) {
        throw VaultCorruptException();
    }
    return std::move(*salt);
}

// Runs on a worker: the inputs arrive in shared holders (the runner copies its arguments), and
// each is emptied here so that no copy outlives the derivation.
std::shared_ptr<SecureBytes> deriveJob(std::shared_ptr<SecureBytes> password, std::shared_ptr<SecureBytes> salt)
{
    return std::make_shared<SecureBytes>(VaultKeyScheme::derivePinKeyBlocking(std::move(*password), std::move(*salt)));
}

} // namespace

QString VaultKeyScheme::keyAad(const QString& vaultId) { return labelled(vault_labels::key, vaultId); }

QString VaultKeyScheme::manifestAad(const QString& vaultId) { return labelled(vault_labels::manifest, vaultId); }

QString VaultKeyScheme::documentAad(const QString& vaultId, const QString& documentId)
{
    // The tag covers this text, so a document file moved to another document's name fails to open
    // even with the right key.
    return labelled(vault_labels::document, vaultId + QLatin1Char(':') + documentId);
}

// The caller chooses the nonce and must not use one twice with the same key; sealWith draws a
// fresh one for each call.
QByteArray VaultKeyScheme::seal(QByteArrayView plaintext, const SecureBytes& key, QByteArrayView aad, std::span<const std::uint8_t> nonce)
{
    if (nonce.size() != nonceBytes) {
        throw StateError(QStringLiteral("vault nonces are 12 bytes"));
    }
    // Left uninitialized because the header, nonce, ciphertext and tag written below fill it
    // completely. An empty plaintext still gives overheadBytes of output.
    QByteArray sealed(static_cast<qsizetype>(overheadBytes) + plaintext.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<std::uint8_t*>(sealed.data());
    std::copy(magic, magic + headerBytes, out);
    std::copy(nonce.begin(), nonce.end(), out + headerBytes);
    aes256gcm::seal(key.span(), nonce, aad, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), static_cast<std::size_t>(plaintext.size())),
                    std::span(out + headerBytes + nonceBytes, static_cast<std::size_t>(plaintext.size()) + tagBytes));
    return sealed;
}

SecureBytes VaultKeyScheme::open(QByteArrayView sealed, const SecureBytes& key, QByteArrayView aad)
{
    // The length test comes first so that the fixed offsets below stay inside the input. Exactly
    // overheadBytes is allowed and stands for an empty plaintext.
    if (static_cast<std::size_t>(sealed.size()) < overheadBytes || !sealed.startsWith(QByteArrayView(magic, headerBytes))) {
        throw VaultCorruptException();
    }
    const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(sealed.data()), static_cast<std::size_t>(sealed.size()));
    try {
        return aes256gcm::open(key.span(), in.subspan(headerBytes, nonceBytes), aad, in.subspan(headerBytes + nonceBytes));
    } catch (const CipherAuthenticationException&) {
        // A wrong key, other associated data and a changed byte all end here, and the caller
        // cannot tell them apart.
        throw VaultCorruptException();
    }
}

void VaultKeyScheme::sealToFile(DurableFile::Staged& file, QByteArrayView plaintext, const SecureBytes& key, QByteArrayView aad,
                                std::span<const std::uint8_t> nonce)
{
    // Checked before the first write, so a bad nonce leaves the staged file untouched.
    if (nonce.size() != nonceBytes) {
        throw StateError(QStringLiteral("vault nonces are 12 bytes"));
    }
    // On the stack, so every document reuses memory that is already mapped.
    constexpr std::size_t pieceBytes = 64 * 1024;
    std::array<std::uint8_t, pieceBytes> buffer;
    std::copy(magic, magic + headerBytes, buffer.begin());
    std::copy(nonce.begin(), nonce.end(), buffer.begin() + headerBytes);
    file.write(QByteArrayView(buffer.data(), static_cast<qsizetype>(headerBytes + nonceBytes)));
    aes256gcm::Sealer sealer(key.span(), nonce, aad);
    const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(plaintext.data()), static_cast<std::size_t>(plaintext.size()));
    // 150000 bytes go out as pieces of 65536, 65536 and 18928. An empty plaintext skips the loop
    // and leaves just header, nonce and tag.
    for (std::size_t at = 0; at < in.size(); at += pieceBytes) {
        const std::size_t n = std::min(pieceBytes, in.size() - at);
        sealer.update(in.subspan(at, n), std::span(buffer.data(), n));
        file.write(QByteArrayView(buffer.data(), static_cast<qsizetype>(n)));
    }
    // The tag depends on every piece, so it can only be written last; openFile reads it from the
    // end in the same way.
    sealer.finish(std::span(buffer.data(), tagBytes));
    file.write(QByteArrayView(buffer.data(), static_cast<qsizetype>(tagBytes)));
}

// Reads on from the descriptor's current position, so it must stand at the start of the file. The
// descriptor is not closed here, and path serves only for error messages.
SecureBytes VaultKeyScheme::openFile(int fd, const QString& path, const SecureBytes& key, QByteArrayView aad)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throwErrno(QStringLiteral("stat"), path);
    }
    // No vault object comes near a gibibyte; a file that large is not one of ours.
    constexpr qint64 largest = qint64{1} << 30;
    // The lower bound also keeps the subtraction that sizes the plaintext from wrapping around to
    // a huge number.
    if (info.st_size < static_cast<qint64>(overheadBytes) || info.st_size > largest) {
        throw VaultCorruptException();
    }
    std::uint8_t head[headerBytes + nonceBytes];
    if (posix::readFully(fd, reinterpret_cast<char*>(head), sizeof head, path) != static_cast<qsizetype>(sizeof head) ||
        !std::equal(head, head + headerBytes, magic)) {
        throw VaultCorruptException();
    }
    // Receives the ciphertext first and is then decrypted in place, so a document needs one buffer
    // of its size, not two.
    SecureBytes plaintext(static_cast<std::size_t>(info.st_size) - overheadBytes);
    const auto cipherBytes = static_cast<qsizetype>(plaintext.size());
    std::uint8_t tag[tagBytes + 1];
    // One byte more than the tag is asked for, so a file that grew after the size was read is
    // refused rather than opened short.
    if (posix::readFully(fd, reinterpret_cast<char*>(plaintext.data()), cipherBytes, path) != cipherBytes ||
        posix::readFully(fd, reinterpret_cast<char*>(tag), sizeof tag, path) != static_cast<qsizetype>(tagBytes)) {
        plaintext.wipe();
        throw VaultCorruptException();
    }
    try {
        aes256gcm::openInPlace(key.span(), std::span(head + headerBytes, nonceBytes), aad, plaintext.span(), std::span(tag, tagBytes));
    } catch (const CipherAuthenticationException&) {
        throw VaultCorruptException();
    }
    return plaintext;
}

SecureBytes VaultKeyScheme::randomBytes(const VaultRandomSource& random, std::size_t count)
{
    SecureBytes bytes(count);
    random(bytes.data(), count);
    return bytes;
}

QString VaultKeyScheme::randomHex(const VaultRandomSource& random)
{
    // 16 bytes become 32 lowercase hex characters.
    const SecureBytes bytes = randomBytes(random, 16);
    return QString::fromLatin1(bytes.view().toByteArray().toHex());
}

QByteArray VaultKeyScheme::sealWith(const VaultRandomSource& random, QByteArrayView plaintext, const SecureBytes& key, const QString& aad)
{
    // Repeating a nonce under one key breaks both the secrecy and the authentication of GCM, hence
    // a new one each time.
    const SecureBytes nonce = randomBytes(random, nonceBytes);
    return seal(plaintext, key, aad, nonce.span());
}

SecureBytes VaultKeyScheme::pbkdf2Sha256(QByteArrayView password, QByteArrayView salt, int iterations, std::size_t length)
{
    SecureBytes key(length);
    // OpenSSL reports success as exactly 1.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(length), key.data()) != 1) {
        throw StateError(QStringLiteral("PBKDF2 failed"));
    }
    return key;
}

// The iteration count and key length are constants, not values read from the record, so changing
// either makes existing records impossible to open.
SecureBytes VaultKeyScheme::derivePinKeyBlocking(SecureBytes password, SecureBytes salt)
{
    // The password wipes itself when this frame ends, whatever the outcome.
    return pbkdf2Sha256(password.view(), salt.view(), pinKeyIterations, keyBytes);
}

QCoro::Task<SecureBytes> VaultKeyScheme::derivePinKey(SecureBytes pin, DeviceRecord record)
{
    auto password = std::make_shared<SecureBytes>(pinPassword(pin, record.pepper));
    // Wiped before the suspension, so the PIN does not sit in this frame while the slow derivation
    // runs. From here on only the combined password holds it, and the worker empties that.
    pin.wipe();
    auto salt = std::make_shared<SecureBytes>(saltOf(record));
    const std::shared_ptr<SecureBytes> key = co_await runInBackground(deriveJob, password, salt);
    co_return std::move(*key);
}

QString VaultKeyScheme::masterKeyDigest(std::span<const std::uint8_t> key) { return Sha256::hex(Sha256::of(QByteArrayView(key.data(), static_cast<qsizetype>(key.size())))); }

bool VaultKeyScheme::matchesMasterKeyDigest(std::span<const std::uint8_t> key, const QString& digest, std::size_t* comparisons)
{
    // Also keeps the indexing below in range: 32 digest bytes read characters 0 to 63.
    if (digest.size() != 64) {
        return false;
    }
    const Sha256::Digest computed = Sha256::of(QByteArrayView(key.data(), static_cast<qsizetype>(key.size())));
    // Expects lowercase hex: in "3c", 'c' is 99 - 97 + 10 = 12, and 3 shifted left by 4 joined
    // with 12 gives 60, which is 0x3c.
    const auto nibble = [](QChar c) -> unsigned {
        const char16_t u = c.unicode();
        return u <= '9' ? static_cast<unsigned>(u - '0') : static_cast<unsigned>(u - 'a' + 10);
    };
    // Differences are gathered with OR and the loop has no early exit, so the time taken does not
    // show where the first mismatch lies. The optional counter makes this observable: it grows by
    // 32 for each digest of full length and is not reset here.
    unsigned difference = 0;
    for (std::size_t i = 0; i < computed.size(); ++i) {
        const auto at = static_cast<qsizetype>(2 * i);
        const unsigned stored = (nibble(digest[at]) << 4U) | nibble(digest[at + 1]);
        difference |= (stored ^ computed[i]) & 0xFFU;
        if (comparisons != nullptr) {
            ++*comparisons;
        }
    }
    return difference == 0;
}

QCoro::Task<DeviceRecord> VaultKeyScheme::newDeviceRecord(const VaultRandomSource& random, SecureBytes pin, QString vaultId, const SecureBytes& masterKey,
                                                          bool joinedFromPairing, std::optional<QString> pairedInstanceUrl,
                                                          std::optional<QString> pairedUserId, QString documentStore)
{
    // Taken before the first suspension: the caller's buffers need not outlive the derivation.
    const VaultRandomSource source = random;
    const SecureBytes key = masterKey.clone();
    const SecureBytes salt = randomBytes(source, saltBytes);
    const SecureBytes pepper = randomBytes(source, pepperBytes);
    DeviceRecord record;
    record.vaultId = std::move(vaultId);
    // Read from the PIN now, because the PIN is moved away into the derivation below.
    record.pinFormat = VaultPinFormat::of(pin.view()).value_or(VaultPinFormat::digits4);
    record.salt = QString::fromLatin1(salt.view().toByteArray().toBase64());
    record.pepper = pepper.clone();
    record.masterKeyDigest = masterKeyDigest(key.span());
    record.joinedFromPairing = joinedFromPairing;
    record.pairedInstanceUrl = std::move(pairedInstanceUrl);
    record.pairedUserId = std::move(pairedUserId);
    record.documentStore = std::move(documentStore);

    // The derivation takes salt and pepper from the record, so both must be set before this call.
    // openWrappedKey later derives from the stored record in the same way and so reaches the same
    // key.
    SecureBytes pinKey = co_await derivePinKey(std::move(pin), record);
    // Uses record.vaultId because the parameter was moved from above. The same id must be in the
    // record when the key is opened.
    QByteArray wrapped = sealWith(source, key.view(), pinKey, keyAad(record.vaultId));
    pinKey.wipe();
    SecureBytes wrappedKey(wrapped);
    // The SecureBytes holds its own copy by now, so the plain array is cleared rather than left
    // behind in memory.
    SecureBytes::wipe(wrapped);
    co_return record.copyWith(std::move(wrappedKey));
}

// A wrong PIN derives a wrong key, fails authentication and surfaces as VaultCorruptException,
// just as a damaged record does. The result is not compared with the record's digest here;
// requireMasterKey does that.
QCoro::Task<SecureBytes> VaultKeyScheme::openWrappedKey(SecureBytes pin, DeviceRecord record)
{
    SecureBytes pinKey = co_await derivePinKey(std::move(pin), record);
    // The PIN key wipes itself on every way out of this frame.
    co_return open(record.wrappedKey.view(), pinKey, keyAad(record.vaultId));
}

void VaultKeyScheme::requireMasterKey(const SecureBytes& opened, const DeviceRecord& record)
{
    // Successful authentication proves only that the PIN key sealed these bytes. The digest ties
    // them to the master key the record was made for, and the size test refuses anything that
    // could not serve as a key.
    if (opened.size() != keyBytes || !matchesMasterKeyDigest(opened.span(), record.masterKeyDigest)) {
        throw VaultCorruptException();
    }
}

} // namespace app::detail
