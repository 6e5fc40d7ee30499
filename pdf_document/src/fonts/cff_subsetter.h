#pragma once

// Subsetting of Compact Font Format programs (version 1, one font), bare as a FontFile3 stream
// holds them or as the `CFF ` table of an OpenType program.
//
// The subset is made in place: charstrings of glyphs that are not kept become a single endchar,
// the CharStrings INDEX is rebuilt, and every byte after it moves down by the bytes saved. Glyph
// ids, the charset, FDSelect, subroutines and every DICT stay as they are; the DICT numbers that
// hold offsets into the moved region are rewritten with the same encoded width, so no DICT or
// header INDEX changes size. A program whose offsets cannot keep their width is not subset.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pdf::detail {

class CffSubsetter {
public:
    // Nothing when the data is not CFF version 1 with exactly one font, or is malformed.
    [[nodiscard]] static std::optional<CffSubsetter> parse(std::span<const std::uint8_t> data);
    // As parse, but a malformed or unsupported program fails with an ArgumentError (a RangeError
    // for a read outside the data) whose message names what is wrong.
    [[nodiscard]] static CffSubsetter parseChecked(std::span<const std::uint8_t> data);

    [[nodiscard]] std::size_t glyphCount() const { return charStrings_.items.size(); }
    [[nodiscard]] bool cidKeyed() const { return cidKeyed_; }
    // CID-keyed: the glyph whose charset entry is `cid` (the later one when two share it), 0 when
    // none is; name-keyed: `cid` itself, as a PDF shows such a program's glyphs by id.
    [[nodiscard]] std::uint32_t glyphForCid(std::uint32_t cid) const;

    // A name-keyed program's own encoding: glyph names by code, from its custom Encoding (codes and
    // ranges, with their supplements) and its charset. Every code without a name when the program
    // uses the standard or expert encoding, and for a CID-keyed program.
    [[nodiscard]] std::array<std::optional<std::string>, 256> builtInEncoding() const;
    // The Top DICT's FontBBox (left, bottom, right, top in glyph units) when it is four whole numbers
    // and the program keeps the default FontMatrix (units of 1/1000 em); none otherwise.
    [[nodiscard]] std::optional<std::array<std::int64_t, 4>> fontBBox() const;

    // The new program keeping glyph 0, every glyph g < glyphCount() with keepGlyph[g] and, in a
    // name-keyed program, every glyph named with a standard-encoding name (SIDs 1 to 149), which a
    // simple font's encoding may reach by name. Charstrings of the other glyphs become endchar.
    // Nothing when the subset cannot be made or would not be smaller.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> subset(const std::vector<bool>& keepGlyph) const;
    // As subset, but a program that cannot be subset fails with an ArgumentError; nothing only
    // when the subset would not be smaller.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> subsetChecked(const std::vector<bool>& keepGlyph) const;

    struct Operand {
        std::int64_t value = 0;
        // Where the operand's first byte lies in the program.
        std::size_t position = 0;
    };
    // Operator (b0, or 12·256 + b1 for an escaped one) to its operands; a repeated operator
    // replaces the earlier entry.
    using Dict = std::map<std::uint32_t, std::vector<Operand>>;
    struct Index {
        std::size_t start = 0; // its count field
        std::size_t end = 0; // just past its data
        // Byte range [first, second) of each element.
        std::vector<std::pair<std::size_t, std::size_t>> items;
    };

private:
    CffSubsetter() = default;

    [[nodiscard]] Index index(std::int64_t offset) const;
    [[nodiscard]] Dict dict(std::size_t begin, std::size_t end) const;
    [[nodiscard]] std::vector<std::uint16_t> charset(std::int64_t offset, std::size_t glyphs) const;
    [[nodiscard]] std::optional<std::string> stringOf(std::uint16_t sid) const;

    std::vector<std::uint8_t> data_;
    Dict top_;
    Index charStrings_;
    Index strings_;
    bool cidKeyed_ = false;
    // Per glyph: its SID (name-keyed) or CID (CID-keyed).
    std::vector<std::uint16_t> charset_;
    // CID-keyed only, indexed by CID; 0 for a CID no glyph carries.
    std::vector<std::uint32_t> cidToGlyph_;
};

} // namespace pdf::detail
