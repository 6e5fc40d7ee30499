#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "filters/filter_output_buffer.h"
#include "filters/filter_decoders.h"

namespace pdf {
namespace {

// Owns one inflate state so that every exit, thrown ones included, releases it.
class InflateStream {
public:
    InflateStream()
    {
        if (inflateInit(&stream_) != Z_OK) {
            detail::throwFilterError("zlib: cannot initialise inflate");
        }
    }
    ~InflateStream() { inflateEnd(&stream_); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    z_stream* operator->() { return &stream_; }
    z_stream* get() { return &stream_; }

private:
    z_stream stream_ {};
};

std::string zlibMessage(const z_stream& stream, int code)
{
    if (stream.msg != nullptr) {
        return stream.msg;
    }
    return "error " + std::to_string(code);
}

} // namespace

FilterOutput inflateZlib(ByteView data, const DecodeLimits& limits)
{
    constexpr std::size_t kMinChunk = 16 * 1024;
    constexpr std::size_t kMaxChunk = 4 * 1024 * 1024;
    detail::FilterOutputBuffer out(limits.maxDecodedBytes, std::max(kMinChunk, data.size() * 8));
    InflateStream stream;
    // zlib counts input in 32-bit units: feed larger buffers in slices.
    std::size_t consumed = 0;
    std::size_t chunk = kMinChunk;
    int code = Z_OK;
    while (true) {
        if (stream->avail_in == 0 && consumed < data.size()) {
            const std::size_t slice = std::min<std::size_t>(data.size() - consumed, std::numeric_limits<uInt>::max());
            stream->next_in = const_cast<Bytef*>(data.data() + consumed); // zlib never writes input
            stream->avail_in = static_cast<uInt>(slice);
            consumed += slice;
        }
        const std::size_t before = out.size();
        const std::size_t room = std::min(chunk, limits.maxDecodedBytes - before);
        if (room == 0) {
            // The cap is reached: only the end of the stream may follow, no further output.
            std::uint8_t probe = 0;
            stream->next_out = &probe;
            stream->avail_out = 1;
            code = inflate(stream.get(), Z_NO_FLUSH);
            if (stream->avail_out == 0) {
                detail::throwDecodedTooLarge();
            }
        } else {
            stream->next_out = out.extend(room);
            stream->avail_out = static_cast<uInt>(room);
            code = inflate(stream.get(), Z_NO_FLUSH);
            out.shrinkTo(before + room - stream->avail_out);
        }
        chunk = std::min(chunk * 2, kMaxChunk);
        if (code == Z_STREAM_END) {
            return FilterOutput { out.take(), false };
        }
        if (code == Z_BUF_ERROR
            || (code == Z_OK && stream->avail_in == 0 && consumed == data.size() && stream->avail_out != 0)) {
            // No progress possible: the input ended before the deflate data did.
            if (stream->avail_in == 0 && consumed == data.size()) {
                return FilterOutput { out.take(), true };
            }
            continue;
        }
        // zlib checks the Adler-32 only once the final block is decoded, so all data is out: other
        // readers show such a stream, and the flag keeps writers from re-encoding it as sound.
        if (code == Z_DATA_ERROR && stream->msg != nullptr && std::string_view(stream->msg) == "incorrect data check") {
            return FilterOutput { out.take(), true };
        }
        if (code != Z_OK) {
            detail::throwFilterError("invalid Flate data: " + zlibMessage(*stream.get(), code));
        }
    }
}

FilterOutput decodeFlate(ByteView data, const FilterParameters& params, const DecodeLimits& limits)
{
    FilterOutput inflated = inflateZlib(data, limits);
    inflated.bytes = applyPredictor(std::move(inflated.bytes), params);
    return inflated;
}

} // namespace pdf
