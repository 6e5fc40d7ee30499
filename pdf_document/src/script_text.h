#pragma once

// Shared by the readers of form scripts and field values, which count in UTF-16 code units the way
// the scripts' own language does: conversions, its white space, and its decimal number syntax.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pdf::detail {

[[nodiscard]] std::u16string utf16Of(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
[[nodiscard]] std::string utf8Of(std::u16string_view utf16);

// The characters of the Unicode White_Space property, and U+FEFF.
[[nodiscard]] bool isScriptWhiteSpace(char16_t unit);
[[nodiscard]] std::u16string_view trimScriptWhiteSpace(std::u16string_view text);

[[nodiscard]] inline bool isAsciiDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }
[[nodiscard]] inline bool isAsciiLetter(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z'); }
[[nodiscard]] inline char16_t asciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

// The length of the match of [+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)? at `position`; 0 for none.
[[nodiscard]] std::size_t decimalNumberLength(std::u16string_view text, std::size_t position);
// The whole text read by that syntax; none when it does not match whole. Too large an exponent
// gives an infinity, too small a zero.
[[nodiscard]] std::optional<double> decimalNumberOf(std::u16string_view text);

} // namespace pdf::detail
