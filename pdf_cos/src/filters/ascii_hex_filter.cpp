/*
 * Decodes hexadecimal text, two digits to a byte, skipping whitespace and stopping at the > mark
 * or at the end of the data.
 */
#include "filters/filter_output_buffer.h"
#include "filters/filter_whitespace.h"
#include "filters/filter_decoders.h"

namespace pdf {

FilterOutput decodeAsciiHex(ByteView data, const DecodeLimits& limits)
{
    detail::FilterOutputBuffer out(limits.maxDecodedBytes, data.size() / 2 + 1);
    // Holds the first digit of a pair; -1 means none is waiting, since 0 is a valid digit.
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
        // An odd last digit is completed with 0, so 7> gives 0x70.
        out.push(static_cast<std::uint8_t>(high << 4));
    }
    return FilterOutput { out.take(), false };
}

} // namespace pdf
