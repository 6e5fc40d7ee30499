/*
 * Compresses byte buffers into zlib streams, either in one shot or through a state kept between
 * inputs. The reusable path initialises zlib on its first input, resets it for later ones, and
 * copies the result out of a shared buffer that only grows. Any zlib error becomes a StateError.
 */
#include "cos_deflate.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>

#include "pdf_cos/cos_exceptions.h"

namespace pdf::detail {
namespace {

int zlibLevel(int level) { return level >= 0 && level <= 9 ? level : Z_DEFAULT_COMPRESSION; }

[[noreturn]] void failed(int code) { throw StateError("zlib cannot compress the data (error " + std::to_string(code) + ")"); }

} // namespace

Bytes deflateZlib(ByteView data, int level)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (const int code = compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), zlibLevel(level));
        code != Z_OK) {
        failed(code);
    }
    // compress2 has replaced the worst-case bound in size with the length it really wrote.
    out.resize(size);
    return out;
}

struct Deflater::State {
    z_stream stream {};
    // Set only once deflateInit succeeds, so the destructor never ends a stream that was not set
    // up.
    bool started = false;
    // Output room reused from one input to the next; only the bytes produced are copied out.
    std::unique_ptr<Bytef[]> room;
    std::size_t roomSize = 0;

    ~State()
    {
        if (started) {
            deflateEnd(&stream);
        }
    }
};

Deflater::Deflater(int level) : state_(std::make_unique<State>()), level_(zlibLevel(level)) { }

Deflater::~Deflater() = default;

Bytes Deflater::deflate(ByteView data)
{
    // Inputs past what one call of zlib takes go the one-shot way.
    if (data.size() > UINT_MAX / 2) {
        // level_ is already mapped; zlib's default is -1, which zlibLevel maps to itself again.
        return deflateZlib(data, level_);
    }
    State& state = *state_;
    z_stream& stream = state.stream;
    if (!state.started) {
        if (const int code = deflateInit(&stream, level_); code != Z_OK) {
            failed(code);
        }
        state.started = true;
    } else if (const int code = deflateReset(&stream); code != Z_OK) {
        failed(code);
    }
    const std::size_t bound = deflateBound(&stream, static_cast<uLong>(data.size()));
    if (bound > state.roomSize) {
        state.room = std::make_unique_for_overwrite<Bytef[]>(bound);
        state.roomSize = bound;
    }
    stream.next_in = const_cast<Bytef*>(data.data()); // zlib never writes its input
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = state.room.get();
    stream.avail_out = static_cast<uInt>(bound);
    // With deflateBound's room, one Z_FINISH call must reach the end, so even Z_OK counts as
    // failure.
    if (const int code = ::deflate(&stream, Z_FINISH); code != Z_STREAM_END) {
        failed(code);
    }
    // total_out restarts at zero with each reset, so it covers this input alone.
    return Bytes(state.room.get(), state.room.get() + stream.total_out);
}

} // namespace pdf::detail
