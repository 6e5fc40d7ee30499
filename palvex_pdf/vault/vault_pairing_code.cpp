/*
 * Turns a master key into a pairing code and back. Encoding seals the master key under the
 * one-time key and joins prefix, key and sealed object with dots; decoding splits at those dots,
 * checks the shape of each part, decodes both and opens the seal. The vault id enters both
 * directions through `pairingAad`, so a code opens only for the id it was made for. A malformed
 * code and one that does not open end in the same FormatException.
 */
#include "palvex_pdf/vault/vault_pairing_code.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_key_scheme.h"
#include "palvex_pdf/vault/vault_labels.h"

#include <algorithm>
#include <optional>

namespace app::detail {
namespace {

constexpr QByteArrayView pairingPrefix("PVVPAIR1");
// 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
constexpr qsizetype pairingKeyCharacters = 43;
// 64 bytes are 512 bits, hence 86 characters.
constexpr qsizetype pairingSealedCharacters = 86;
// The sealed master key: 4 header, 12 nonce, 32 ciphertext and 16 tag bytes.
constexpr qsizetype pairingSealedBytes = 64;

[[noreturn]] void invalidPairingCode() { throw FormatException(QStringLiteral("Código de emparejamiento no válido.")); }

QByteArrayView rawView(const SecureBytes& bytes) { return bytes.view(); }

void appendBase64Url(SecureBytes& code, QByteArrayView bytes)
{
    QByteArray encoded = QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    code.append(encoded);
    // An ordinary byte array that may hold the one-time key as text, so it is wiped once the code
    // has its own copy.
    SecureBytes::wipe(encoded);
}

bool isBase64UrlPart(QByteArrayView part, qsizetype length)
{
    // Exact length and the URL alphabet only: "=", "+", "/" and blanks are refused before anything
    // is decoded.
    return part.size() == length && std::all_of(part.begin(), part.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
           });
}

// One part of the pattern above, its padding restored, decoded straight into a buffer that
// wipes itself; nothing unless it decodes to exactly `bytes` bytes.
std::optional<SecureBytes> decodeBase64UrlPart(QByteArrayView part, std::size_t bytes)
{
    SecureBytes padded(part);
    // Restores what encoding left off: 43 characters gain one "=", 86 gain two.
    while (padded.size() % 4 != 0) {
        padded.append("=");
    }
    QByteArray::FromBase64Result result = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(reinterpret_cast<const char*>(padded.data()), static_cast<qsizetype>(padded.size())),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    QByteArray decoded = std::move(result.decoded);
    std::optional<SecureBytes> out;
    if (result.decodingStatus == QByteArray::Base64DecodingStatus::Ok && static_cast<std::size_t>(decoded.size()) == bytes) {
        out.emplace(decoded);
    }
    // Runs for a result of the wrong length too, which `out` never received.
    SecureBytes::wipe(decoded);
    return out;
}

} // namespace

QByteArray pairingAad(const QString& vaultId)
{
    return QByteArray(vault_labels::pairing.data(), static_cast<qsizetype>(vault_labels::pairing.size())) + vaultId.toLatin1();
}

SecureBytes encodePairingCode(const SecureBytes& oneTimeKey, const SecureBytes& masterKey, const QString& vaultId, std::span<const std::uint8_t> nonce)
{
    if (oneTimeKey.size() != VaultKeyScheme::keyBytes || masterKey.size() != VaultKeyScheme::keyBytes) {
        throw StateError(QStringLiteral("pairing keys are 32 bytes"));
    }
    QByteArray sealed = VaultKeyScheme::seal(rawView(masterKey), oneTimeKey, QByteArrayView(pairingAad(vaultId)), nonce);
    SecureBytes code;
    code.append(pairingPrefix);
    code.append(".");
    appendBase64Url(code, rawView(oneTimeKey));
    code.append(".");
    appendBase64Url(code, sealed);
    SecureBytes::wipe(sealed);
    return code;
}

SecureBytes decodePairingSecret(const SecureBytes& pairingCode, const QString& targetVaultId, const SecretWipe& wipe)
{
    const QByteArrayView code = rawView(pairingCode);
    const qsizetype first = code.indexOf('.');
    // Counted from just after the first dot, so in a well-formed code `first` is 8, `second` is 43
    // and the sealed part starts at 53.
    const qsizetype second = first < 0 ? -1 : code.sliced(first + 1).indexOf('.');
    if (first < 0 || second < 0) {
        invalidPairingCode();
    }
    const QByteArrayView prefix = code.first(first);
    const QByteArrayView keyPart = code.sliced(first + 1, second);
    const QByteArrayView sealedPart = code.sliced(first + 1 + second + 1);
    // A third "." lands in the last part, whose pattern refuses it.
    if (prefix != pairingPrefix || !isBase64UrlPart(keyPart, pairingKeyCharacters) || !isBase64UrlPart(sealedPart, pairingSealedCharacters)) {
        invalidPairingCode();
    }
    std::optional<SecureBytes> oneTimeKey = decodeBase64UrlPart(keyPart, VaultKeyScheme::keyBytes);
    const std::optional<SecureBytes> sealed = decodeBase64UrlPart(sealedPart, pairingSealedBytes);
    std::optional<SecureBytes> secret;
    // A failed decode or a seal that does not open only leaves `secret` empty; the refusal waits
    // until the one-time key is wiped below.
    if (oneTimeKey && sealed) {
        try {
            secret.emplace(VaultKeyScheme::open(sealed->view(), *oneTimeKey, QByteArrayView(pairingAad(targetVaultId))));
        } catch (const VaultCorruptException&) {
        }
    }
    if (oneTimeKey) {
        if (wipe) {
            wipe(*oneTimeKey);
        }
        // `wipe` is optional, so the key is wiped here whether or not one was given.
        oneTimeKey->wipe();
    }
    if (!secret || secret->size() != VaultKeyScheme::keyBytes) {
        invalidPairingCode();
    }
    return std::move(*secret);
}

} // namespace app::detail
