#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QString>

#include <cstdint>

namespace app {

// Bytes from the operating system's cryptographically secure generator (getrandom(2)).
// Throws StateError when the generator fails; there is no weaker fallback.
SecureBytes secureRandomBytes(std::size_t count);
void fillSecureRandom(std::uint8_t* data, std::size_t count);
// `byteCount` random bytes as lower-case hexadecimal text (twice as many characters).
QString secureRandomHex(std::size_t byteCount);
// A uniformly distributed value in [0, bound).
std::uint64_t secureRandomBelow(std::uint64_t bound);

} // namespace app
