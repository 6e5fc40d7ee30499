/*
 * Looks up glyph names and Unicode characters by character code, and turns glyph names into UTF-8
 * text. The code lookups index 256-entry tables, except the dingbats one, which computes its
 * answer from runs of consecutive characters. The name lookup tries a name whole first and takes
 * it apart only when that fails. No state is kept between calls, and a miss comes back as nullopt.
 */
#include "pdf_document/font_encodings.h"

#include <algorithm>
#include <span>

#include "fonts/glyph_tables.h"
#include "utf8_text.h"

namespace pdf {
namespace {

// An empty entry marks a code without a name. The range test has to come first, since it keeps
// larger codes from indexing past the table.
std::optional<std::string_view> named(const std::array<std::string_view, 256>& table, std::uint32_t code)
{
    if (code > 255 || table[code].empty()) {
        return std::nullopt;
    }
    return table[code];
}

// Binary search, so the entries must be in ascending byte order of name; an entry out of order
// could be missed without any sign.
template <class Entry> const Entry* findByName(std::span<const Entry> entries, std::string_view name)
{
    const auto found = std::lower_bound(
        entries.begin(), entries.end(), name, [](const Entry& entry, std::string_view key) { return entry.name < key; });
    return found != entries.end() && found->name == name ? &*found : nullptr;
}

// Lowercase digits are refused, so "00e9" gives nothing while "00E9" gives 233. Callers pass four
// to six digits, which cannot overflow 32 bits.
std::optional<std::uint32_t> upperHex(std::string_view digits)
{
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

bool isScalarValue(std::uint32_t value) { return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF); }

// uniXXXX with one or more groups (each within the Basic Multilingual Plane), or u with four to
// six digits.
std::optional<std::string> unicodeNameForm(std::string_view name)
{
    std::string text;
    // Each group of four digits is one character: "uni00410042" gives "AB". One bad group, such as
    // a surrogate, rejects the whole name.
    if (name.starts_with("uni") && name.size() > 3 && (name.size() - 3) % 4 == 0) {
        for (std::size_t at = 3; at < name.size(); at += 4) {
            const auto value = upperHex(name.substr(at, 4));
            if (!value || !isScalarValue(*value)) {
                return std::nullopt;
            }
            detail::appendUtf8(text, *value);
        }
        return text;
    }
    if (name.starts_with("u") && name.size() >= 5 && name.size() <= 7) {
        const auto value = upperHex(name.substr(1));
        if (!value || !isScalarValue(*value)) {
            return std::nullopt;
        }
        detail::appendUtf8(text, *value);
        return text;
    }
    return std::nullopt;
}

// The symbol table is asked first and so wins for a name that the glyph list also holds.
std::optional<std::string> componentText(std::string_view name)
{
    if (const auto* symbol = findByName<detail::SymbolGlyph>(detail::kSymbolGlyphs, name)) {
        std::string text;
        detail::appendUtf8(text, detail::kSymbolUnicode[symbol->code]);
        return text;
    }
    if (const auto* entry = findByName<detail::GlyphListEntry>(detail::kGlyphList, name)) {
        return std::string(entry->text);
    }
    return unicodeNameForm(name);
}

} // namespace

std::optional<std::string_view> winAnsiGlyphName(std::uint32_t code) { return named(detail::kWinAnsiNames, code); }

std::optional<std::string_view> standardGlyphName(std::uint32_t code)
{
    // A code below 161 gives nothing, whatever its table entry holds.
    return code >= 161 ? named(detail::kStandardNames, code) : std::nullopt;
}

std::optional<std::string_view> macRomanGlyphName(std::uint32_t code) { return named(detail::kMacRomanNames, code); }

std::optional<char32_t> symbolUnicode(std::uint32_t code)
{
    if (code > 255 || detail::kSymbolUnicode[code] == 0) {
        return std::nullopt;
    }
    return detail::kSymbolUnicode[code];
}

std::optional<char32_t> zapfDingbatsUnicode(std::uint32_t code)
{
    // Runs of the dingbats block, with the characters Unicode places elsewhere.
    switch (code) {
    // These cases must be tested before the runs. Code 37 lies in the first run, which would make
    // it 0x2705 instead of 0x260E; codes 168 to 171 and 213 to 215 lie in no run.
    case 37:
        return 0x260E;
    case 42:
        return 0x261B;
    case 43:
        return 0x261E;
    case 72:
        return 0x2605;
    case 108:
        return 0x25CF;
    case 110:
        return 0x25A0;
    case 115:
        return 0x25B2;
    case 116:
        return 0x25BC;
    case 117:
        return 0x25C6;
    case 119:
        return 0x25D7;
    case 168:
        return 0x2663;
    case 169:
        return 0x2666;
    case 170:
        return 0x2665;
    case 171:
        return 0x2660;
    case 213:
        return 0x2192;
    case 214:
        return 0x2194;
    case 215:
        return 0x2195;
    default:
        break;
    }
    struct Run {
        std::uint32_t first, last;
        char32_t start;
    };
    static constexpr Run kRuns[] = { { 33, 126, 0x2701 }, { 128, 141, 0x2768 }, { 161, 167, 0x2761 },
        { 172, 181, 0x2460 }, { 182, 212, 0x2776 }, { 216, 239, 0x2798 }, { 241, 254, 0x27B1 } };
    // A code keeps its distance from the run's first code: 40 is 7 past 33, giving 0x2701 + 7 =
    // 0x2708. Codes between runs, such as 240, fall through to nullopt.
    for (const Run& run : kRuns) {
        if (code >= run.first && code <= run.last) {
            return run.start + (code - run.first);
        }
    }
    return std::nullopt;
}

std::optional<std::string> glyphNameText(std::string_view name)
{
    if (auto whole = componentText(name)) {
        return whole;
    }
    // A suffix from the first dot on is dropped and the rest is split at underscores:
    // "uni0066_uni0069.alt" gives "fi". For ".notdef" the base is empty, so the result is nullopt.
    const std::string_view base = name.substr(0, name.find('.'));
    std::string text;
    bool any = false;
    std::size_t start = 0;
    while (start <= base.size()) {
        const std::size_t end = std::min(base.find('_', start), base.size());
        const std::string_view component = base.substr(start, end - start);
        if (!component.empty()) {
            // A component that cannot be read is skipped, and the others still give their text.
            if (const auto part = componentText(component)) {
                text += *part;
                any = true;
            }
        }
        // Stepping past the underscore also ends the loop: after the last component, end is
        // base.size(), so start exceeds it.
        start = end + 1;
    }
    if (!any) {
        return std::nullopt;
    }
    return text;
}

} // namespace pdf
