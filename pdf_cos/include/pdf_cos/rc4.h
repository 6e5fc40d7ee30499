#pragma once

#include "pdf_cos/cos_bytes.h"

namespace pdf {

// RC4 keystream combined by exclusive or with the data, from a fresh state on every call. The key
// must not be empty (ArgumentError).
[[nodiscard]] Bytes rc4(ByteView key, ByteView data);

} // namespace pdf
