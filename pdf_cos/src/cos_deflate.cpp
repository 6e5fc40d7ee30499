#include "cos_deflate.h"

#include <zlib.h>

#include <stdexcept>

namespace pdf::detail {

Bytes deflateZlib(ByteView data, int level)
{
    const int zlibLevel = level >= 0 && level <= 9 ? level : Z_DEFAULT_COMPRESSION;
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), zlibLevel) != Z_OK) {
        throw std::bad_alloc();
    }
    out.resize(size);
    return out;
}

} // namespace pdf::detail
