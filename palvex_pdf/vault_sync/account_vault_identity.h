#pragma once

// What names an account's vault: the rules of owner user ids and vault ids that the key
// envelopes, the binding and the pairing branches share, and the hex texts of secrets.

#include "palvex_pdf/core/secure_bytes.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace app::account_vault_identity {

// The project origin of an address: scheme, host and any port other than the scheme's default,
// lower-cased. It names the account's keyring items and enters the password derivation, so every
// device must reduce the same setting alike. Throws ArgumentError "projectOrigin" for anything
// but an http(s) address with a host.
QString projectOrigin(const QString& address);

// A lower-case UUID: 8-4-4-4-12 digits of 0-9 and a-f.
bool isOwnerUserId(QStringView text);
// 32 lower-case hex digits.
bool isVaultId(QStringView text);

// Two lower-case hex digits per byte.
QString lowerHex(std::span<const std::uint8_t> bytes);
// The bytes of lower-case hex text of exactly `byteCount` bytes, in a buffer that wipes itself;
// nothing for any other text.
std::optional<SecureBytes> fromLowerHex(QStringView text, std::size_t byteCount);

// Test hook: sees a secret buffer right after it was zeroed, before its storage is released.
using WipeObserver = std::function<void(std::span<const std::uint8_t>)>;
// Zeroes and releases the buffer, showing it zeroed to the observer when one is set.
void wipeObserved(SecureBytes& secret, const WipeObserver& observer);

} // namespace app::account_vault_identity
