#pragma once

// A TrueType or OpenType font program (sfnt with TrueType outlines, or CFF outlines under "OTTO")
// read from its bytes: text mapped to glyph ids through the font's cmap, measured with its
// horizontal metrics, and written back as a composite font (Type0, Identity-H) with the whole
// program embedded, widths and a ToUnicode map for the glyphs actually drawn. The programs come
// from PDF files, so that regenerated or replaced text is drawn in the font it was drawn in.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_add_object.h"
#include "pdf_document/pdf_text_font.h"

namespace pdf {

class CosDocument;

class PdfEmbeddedFont final : public PdfTextFont {
public:
    // The chosen character-to-glyph subtable: format 4 (segments) or 12 (groups).
    struct CharacterMap {
        struct Group {
            std::uint32_t startCharCode;
            std::uint32_t endCharCode;
            std::uint32_t startGlyphId;
        };
        int format = 4;
        std::vector<std::uint16_t> endCodes;
        std::vector<std::uint16_t> startCodes;
        std::vector<std::int16_t> idDeltas;
        std::vector<std::uint16_t> idRangeOffsets;
        // Where the idRangeOffset array starts in the font data: glyph arrays are addressed from it.
        std::size_t idRangeOffsetsPosition = 0;
        std::vector<Group> groups;
    };

    // Fails with an ArgumentError naming what is wrong ("not a font (too short)", "WOFF fonts are
    // not supported; ...", "font has no cmap (cannot map text to glyphs)", ...), or with a
    // RangeError when a table points outside the data.
    [[nodiscard]] static PdfEmbeddedFont parse(ByteView bytes, std::string resourceName);
    // The TrueType or OpenType program embedded (FontFile2, else FontFile3) in the descendant of a
    // Type0 font; none on anything missing, mistyped, undecodable or unparseable. A bare CFF
    // program is not an sfnt and gives none too.
    [[nodiscard]] static std::optional<PdfEmbeddedFont> fromFontDict(
        CosDocument& document, const std::shared_ptr<CosDictionary>& fontDict, std::string resourceName);

    [[nodiscard]] std::string resourceName() const override { return resourceName_; }
    [[nodiscard]] int ascent() const override { return ascent_; }
    // Sum of the code points' glyph advances (each rounded to thousandths) times size / 1000.
    [[nodiscard]] double measure(std::string_view text, double size) const override;

    // 0 when the font has no glyph for the code point.
    [[nodiscard]] std::uint32_t glyphForRune(char32_t codePoint) const;
    // In thousandths of the em; glyphs beyond the long metrics take the last advance.
    [[nodiscard]] int advanceForGlyph(std::uint32_t glyph) const;
    // Two bytes per code point as hex digits, for showGlyphHex; each glyph is recorded with the
    // code point last drawn with it.
    [[nodiscard]] std::string encodeHex(std::string_view text);
    void resetUsage();
    // Glyph id and code point, in order of first use.
    [[nodiscard]] const std::vector<std::pair<std::uint32_t, char32_t>>& usedGlyphs() const { return used_; }

    // Stores the font file stream, the descriptor, the descendant CID font (W for the glyphs used)
    // and the ToUnicode stream, in that order, and returns a new dictionary whose one entry, under
    // the resource name, is the Type0 font itself.
    [[nodiscard]] std::shared_ptr<CosDictionary> buildResource(const PdfAddObject& addObject) const;

    [[nodiscard]] const std::string& postScriptName() const { return postScriptName_; }
    [[nodiscard]] const std::string& familyName() const { return familyName_; }
    [[nodiscard]] const Bytes& fontProgram() const { return *program_; }
    [[nodiscard]] int unitsPerEm() const { return unitsPerEm_; }
    [[nodiscard]] int numberOfHMetrics() const { return static_cast<int>(advanceWidths_.size()); }
    [[nodiscard]] bool isCff() const { return isCff_; }
    [[nodiscard]] const std::array<int, 4>& bbox() const { return bbox_; }
    [[nodiscard]] int italicAngle() const { return italicAngle_; }
    [[nodiscard]] int descent() const { return descent_; }
    [[nodiscard]] int capHeight() const { return capHeight_; }
    [[nodiscard]] int stemV() const { return stemV_; }
    [[nodiscard]] int flags() const { return flags_; }
    [[nodiscard]] const CharacterMap& characterMap() const { return cmap_; }

private:
    PdfEmbeddedFont() = default;

    std::string resourceName_;
    std::string postScriptName_;
    std::string familyName_;
    // Shared between copies: the program never changes once read.
    std::shared_ptr<const Bytes> program_;
    int unitsPerEm_ = 1000;
    std::vector<std::uint16_t> advanceWidths_;
    CharacterMap cmap_;
    bool isCff_ = false;
    std::array<int, 4> bbox_ {};
    int italicAngle_ = 0;
    int ascent_ = 0;
    int descent_ = 0;
    int capHeight_ = 0;
    int stemV_ = 80;
    int flags_ = 32;
    std::vector<std::pair<std::uint32_t, char32_t>> used_;
    std::unordered_map<std::uint32_t, std::size_t> usedIndex_;
};

} // namespace pdf
