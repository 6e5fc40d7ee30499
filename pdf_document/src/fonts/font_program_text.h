#pragma once

// What an embedded font program says about the text of its glyphs, for fonts whose PDF
// dictionary says nothing: the encoding built into a Type 1 or CFF program, the character maps
// and glyph names of a TrueType program, and the Unicode of the CIDs of Adobe's character
// collections. Producers such as TeX embed their fonts with no /Encoding and no /ToUnicode, so
// only the program knows that code 12 draws "fi".

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"

namespace pdf::detail {

// Glyph names by code; none where the program names no glyph.
using GlyphNames = std::array<std::optional<std::string>, 256>;

// The /Encoding of a Type 1 program's cleartext part: the `dup <code> /<name> put` entries of its
// array. None for StandardEncoding (read as the PDF's own StandardEncoding) and when there is none.
[[nodiscard]] std::optional<GlyphNames> type1BuiltInEncoding(ByteView program);

// The character maps and glyph names of a TrueType or OpenType program (sfnt). Reads only the table
// directory, `cmap` and `post`; every read is checked against the program.
class SfntGlyphText {
public:
    // None when the bytes are no sfnt or their table directory is cut short.
    [[nodiscard]] static std::optional<SfntGlyphText> read(ByteView program);

    // Code to glyph of the subtable (platform, encoding); empty when the font has no such subtable.
    [[nodiscard]] std::unordered_map<std::uint32_t, std::uint32_t> mappings(std::uint16_t platform, std::uint16_t encoding) const;
    // The glyph's text: the first character the font's Unicode subtable maps to it, else its post
    // table name through the glyph list. None when neither gives one.
    [[nodiscard]] std::optional<std::string> textOf(std::uint32_t glyph) const;
    // The same as a glyph name ("uniXXXX", "uXXXXX" or the post name), for an encoding's names.
    [[nodiscard]] std::optional<std::string> nameOf(std::uint32_t glyph) const;

private:
    struct Subtable {
        std::uint16_t platform;
        std::uint16_t encoding;
        std::size_t offset;
    };

    SfntGlyphText() = default;
    [[nodiscard]] std::optional<std::string> postName(std::uint32_t glyph) const;

    std::shared_ptr<const Bytes> program_;
    std::vector<Subtable> subtables_;
    // Glyph to the first Unicode character mapped to it.
    std::unordered_map<std::uint32_t, char32_t> unicodeOfGlyph_;
    // The names of post format 2 beyond the Macintosh ones, in order.
    std::vector<std::string> postNames_;
    std::size_t postOffset_ = 0;
    // post format 1 (Macintosh order only) or 2 (with names of its own).
    int postFormat_ = 0;
};

// A symbolic TrueType program's own encoding: the (3,0) subtable at the code or at 0xF000, 0xF100
// or 0xF200 plus the code, else the (1,0) subtable at the code, each glyph named through the
// program. None when neither subtable names any code.
[[nodiscard]] std::optional<GlyphNames> trueTypeBuiltInEncoding(const SfntGlyphText& font);

// The encoding built into the program a simple font's descriptor embeds (FontFile: Type 1;
// FontFile3: CFF; FontFile2 of a symbolic font: TrueType). None when there is no program, it
// states no encoding of its own, or it cannot be read (a program that fails to decode or parse is
// passed over; a reference cycle or an exhausted work budget is not).
[[nodiscard]] std::optional<GlyphNames> builtInEncoding(CosDocument& document, const CosDictionary& fontDict);

// Ascent and descent in thousandths of the em as the program embedded in a font descriptor states
// them: an sfnt's OS/2 typographic values, else its hhea ones; a CFF program's FontBBox. None when
// there is no program, it cannot be read, or it states no ascent above the baseline.
struct ProgramVerticalMetrics {
    double ascent = 0;
    double descent = 0;
};
[[nodiscard]] std::optional<ProgramVerticalMetrics> programVerticalMetrics(CosDocument& document, const CosDictionary& descriptor);

// The text of the CIDs of a composite font that has no ToUnicode: a CIDFontType2's embedded
// TrueType program through CIDToGIDMap and the program's Unicode map or glyph names; else, or when
// the program has nothing for the glyph, the character collection its CIDSystemInfo names
// (Adobe-Japan1, -GB1, -CNS1, -Korea1).
class CidTextSource {
public:
    [[nodiscard]] static CidTextSource read(CosDocument& document, const CosDictionary& cidFont);

    [[nodiscard]] std::optional<std::string> textOf(std::uint32_t cid) const;
    [[nodiscard]] bool empty() const { return !program_ && collection_ < 0; }

private:
    std::optional<SfntGlyphText> program_;
    // CID to glyph id from a CIDToGIDMap stream; empty for Identity.
    std::vector<std::uint16_t> glyphOfCid_;
    bool identityGlyphs_ = true;
    int collection_ = -1;
};

// The Unicode text of a CID of a character collection named by its registry and ordering
// ("Adobe-Japan1"); none for other collections and CIDs without text.
[[nodiscard]] std::optional<std::string> collectionCidText(std::string_view registryOrdering, std::uint32_t cid);

} // namespace pdf::detail
