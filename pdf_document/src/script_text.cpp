/*
 * Converts text between UTF-8 and UTF-16, trims white space and reads decimal numbers, working on
 * views and keeping no state between calls. The number reader works in two steps:
 * decimalNumberLength checks the shape of the text, and only a text that matches from end to end
 * goes on to std::from_chars. Unpaired surrogates and numbers beyond the range of double give a
 * substitute value instead of an error.
 */
#include "script_text.h"

#include <charconv>
#include <limits>

#include "utf8_text.h"

namespace pdf::detail {

std::u16string utf16Of(std::string_view utf8)
{
    std::u16string units;
    // A UTF-8 sequence never gives more UTF-16 units than it has bytes: four bytes make a
    // surrogate pair, two units.
    units.reserve(utf8.size());
    forEachUtf16Unit(utf8, [&](char16_t unit) { units.push_back(unit); });
    return units;
}

std::string utf8Of(std::u16string_view utf16)
{
    std::string text;
    text.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above the 0x10000 offset: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            appendUtf8(text, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(utf16[i + 1]) - 0xDC00));
            ++i;
        } else {
            appendUtf8(text, high || low ? kReplacementCharacter : unit);
        }
    }
    return text;
}

bool isScriptWhiteSpace(char16_t unit)
{
    if (unit <= 0x20) {
        return unit == 0x20 || (unit >= 0x09 && unit <= 0x0D);
    }
    switch (unit) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return unit >= 0x2000 && unit <= 0x200A;
    }
}

std::u16string_view trimScriptWhiteSpace(std::u16string_view text)
{
    while (!text.empty() && isScriptWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isScriptWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::size_t decimalNumberLength(std::u16string_view text, std::size_t position)
{
    std::size_t at = position;
    const auto digitsFrom = [&](std::size_t from) {
        std::size_t end = from;
        while (end < text.size() && isAsciiDigit(text[end])) {
            ++end;
        }
        return end - from;
    };
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        ++at;
    }
    const std::size_t whole = digitsFrom(at);
    at += whole;
    if (whole > 0) {
        if (at < text.size() && text[at] == u'.') {
            ++at;
            at += digitsFrom(at);
        }
    } else {
        // Without whole digits the point must have a digit after it: ".5" has length 2, while "."
        // and "+" give 0.
        if (at >= text.size() || text[at] != u'.' || digitsFrom(at + 1) == 0) {
            return 0;
        }
        at += 1 + digitsFrom(at + 1);
    }
    if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == u'+' || text[exponent] == u'-')) {
            ++exponent;
        }
        // An "e" without digits stays outside the match, so "12e+" has length 2.
        if (const std::size_t digits = digitsFrom(exponent); digits > 0) {
            at = exponent + digits;
        }
    }
    return at - position;
}

std::optional<double> decimalNumberOf(std::u16string_view text)
{
    // Matching the whole text first also keeps out words such as "inf" and "nan", which from_chars
    // would take.
    if (text.empty() || decimalNumberLength(text, 0) != text.size()) {
        return std::nullopt;
    }
    // Only ASCII is left, and from_chars takes no leading "+".
    std::string ascii(text.begin() + (text.front() == u'+' ? 1 : 0), text.end());
    double value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // from_chars leaves `value` untouched here, so the result is built from the sign and the
    // exponent.
    if (error == std::errc::result_out_of_range) {
        const std::size_t mark = ascii.find_first_of("eE");
        const bool tiny = mark != std::string::npos && mark + 1 < ascii.size() && ascii[mark + 1] == '-';
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return ascii.front() == '-' ? -magnitude : magnitude;
    }
    return error == std::errc {} && end == ascii.data() + ascii.size() ? std::optional(value) : std::nullopt;
}

} // namespace pdf::detail
