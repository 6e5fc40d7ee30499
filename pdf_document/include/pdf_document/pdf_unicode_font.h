#pragma once

// A standard face written as a composite font (Type0, Identity-H) whose codes are the Unicode
// code points of the text, for appearance text beyond Latin-1. No font program is embedded: the
// widths and the ToUnicode map make the text measurable and extractable.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_add_object.h"
#include "pdf_document/pdf_standard_font.h"
#include "pdf_document/pdf_text_font.h"

namespace pdf {

class PdfUnicodeFont final : public PdfTextFont {
public:
    struct UsedCharacter {
        char32_t codePoint;
        // The two-byte code drawn: the code point itself within the Basic Multilingual Plane.
        std::uint16_t code;
        int width;
    };

    explicit PdfUnicodeFont(PdfStandardFont font) : font_(font) {}

    [[nodiscard]] const PdfStandardFont& font() const { return font_; }
    [[nodiscard]] std::string resourceName() const override { return "F1"; }
    [[nodiscard]] int ascent() const override { return font_.ascent(); }
    // 500 for every UTF-16 code unit outside 32-126, the face's width otherwise; times size / 1000.
    [[nodiscard]] double measure(std::string_view text, double size) const override;

    // Four lower-case hex digits per character, recording each character with its width. Two-byte
    // codes cannot hold characters beyond U+FFFF: each distinct one gets a code of its own from
    // the surrogate range D800-DFFF, which no character of the text can take, mapped back to it by
    // the ToUnicode map (after 2,048 of them, U+FFFD is drawn instead).
    [[nodiscard]] std::string encodeHex(std::string_view text);

    // The characters recorded so far, in order of first use.
    [[nodiscard]] const std::vector<UsedCharacter>& usedCharacters() const { return used_; }

    // Stores the font descriptor, the CIDFontType2 descendant (DW 500, W for the recorded
    // characters in order of first use) and the ToUnicode stream, in that order, and returns a new
    // dictionary whose one entry F1 is the Type0 font itself.
    [[nodiscard]] std::shared_ptr<CosDictionary> buildResource(const PdfAddObject& addObject) const;

private:
    [[nodiscard]] int widthOf(char32_t codePoint) const;
    [[nodiscard]] std::uint16_t record(char32_t codePoint);

    PdfStandardFont font_;
    std::vector<UsedCharacter> used_;
    std::unordered_map<char32_t, std::size_t> index_;
    std::uint16_t nextSupplementaryCode_ = 0xD800;
};

} // namespace pdf
