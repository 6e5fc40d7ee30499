#pragma once

#include "pdf_cos/cos_bytes.h"

namespace pdf::detail {

// A zlib stream (RFC 1950) of `data` at the given level (0 to 9; anything else is zlib's default).
[[nodiscard]] Bytes deflateZlib(ByteView data, int level);

} // namespace pdf::detail
