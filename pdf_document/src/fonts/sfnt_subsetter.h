#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf_cos/cos_bytes.h"

namespace pdf::detail {

// The table directory of an sfnt program (TrueType or OpenType) with a copy of every table, and
// the writer that puts a complete file back together.
class Sfnt {
public:
    using Tables = std::vector<std::pair<std::string, Bytes>>;

    // ArgumentError "invalid sfnt directory", "invalid sfnt table", "overlapping sfnt tables".
    explicit Sfnt(ByteView bytes);

    [[nodiscard]] const Tables& tables() const { return tables_; }
    [[nodiscard]] const Bytes* table(std::string_view tag) const;

    // The program with `glyf` and `loca` cut to the glyphs kept (glyph 0, the ids requested below
    // numGlyphs and, recursively, the components of composite glyphs); none when the outlines would
    // not get shorter.
    [[nodiscard]] std::optional<Bytes> subsetTrueType(const std::vector<std::int64_t>& glyphIds) const;
    // The file with one table replaced.
    [[nodiscard]] Bytes buildWith(std::string_view tag, Bytes table) const;
    // The file of `tables` in tag order, without DSIG, with head's whole-file checksum adjustment.
    [[nodiscard]] Bytes build(Tables tables) const;

    // Sum of big-endian 32-bit words, the last one padded with zeros.
    [[nodiscard]] static std::uint32_t checksum(ByteView data);

private:
    std::array<std::uint8_t, 4> version_ {};
    Tables tables_;
};

} // namespace pdf::detail
