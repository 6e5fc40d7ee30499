#pragma once

// Reading composite (Type0) fonts: the ToUnicode CMap and the widths of the first descendant
// CIDFont. Every code is read as two bytes and used as the CID; the Encoding CMap and CIDToGIDMap
// play no part in reading.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/interval_map.h"

namespace pdf {

// Code to text of a ToUnicode CMap. A bfrange with one destination is kept as one range.
class ToUnicodeMap {
public:
    // The text of the code as UTF-8 (possibly empty), or none when the CMap does not map it.
    [[nodiscard]] std::optional<std::string> find(std::uint64_t code) const;
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    // How many single codes and ranges are stored (the cost of the map).
    [[nodiscard]] std::size_t segmentCount() const { return entries_.segmentCount(); }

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

private:
    Type0Font(std::shared_ptr<CosDictionary> fontDict, std::shared_ptr<CosDictionary> descendantFont,
        ToUnicodeMap toUnicode, CidWidths widths, double defaultWidth);

    std::shared_ptr<CosDictionary> fontDict_;
    std::shared_ptr<CosDictionary> descendantFont_;
    ToUnicodeMap toUnicode_;
    CidWidths widths_;
    double defaultWidth_;
};

// The font's ToUnicode stream parsed, or an empty map when ToUnicode is not a stream.
[[nodiscard]] ToUnicodeMap readToUnicode(CosDocument& document, const CosDictionary& fontDict);

} // namespace pdf
