#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QString>

#include <functional>
#include <span>

namespace app::detail {

// The pairing code that carries an account vault's master key to the switch-over of a local
// vault: "PVVPAIR1", the 32-byte one-time key and the master key sealed under it for one vault id
// (64 bytes), the last two in Base64url without padding, joined by ".". The one-time key travels
// beside what it seals, so the code is the master key in a thin wrapper: it lives only in
// SecureBytes and is never logged, shown or stored.
inline constexpr std::size_t pairingCodeLength = 8 + 1 + 43 + 1 + 86;

// How a caller wipes the key buffers these functions make (the repository's observed wipe).
using SecretWipe = std::function<void(SecureBytes&)>;

// The associated data that binds a sealed master key to the vault it belongs to.
QByteArray pairingAad(const QString& vaultId);

// The code of `masterKey` (32 bytes) for `vaultId`, sealed under `oneTimeKey` (32 bytes) with
// `nonce`; the caller draws and wipes both keys.
SecureBytes encodePairingCode(const SecureBytes& oneTimeKey, const SecureBytes& masterKey, const QString& vaultId,
                              std::span<const std::uint8_t> nonce);

// The 32-byte master key a code carries for `targetVaultId`. Any other text, a code sealed for
// another vault id or under another key included, is FormatException("Código de emparejamiento
// no válido."). The one-time key read from the code goes through `wipe` on every path.
SecureBytes decodePairingSecret(const SecureBytes& pairingCode, const QString& targetVaultId, const SecretWipe& wipe = {});

} // namespace app::detail
