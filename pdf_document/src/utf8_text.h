#pragma once

// Text crosses the engine as UTF-8, but content streams, widths and the bidi order are defined on
// UTF-16 code units and code points: these helpers walk the one in terms of the others.

#include <cstddef>
#include <string>
#include <string_view>

namespace pdf::detail {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point starting at `position`, which moves past it. A malformed or overlong sequence, a
// surrogate or a value above U+10FFFF yields U+FFFD and consumes only its valid prefix (at least
// one byte), so walking never fails and never stalls.
char32_t nextCodePoint(std::string_view text, std::size_t& position);

// Code points above U+FFFF are two UTF-16 code units.
inline int utf16Length(char32_t codePoint) { return codePoint > 0xFFFF ? 2 : 1; }

void appendUtf8(std::string& out, char32_t codePoint);

// One code unit up to U+FFFF, a surrogate pair above.
inline void appendUtf16(std::u16string& out, char32_t codePoint)
{
    if (codePoint > 0xFFFF) {
        out += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    } else {
        out += static_cast<char16_t>(codePoint);
    }
}

// Calls `visit(codeUnit)` for each UTF-16 code unit of the text (surrogate pairs as two units).
template <class Visit> void forEachUtf16Unit(std::string_view text, Visit&& visit)
{
    std::size_t position = 0;
    while (position < text.size()) {
        const auto byte = static_cast<unsigned char>(text[position]);
        if (byte < 0x80) {
            ++position;
            visit(static_cast<char16_t>(byte));
            continue;
        }
        const char32_t codePoint = nextCodePoint(text, position);
        if (codePoint > 0xFFFF) {
            visit(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
            visit(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            visit(static_cast<char16_t>(codePoint));
        }
    }
}

} // namespace pdf::detail
