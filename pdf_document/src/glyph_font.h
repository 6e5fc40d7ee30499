#pragma once

// One font resource as the text page reads glyphs through it: codes cut from shown strings (one
// byte for simple fonts, the code space ranges of the Encoding CMap for composite ones), their
// widths and text, and the vertical extent of a glyph cell.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"
#include "fonts/font_program_text.h"
#include "pdf_cos/pdf_matrix.h"
#include "pdf_document/pdf_text_page.h"
#include "pdf_document/simple_font.h"
#include "pdf_document/type0_font.h"

namespace pdf::detail {

struct FontCode {
    std::uint32_t code = 0;
    // The CID of a composite font's code; the code itself for simple fonts.
    std::uint32_t cid = 0;
    std::uint8_t length = 1;
};

// The code space and CIDs of a composite font's Encoding CMap. Identity (and any predefined CMap,
// whose tables are not at hand) reads two-byte codes as their own CIDs.
class CodeSpace {
public:
    [[nodiscard]] static CodeSpace identity() { return {}; }
    // The codespacerange, cidrange and cidchar sections of an embedded CMap; when it declares no
    // code space, identity.
    [[nodiscard]] static CodeSpace parse(ByteView cmap);

    // The next code of `bytes` from `position`, which moves past it (at least one byte).
    [[nodiscard]] FontCode next(ByteView bytes, std::size_t& position) const;

private:
    struct Range {
        std::uint32_t low;
        std::uint32_t high;
        std::uint8_t length;
    };
    struct CidRange {
        std::uint32_t low;
        std::uint32_t high;
        std::uint32_t cid;
    };
    std::vector<Range> ranges_;
    // Sorted by `low`.
    std::vector<CidRange> cids_;
    bool mapsCids_ = false;
};

class GlyphFont {
public:
    // `fontDict` may be null (a missing resource): Latin-1 text and Helvetica widths.
    [[nodiscard]] static std::unique_ptr<GlyphFont> read(CosDocument& cos, const std::shared_ptr<CosDictionary>& fontDict);

    [[nodiscard]] const PdfTextPageFont& info() const { return info_; }

    // Appends the codes of a shown string.
    void codes(ByteView bytes, std::vector<FontCode>& out) const;
    // Horizontal advance in thousandths of text space; for vertical fonts the vertical advance
    // (positive, downwards).
    [[nodiscard]] double width(const FontCode& code) const;
    // Appends the code's text as code points; false when the font does not map the code (the
    // appended text is then a guess, U+FFFD where nothing better is known). A control character
    // is never text: it is appended as U+FFFD and the code counts as unmapped.
    bool unicode(const FontCode& code, std::u32string& out) const;
    // Word spacing applies to the single-byte code 32 only.
    [[nodiscard]] static bool isWordSpace(const FontCode& code) { return code.length == 1 && code.code == 32; }

    // The glyph cell's top and bottom in thousandths of text space.
    [[nodiscard]] double ascent() const { return ascent_; }
    [[nodiscard]] double descent() const { return descent_; }
    // The width of the font's space character in thousandths of text space, 0 when it has none.
    [[nodiscard]] double spaceWidth() const { return spaceWidth_; }
    [[nodiscard]] bool vertical() const { return info_.vertical; }

private:
    GlyphFont() = default;

    PdfTextPageFont info_;
    std::optional<SimpleFont> simple_;
    std::optional<Type0Font> composite_;
    CodeSpace codeSpace_;
    // Whether the codes of a composite font lead to CIDs: an Identity or an embedded Encoding
    // CMap. A predefined CMap's tables are not at hand, so its CIDs are unknown.
    bool cidsKnown_ = false;
    // The text of CIDs for a composite font without ToUnicode.
    std::optional<CidTextSource> cidText_;
    // Non-symbolic simple fonts without their own mapping for a printable ASCII code read it as
    // ASCII, which is what every standard Latin encoding does there.
    bool asciiIsReliable_ = false;
    double ascent_ = 750;
    double descent_ = -250;
    double spaceWidth_ = 0;
};

} // namespace pdf::detail
