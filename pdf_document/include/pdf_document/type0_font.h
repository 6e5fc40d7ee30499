#pragma once

// Reading composite (Type0) fonts: the ToUnicode CMap and the widths of the first descendant
// CIDFont. Every code is read as two bytes and used as the CID; the Encoding CMap and CIDToGIDMap
// play no part in reading.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_incremental_updater.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/interval_map.h"
#include "pdf_document/pdf_embedded_font.h"

namespace pdf {

// Code to text of a ToUnicode CMap. A bfrange with one destination is kept as one range.
class ToUnicodeMap {
public:
    // The text of the code as UTF-8 (possibly empty), or none when the CMap does not map it.
    [[nodiscard]] std::optional<std::string> find(std::uint64_t code) const;
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    // How many single codes and ranges are stored (the cost of the map).
    [[nodiscard]] std::size_t segmentCount() const { return entries_.segmentCount(); }
    // Every mapped code up to `lastCode`, ascending, with its text as UTF-16 units.
    [[nodiscard]] std::vector<std::pair<std::uint64_t, std::u16string>> codesUpTo(std::uint64_t lastCode) const;

    void set(std::uint64_t code, std::u16string units);
    // Codes low..high: the units, the last increased by the code's distance from low.
    void setRange(std::uint64_t low, std::uint64_t high, std::u16string units);

private:
    struct Destination {
        std::uint64_t origin;
        std::u16string units;
        bool increments;
    };
    detail::IntervalMap<std::uint64_t, Destination> entries_;
};

// Widths of CIDs from a W array, ranges kept as ranges.
class CidWidths {
public:
    [[nodiscard]] std::optional<double> find(std::int64_t cid) const;
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] std::size_t segmentCount() const { return entries_.segmentCount(); }
    void set(std::int64_t first, std::int64_t last, double width) { entries_.assign(first, last, width); }

private:
    detail::IntervalMap<std::int64_t, double> entries_;
};

// The bfchar and bfrange sections of a ToUnicode CMap, read as Latin-1 text: bfchar entries first,
// then bfrange entries, a later entry replacing an earlier one; a one-destination range covers at
// most 65,536 codes. Destinations are UTF-16BE in groups of four hex digits (a shorter rest is
// dropped). A code wider than 64 bits is CosParseException; anything else malformed is skipped.
[[nodiscard]] ToUnicodeMap parseToUnicodeCmap(ByteView bytes);

// The W array of a CIDFont; empty unless W resolves to an array. Wrong types are skipped or give 0.
[[nodiscard]] CidWidths parseCidWidths(CosDocument& document, const CosDictionary& cidFont);

// DW of a CIDFont when it is a number, else 1000.
[[nodiscard]] double cidDefaultWidth(CosDocument& document, const CosDictionary& cidFont);

class Type0Font {
public:
    // For reading. A ToUnicode stream that fails to decode or parse fails the call.
    [[nodiscard]] static Type0Font decode(CosDocument& document, std::shared_ptr<CosDictionary> fontDict);

    [[nodiscard]] const std::shared_ptr<CosDictionary>& fontDict() const { return fontDict_; }
    // The first descendant when it resolves to a dictionary, else the Type0 dictionary itself.
    [[nodiscard]] const std::shared_ptr<CosDictionary>& descendantFont() const { return descendantFont_; }
    [[nodiscard]] const ToUnicodeMap& toUnicode() const { return toUnicode_; }
    [[nodiscard]] const CidWidths& widths() const { return widths_; }
    [[nodiscard]] double defaultWidth() const { return defaultWidth_; }

    // widths[code], else the default width.
    [[nodiscard]] double widthOf(std::int64_t code) const;
    // toUnicode[code], else "".
    [[nodiscard]] std::string textFor(std::int64_t code) const;

    // For replacing text with the font's own glyphs: Identity-H codes over a CIDFontType2 whose
    // CIDToGIDMap is Identity or absent (so a code is a glyph id), an embedded TrueType or
    // OpenType program that parses, and a ToUnicode map that is not empty. None otherwise, also
    // on any error while reading them.
    [[nodiscard]] static std::optional<Type0Font> forEditing(CosDocument& document, std::shared_ptr<CosDictionary> fontDict);
    // The program of an editable font; none for a font made by decode.
    [[nodiscard]] const std::optional<PdfEmbeddedFont>& embedded() const { return embedded_; }
    // 0 when the program has no glyph for the code point (or there is no program).
    [[nodiscard]] std::uint32_t glyphForRune(char32_t codePoint) const;
    // The program's advance in thousandths.
    [[nodiscard]] int advanceForGlyph(std::uint32_t glyph) const;
    // Whether replacement text may draw the code point with the program's glyph: there is one, and
    // the font's ToUnicode maps that glyph to nothing or to this very character. A glyph that
    // other text of the file already reads as something else is never remapped.
    [[nodiscard]] bool canDraw(char32_t codePoint) const;
    // The width to count for the glyph: its W width when it has one (never changed), else the
    // program's advance. A glyph without a W width or without a ToUnicode text is recorded so that
    // the commit adds what is missing.
    double recordGlyph(std::uint32_t glyph, char32_t codePoint);
    [[nodiscard]] bool isDirty() const { return !recordedGlyphs_.empty(); }
    [[nodiscard]] const std::map<std::uint32_t, char32_t>& recordedGlyphs() const { return recordedGlyphs_; }
    // Adds the recorded glyphs to W (after the existing entries, which stay as they are) and
    // writes a new ToUnicode stream holding every mapping with the recorded ones added; records
    // the changed dictionaries with the updater. Nothing happens when nothing is recorded.
    void commitFontDict(CosDocument& document, CosIncrementalUpdater& updater);

private:
    Type0Font(std::shared_ptr<CosDictionary> fontDict, std::shared_ptr<CosDictionary> descendantFont,
        ToUnicodeMap toUnicode, CidWidths widths, double defaultWidth);

    std::shared_ptr<CosDictionary> fontDict_;
    std::shared_ptr<CosDictionary> descendantFont_;
    ToUnicodeMap toUnicode_;
    CidWidths widths_;
    double defaultWidth_;
    std::optional<PdfEmbeddedFont> embedded_;
    std::map<std::uint32_t, char32_t> recordedGlyphs_;
};

// The font's ToUnicode stream parsed, or an empty map when ToUnicode is not a stream.
[[nodiscard]] ToUnicodeMap readToUnicode(CosDocument& document, const CosDictionary& fontDict);

} // namespace pdf
