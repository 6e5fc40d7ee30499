#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pdf::detail {

// Glyph names by code (empty where the encoding has none).
extern const std::array<std::string_view, 256> kWinAnsiNames;
extern const std::array<std::string_view, 256> kStandardNames;
extern const std::array<std::string_view, 256> kMacRomanNames;

// The Symbol font's built-in encoding as Unicode; 0 where it has no character.
extern const std::array<char32_t, 256> kSymbolUnicode;

// Glyph names of the Symbol font that stand for its own characters, sorted by name, with their code.
struct SymbolGlyph {
    std::string_view name;
    std::uint8_t code;
};
extern const std::array<SymbolGlyph, 176> kSymbolGlyphs;

// The Adobe Glyph List, sorted by name: each name with its text in UTF-8.
struct GlyphListEntry {
    std::string_view name;
    std::string_view text;
};
extern const std::array<GlyphListEntry, 4281> kGlyphList;

} // namespace pdf::detail
