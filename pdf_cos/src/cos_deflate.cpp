#include "cos_deflate.h"

#include <zlib.h>

#include <string>

#include "pdf_cos/cos_exceptions.h"

namespace pdf::detail {

Bytes deflateZlib(ByteView data, int level)
{
    const int zlibLevel = level >= 0 && level <= 9 ? level : Z_DEFAULT_COMPRESSION;
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (const int code = compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), zlibLevel);
        code != Z_OK) {
        throw StateError("zlib cannot compress the data (error " + std::to_string(code) + ")");
    }
    out.resize(size);
    return out;
}

} // namespace pdf::detail
