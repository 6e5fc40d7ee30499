/*
 * Expands run-length data into a buffer given the decoded-size limit: a length byte below 128
 * copies the next length + 1 bytes, one above 128 repeats the next byte, and 128 or the end of the
 * input stops it.
 */
#include <algorithm>

#include "filters/filter_output_buffer.h"
#include "filters/filter_decoders.h"

namespace pdf {

FilterOutput decodeRunLength(ByteView data, const DecodeLimits& limits)
{
    detail::FilterOutputBuffer out(limits.maxDecodedBytes, data.size() * 2);
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t length = data[i++];
        if (length == 128) {
            break;
        }
        if (length < 128) {
            // A literal run cut off by the end of the input yields the bytes that are there.
            const std::size_t count = std::min<std::size_t>(length + 1u, data.size() - i);
            out.append(data.subspan(i, count));
            i += count;
            continue;
        }
        if (i >= data.size()) {
            break;
        }
        // 255 repeats the byte twice, 129 repeats it 128 times.
        out.repeat(data[i++], 257u - length);
    }
    return FilterOutput { out.take(), false };
}

} // namespace pdf
