/*
 * Decodes ASCII85 text by gathering five base-85 digits into a 32-bit value and writing it out as
 * four bytes, with the size limit kept by the output buffer.
 */
#include <array>

#include "filters/filter_output_buffer.h"
#include "filters/filter_whitespace.h"
#include "filters/filter_decoders.h"

namespace pdf {
namespace {

[[noreturn]] void throwInvalid()
{
    detail::throwFilterError("invalid character in ASCII85Decode data");
}

// Appends the first `count` bytes of a group's big-endian 32-bit value (its low 32 bits when the
// digits overflow them).
void emitGroup(detail::FilterOutputBuffer& out, std::uint64_t value, std::size_t count)
{
    const auto word = static_cast<std::uint32_t>(value);
    const std::array<std::uint8_t, 4> bytes { static_cast<std::uint8_t>(word >> 24),
        static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word) };
    out.append(std::span(bytes).first(count));
}

} // namespace

FilterOutput decodeAscii85(ByteView data, const DecodeLimits& limits)
{
    // Five digits give four bytes; the extra four leave room for a last partial group.
    detail::FilterOutputBuffer out(limits.maxDecodedBytes, data.size() / 5 * 4 + 4);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (const std::uint8_t byte : data) {
        if (detail::isFilterWhitespace(byte)) {
            continue;
        }
        if (byte == '~') {
            break;
        }
        if (byte == 'z') {
            // The z shorthand stands for a whole group of four zero bytes, so it may not appear
            // inside one.
            if (digits != 0) {
                throwInvalid();
            }
            out.repeat(0, 4);
            continue;
        }
        if (byte < '!' || byte > 'u') {
            throwInvalid();
        }
        value = value * 85 + (byte - '!');
        // For example, 87cUR adds up to 1214606444, or 0x48656C6C, the text Hell.
        if (++digits == 5) {
            emitGroup(out, value, 4);
            value = 0;
            digits = 0;
        }
    }
    if (digits == 1) {
        detail::throwFilterError("truncated ASCII85Decode data");
    }
    if (digits > 1) {
        for (std::size_t i = digits; i < 5; ++i) {
            // Missing digits count as the highest, 84, so the kept bytes come out right: 5l
            // becomes 0x41028C2F, whose first byte is the A that was encoded.
            value = value * 85 + 84;
        }
        emitGroup(out, value, digits - 1);
    }
    return FilterOutput { out.take(), false };
}

} // namespace pdf
