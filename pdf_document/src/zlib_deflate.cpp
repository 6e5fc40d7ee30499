/*
 * Compresses a buffer through zlib's streaming interface, feeding input in slices and enlarging
 * the output between calls, while a guard object releases the zlib state on return or throw.
 */
#include "zlib_deflate.h"

#include <algorithm>
#include <climits>
#include <new>

namespace pdf::detail {
namespace {

class DeflateStream {
public:
    explicit DeflateStream(int level)
    {
        if (deflateInit(&stream_, level) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~DeflateStream() { deflateEnd(&stream_); }
    // A copy would share zlib's internal state, and both destructors would end it.
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    z_stream& operator*() { return stream_; }

private:
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream stream_ {};
};

} // namespace

Bytes deflateZlibGrowing(ByteView data, int level)
{
    DeflateStream owner(level);
    z_stream& stream = *owner;
    Bytes out;
    // The floor of 64 keeps the capacity above zero, so doubling it always gains room.
    out.reserve(std::max<std::size_t>(64, data.size() / 4));
    std::size_t consumed = 0;
    int code = Z_OK;
    while (code != Z_STREAM_END) {
        if (stream.avail_in == 0 && consumed < data.size()) {
            // avail_in is a uInt, so longer input takes several rounds.
            const std::size_t slice = std::min<std::size_t>(data.size() - consumed, UINT_MAX);
            stream.next_in = const_cast<Bytef*>(data.data() + consumed); // zlib never writes its input
            stream.avail_in = static_cast<uInt>(slice);
            consumed += slice;
        }
        if (out.size() == out.capacity()) {
            out.reserve(out.capacity() * 2);
        }
        const std::size_t before = out.size();
        const std::size_t room = std::min<std::size_t>(out.capacity() - before, UINT_MAX);
        out.resize(before + room);
        stream.next_out = out.data() + before;
        stream.avail_out = static_cast<uInt>(room);
        // Once the last slice is handed over, every call passes Z_FINISH until the stream ends;
        // empty input does so at once.
        code = deflate(&stream, consumed == data.size() ? Z_FINISH : Z_NO_FLUSH);
        out.resize(before + room - stream.avail_out);
        // Z_BUF_ERROR only means no progress was possible; the next round brings input or room.
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
            throw std::bad_alloc();
        }
    }
    out.shrink_to_fit();
    return out;
}

} // namespace pdf::detail
