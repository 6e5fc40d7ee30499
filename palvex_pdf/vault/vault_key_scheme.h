#pragma once

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/vault/device_record.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <span>

namespace app::detail {

// Where the vault's keys, salts, nonces and ids come from: the secure random source, or a fixed
// sequence in tests of known answers.
using VaultRandomSource = std::function<void(std::uint8_t* data, std::size_t size)>;

// The vault's key scheme. Every byte the vault keeps or hands to synchronisation is a sealed
// object: "PVV1", a fresh 12-byte nonce, AES-256-GCM ciphertext and its 16-byte tag, bound by
// associated data to the vault and to the object's role. The master key exists on disk only
// wrapped under a key derived from the PIN, inside the device record.
class VaultKeyScheme {
public:
    static constexpr std::size_t keyBytes = 32;
    static constexpr std::size_t nonceBytes = 12;
    static constexpr std::size_t tagBytes = 16;
    static constexpr std::size_t headerBytes = 4;
    static constexpr std::size_t overheadBytes = headerBytes + nonceBytes + tagBytes;
    static constexpr std::size_t saltBytes = 16;
    static constexpr std::size_t pepperBytes = 32;
    static constexpr int pinKeyIterations = 120'000;

    // Associated-data texts: the label followed directly by the ids; ":" only between a vault
    // id and a document id.
    static QString keyAad(const QString& vaultId);
    static QString manifestAad(const QString& vaultId);
    static QString documentAad(const QString& vaultId, const QString& documentId);

    // Blocking cipher steps; callers run large ones off the UI thread. `seal` leaves the
    // plaintext as it is (its owner wipes it); `open` throws VaultCorruptException for anything
    // that is not an authentic object under this key and associated data.
    static QByteArray seal(QByteArrayView plaintext, const SecureBytes& key, const QString& aad, std::span<const std::uint8_t> nonce)
    {
        return seal(plaintext, key, QByteArrayView(aad.toUtf8()), nonce);
    }
    static SecureBytes open(QByteArrayView sealed, const SecureBytes& key, const QString& aad) { return open(sealed, key, QByteArrayView(aad.toUtf8())); }
    // The same with the associated data as bytes.
    static QByteArray seal(QByteArrayView plaintext, const SecureBytes& key, QByteArrayView aad, std::span<const std::uint8_t> nonce);
    static SecureBytes open(QByteArrayView sealed, const SecureBytes& key, QByteArrayView aad);

    // The same two steps for document files, which reach 30 MiB. Sealing goes straight into the
    // staging file through one small buffer used for every piece, so no sealed copy of the whole
    // document is ever allocated (a fresh buffer of that size costs more in page faults than the
    // cipher itself). Opening reads the ciphertext straight into the buffer it hands out and
    // decrypts it there; a file that is short, longer than it says or not authentic throws
    // VaultCorruptException. Both frame the object byte for byte as `seal` does.
    static void sealToFile(DurableFile::Staged& file, QByteArrayView plaintext, const SecureBytes& key, QByteArrayView aad,
                           std::span<const std::uint8_t> nonce);
    static SecureBytes openFile(int fd, const QString& path, const SecureBytes& key, QByteArrayView aad);

    // Random bytes and ids (16 bytes as 32 lower-case hex digits) from the source.
    static SecureBytes randomBytes(const VaultRandomSource& random, std::size_t count);
    static QString randomHex(const VaultRandomSource& random);
    // Seals with a nonce drawn from the source.
    static QByteArray sealWith(const VaultRandomSource& random, QByteArrayView plaintext, const SecureBytes& key, const QString& aad);

    // PBKDF2-HMAC-SHA256 over the password bytes (the PIN's bytes followed by the pepper), with
    // the salt; 120,000 rounds, 32 bytes. Blocking; the password is wiped before it returns.
    static SecureBytes derivePinKeyBlocking(SecureBytes password, SecureBytes salt);
    // PBKDF2-HMAC-SHA256 of any parameters (blocking).
    static SecureBytes pbkdf2Sha256(QByteArrayView password, QByteArrayView salt, int iterations, std::size_t length);
    // The same on a worker thread, from a PIN (its UTF-8 bytes) and a record's salt and pepper.
    // Every buffer that held the PIN or the password is wiped on every path; the caller wipes
    // the key it gets.
    static QCoro::Task<SecureBytes> derivePinKey(SecureBytes pin, DeviceRecord record);

    // The lower-case hex SHA-256 of a master key.
    static QString masterKeyDigest(std::span<const std::uint8_t> key);
    // Whether the key's SHA-256 equals the stored digest (64 lower-case hex digits, already
    // checked). Compares all 32 bytes whatever the first difference, so the time taken does not
    // tell where the digests differ. `comparisons`, when given, counts the byte comparisons.
    static bool matchesMasterKeyDigest(std::span<const std::uint8_t> key, const QString& digest, std::size_t* comparisons = nullptr);

    // A new device record for the PIN (already validated) with fresh salt and pepper and the
    // master key wrapped under the PIN's key.
    static QCoro::Task<DeviceRecord> newDeviceRecord(const VaultRandomSource& random, SecureBytes pin, QString vaultId, const SecureBytes& masterKey,
                                                     bool joinedFromPairing, std::optional<QString> pairedInstanceUrl,
                                                     std::optional<QString> pairedUserId, QString documentStore = QStringLiteral("documents"));

    // Opens the record's wrapped key with the PIN. VaultCorruptException here means a wrong PIN.
    static QCoro::Task<SecureBytes> openWrappedKey(SecureBytes pin, DeviceRecord record);
    // The opened key as the master key: exactly 32 bytes matching the record's digest, else
    // VaultCorruptException (the record itself is damaged; not a wrong PIN).
    static void requireMasterKey(const SecureBytes& opened, const DeviceRecord& record);
};

} // namespace app::detail
