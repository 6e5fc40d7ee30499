#pragma once

#include <zlib.h>

#include "pdf_cos/cos_bytes.h"

namespace pdf::detail {

// A zlib stream (RFC 1950) of `data`. The output grows as zlib produces it, so compressing a large
// image never holds a worst-case-sized buffer beside the samples.
[[nodiscard]] Bytes deflateZlibGrowing(ByteView data, int level = Z_DEFAULT_COMPRESSION);

} // namespace pdf::detail
