#pragma once

// An embedded font program (TrueType or OpenType container, or bare CFF data) cut down to the
// glyphs a document shows. Glyph ids are kept: glyphs not kept become empty and nothing is
// renumbered, so character maps, metrics and a PDF's CIDToGIDMap stay valid as they are.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pdf_cos/cos_bytes.h"

namespace pdf {

class PdfSubsetFontProgram {
public:
    // ArgumentError naming what is wrong ("short font program", "unsupported font format",
    // "invalid sfnt directory", "font embedding rights prohibit subsetting", "color and variable
    // fonts are not subset", ...); RangeError for reads outside the data.
    [[nodiscard]] static PdfSubsetFontProgram parse(ByteView bytes);

    // The new program keeping glyph 0, the ids given (ids outside the font are ignored) and the
    // components of composite glyphs; none when it would not be smaller. Throws as parse does for
    // malformed outlines.
    [[nodiscard]] std::optional<Bytes> subset(const std::vector<std::int64_t>& glyphIds) const;

    // True when the outlines are CFF data (bare, or the OpenType "CFF " table).
    [[nodiscard]] bool hasCff() const;
    // The glyph a CID selects: through the charset of CID-keyed CFF data (0 for a CID no glyph
    // carries), the CID itself otherwise.
    [[nodiscard]] std::int64_t glyphForCid(std::int64_t cid) const;

    struct Parts;

private:
    explicit PdfSubsetFontProgram(std::shared_ptr<const Parts> parts) : parts_(std::move(parts)) {}
    std::shared_ptr<const Parts> parts_;
};

} // namespace pdf
