#pragma once

// The constant tables of simple fonts: glyph names of the standard encodings, the built-in
// encodings of Symbol and ZapfDingbats as Unicode, and glyph names as Unicode text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pdf {

// WinAnsiEncoding (ISO 32000-1, D.2) for 32-255; none below 32 and at 127, 129, 141, 143, 144, 157.
[[nodiscard]] std::optional<std::string_view> winAnsiGlyphName(std::uint32_t code);
// The upper half of StandardEncoding only: the 54 codes from 161 to 251.
[[nodiscard]] std::optional<std::string_view> standardGlyphName(std::uint32_t code);
// MacRomanEncoding: Mac OS Roman without its 15 mathematical and Apple characters, the currency
// sign at 0xDB.
[[nodiscard]] std::optional<std::string_view> macRomanGlyphName(std::uint32_t code);
// The Symbol font's built-in encoding (189 codes).
[[nodiscard]] std::optional<char32_t> symbolUnicode(std::uint32_t code);
// The ZapfDingbats font's built-in encoding (201 codes).
[[nodiscard]] std::optional<char32_t> zapfDingbatsUnicode(std::uint32_t code);

// The text a glyph name stands for, as UTF-8: the Symbol font's own names (Delta is U+0394, not the
// increment sign), then the Adobe Glyph List, then the uniXXXX (groups of four upper-case hex
// digits) and uXXXX to uXXXXXX forms; a name none of these knows is read as its components, cut
// at the first period and split at underscores (a.sc is a, f_f_i is ffi). None when nothing maps.
[[nodiscard]] std::optional<std::string> glyphNameText(std::string_view name);

} // namespace pdf
