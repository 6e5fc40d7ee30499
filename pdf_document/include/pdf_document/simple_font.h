#pragma once

// Reading and writing simple fonts (Type1, TrueType, Type3 and every font that is not Type0):
// one-byte codes to Unicode text and widths, and text back to the font's own codes.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"

namespace pdf {

class SimpleFont {
public:
    // Advance width of a code in thousandths of text space.
    using WidthFunction = std::function<double(std::int64_t code)>;

    // `fontDict` may be null (a font resource that is missing): Latin-1 text, Helvetica widths.
    // Malformed encodings and widths are read as far as they go; a broken ToUnicode is ignored.
    [[nodiscard]] static SimpleFont decode(CosDocument& document, const std::shared_ptr<CosDictionary>& fontDict);
    // Widths, FirstChar and MissingWidth; else the standard face the base font names; else
    // Helvetica. A Type3 font's widths are glyph space, brought to text space by its FontMatrix.
    [[nodiscard]] static WidthFunction widthsFor(CosDocument& document, const std::shared_ptr<CosDictionary>& fontDict);

    SimpleFont(std::array<std::string, 256> textByCode, std::unordered_map<std::u16string, std::uint8_t> codeByText,
        WidthFunction widths, std::array<bool, 256> mapped = {});

    // The code's text as UTF-8, or "" when it has none.
    [[nodiscard]] const std::string& textFor(std::int64_t code) const;
    // Whether the code's text comes from the font's ToUnicode map, a glyph name of its encoding or
    // the Symbol and ZapfDingbats tables, rather than from reading the code as Latin-1.
    [[nodiscard]] bool hasUnicodeMapping(std::int64_t code) const
    {
        return code >= 0 && code < 256 && mapped_[static_cast<std::size_t>(code)];
    }
    [[nodiscard]] double widthOf(std::int64_t code) const { return widths_(code); }
    // The codes that spell the text, longest match first; none when some part cannot be spelt.
    [[nodiscard]] std::optional<Bytes> encode(std::string_view text) const;
    // UTF-16 length of the longest text a code stands for (at least 1).
    [[nodiscard]] std::size_t maxTextLength() const { return maxTextLength_; }
    [[nodiscard]] const std::unordered_map<std::u16string, std::uint8_t>& codeByText() const { return codeByText_; }

private:
    std::array<std::string, 256> textByCode_;
    std::unordered_map<std::u16string, std::uint8_t> codeByText_;
    WidthFunction widths_;
    std::array<bool, 256> mapped_;
    std::size_t maxTextLength_ = 1;
};

} // namespace pdf
