#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QByteArrayView>

#include <cstdint>
#include <span>

namespace app {

// HKDF with HMAC-SHA256 (RFC 5869), extract and expand, over OpenSSL's KDF. The output wipes
// itself; the caller wipes the input key material it owns.
SecureBytes hkdfSha256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt, QByteArrayView info,
                       std::size_t length);

} // namespace app
