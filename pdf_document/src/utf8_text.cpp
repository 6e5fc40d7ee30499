/*
 * Converts between UTF-8 and code points one at a time; the decoder answers bad input with U+FFFD
 * instead of failing.
 */
#include "utf8_text.h"

namespace pdf::detail {

// `position` must be below text.size() on entry, because the lead byte is read before any bounds
// check.
char32_t nextCodePoint(std::string_view text, std::size_t& position)
{
    const auto lead = static_cast<unsigned char>(text[position++]);
    if (lead < 0x80) {
        return lead;
    }
    // Trailing bytes and the smallest value each length may encode (anything below is overlong).
    int trailing = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3, value = lead & 0x07u, smallest = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2, value = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1, value = lead & 0x1Fu, smallest = 0x80;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF land here, with one byte consumed.
        return kReplacementCharacter;
    }
    for (; trailing > 0; --trailing) {
        if (position == text.size()) {
            return kReplacementCharacter;
        }
        const auto next = static_cast<unsigned char>(text[position]);
        // The offending byte stays unconsumed and starts the next code point: E2 41 gives U+FFFD,
        // then "A".
        if ((next & 0xC0u) != 0x80u) {
            return kReplacementCharacter;
        }
        value = (value << 6) | (next & 0x3Fu);
        ++position;
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // E0 80 80 decodes to 0, below 0x800, so it is rejected; F4 90 80 80 gives 0x110000, past the
    // limit.
    return value < smallest || value > 0x10FFFF || surrogate ? kReplacementCharacter : value;
}

void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
        return;
    }
    // Leading byte marker and continuation count by size class.
    const int continuation = codePoint < 0x800 ? 1 : codePoint < 0x10000 ? 2 : 3;
    constexpr unsigned char kLeadMarks[] = { 0, 0xC0, 0xE0, 0xF0 };
    // U+20AC has two continuation bytes: E0 | 2 gives E2, then the loop adds 82 and AC.
    out.push_back(static_cast<char>(kLeadMarks[continuation] | (codePoint >> (6 * continuation))));
    for (int shift = 6 * (continuation - 1); shift >= 0; shift -= 6) {
        out.push_back(static_cast<char>(0x80u | ((codePoint >> shift) & 0x3Fu)));
    }
}

} // namespace pdf::detail
