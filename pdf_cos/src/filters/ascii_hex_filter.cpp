#include "filters/filter_output_buffer.h"
#include "filters/filter_whitespace.h"
#include "pdf_cos/stream_filters.h"

namespace pdf {
namespace {

int hexValue(std::uint8_t byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    return -1;
}

} // namespace

FilterOutput decodeAsciiHex(ByteView data, const DecodeLimits& limits)
{
    detail::FilterOutputBuffer out(limits.maxDecodedBytes, data.size() / 2 + 1);
    int high = -1;
    for (const std::uint8_t byte : data) {
        if (detail::isFilterWhitespace(byte)) {
            continue;
        }
        if (byte == '>') {
            break;
        }
        const int digit = hexValue(byte);
        if (digit < 0) {
            detail::throwFilterError("invalid character in ASCIIHexDecode data");
        }
        if (high < 0) {
            high = digit;
        } else {
            out.push(static_cast<std::uint8_t>((high << 4) | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        out.push(static_cast<std::uint8_t>(high << 4));
    }
    return FilterOutput { out.take(), false };
}

} // namespace pdf
