/*
 * Writes Unicode text in a composite font that names a standard face and embeds no program.
 * encodeHex gives each character a two-byte code through record, which also notes its width.
 * buildResource turns those notes into the width array and the ToUnicode map, so it must run after
 * the text has been encoded. Characters up to U+FFFF are their own codes, and later ones borrow
 * codes from the surrogate range.
 */
#include "pdf_document/pdf_unicode_font.h"

#include <algorithm>

#include "fonts/font_objects.h"
#include "fonts/to_unicode_cmap.h"
#include "utf8_text.h"

namespace pdf {
namespace {

// The width of code points without a glyph in the face's simple-font range, and the font's DW.
constexpr int kDefaultWidth = 500;
// Two-byte codes handed to characters beyond U+FFFF: the surrogate range, which UTF-8 text never
// decodes to.
constexpr std::uint16_t kLastSupplementaryCode = 0xDFFF;
} // namespace

// Only printable ASCII takes the width of the standard face. The rest gets the default, which is
// also what a viewer assumes for codes missing from the width array.
int PdfUnicodeFont::widthOf(char32_t codePoint) const
{
    return codePoint < 32 || codePoint > 126 ? kDefaultWidth : font_.width(codePoint);
}

double PdfUnicodeFont::measure(std::string_view text, double size) const
{
    long long total = 0;
    detail::forEachUtf16Unit(text, [&](char16_t unit) { total += widthOf(unit); });
    return static_cast<double>(total) * size / 1000.0;
}

// Returns the code of a character, assigning one on first use. A character keeps its code from
// then on, so text encoded earlier stays valid.
std::uint16_t PdfUnicodeFont::record(char32_t codePoint)
{
    if (const auto found = index_.find(codePoint); found != index_.end()) {
        return used_[found->second].code;
    }
    std::uint16_t code = 0;
    if (codePoint <= 0xFFFF) {
        code = static_cast<std::uint16_t>(codePoint);
    } else if (nextSupplementaryCode_ != 0 && nextSupplementaryCode_ <= kLastSupplementaryCode) {
        code = nextSupplementaryCode_;
        // After the last code the counter becomes 0, which marks the range as used up. Counting on
        // would reach 0xE000, a code that belongs to a character of its own.
        nextSupplementaryCode_ = code == kLastSupplementaryCode ? 0 : static_cast<std::uint16_t>(code + 1);
    } else {
        // With no codes left, the character is written as U+FFFD. That one lies below U+10000, so
        // the recursion ends after one step.
        return record(detail::kReplacementCharacter);
    }
    // The size before the push is the position the new entry will have.
    index_.emplace(codePoint, used_.size());
    used_.push_back({ codePoint, code, widthOf(codePoint) });
    return code;
}

// Each character gives four hex digits, so A becomes 0041. A character beyond U+FFFF also gives a
// single code, not a surrogate pair.
std::string PdfUnicodeFont::encodeHex(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 4);
    std::size_t position = 0;
    while (position < text.size()) {
        const std::uint16_t code = record(detail::nextCodePoint(text, position));
        for (const int shift : { 12, 8, 4, 0 }) {
            hex += kDigits[(code >> shift) & 0xF];
        }
    }
    return hex;
}

// Adds the descriptor, the descendant font and the ToUnicode stream in that order, because the
// later objects need the earlier references.
std::shared_ptr<CosDictionary> PdfUnicodeFont::buildResource(const PdfAddObject& addObject) const
{
    const std::string baseFont(font_.baseFont());

    auto descriptor = std::make_shared<CosDictionary>();
    descriptor->set("Type", detail::fontName("FontDescriptor"));
    descriptor->set("FontName", detail::fontName(baseFont));
    descriptor->set("Flags", detail::fontInteger(32));
    descriptor->set("FontBBox", detail::fontIntegers({ -166, -225, 1000, 931 }));
    descriptor->set("ItalicAngle", detail::fontInteger(0));
    descriptor->set("Ascent", detail::fontInteger(font_.ascent()));
    descriptor->set("Descent", detail::fontInteger(-225));
    descriptor->set("CapHeight", detail::fontInteger(718));
    descriptor->set("StemV", detail::fontInteger(80));
    const CosReference descriptorRef = addObject(descriptor);

    // First use first, nothing merged: each code with its own one-element width array.
    auto widths = std::make_shared<CosArray>();
    for (const UsedCharacter& used : used_) {
        if (used.width != kDefaultWidth) {
            // Code 65 with width 667 is written as 65 [667]. Widths equal to DW need no entry.
            widths->add(detail::fontInteger(used.code));
            widths->add(detail::fontIntegers({ used.width }));
        }
    }
    auto descendant = std::make_shared<CosDictionary>();
    descendant->set("Type", detail::fontName("Font"));
    descendant->set("Subtype", detail::fontName("CIDFontType2"));
    descendant->set("BaseFont", detail::fontName(baseFont));
    descendant->set("CIDSystemInfo", detail::identitySystemInfo());
    descendant->set("FontDescriptor", detail::fontReference(descriptorRef));
    descendant->set("DW", detail::fontInteger(kDefaultWidth));
    descendant->set("W", widths);
    const CosReference descendantRef = addObject(descendant);

    std::vector<detail::ToUnicodeMapping> mappings;
    mappings.reserve(used_.size());
    for (const UsedCharacter& used : used_) {
        // For borrowed codes this is the only link back to the real character, so text extraction
        // depends on it.
        mappings.push_back({ used.code, used.codePoint });
    }
    // The map is built in ascending code order, while used_ keeps its order of first use because
    // index_ holds positions in it.
    std::sort(mappings.begin(), mappings.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
    const CosReference toUnicodeRef = addObject(detail::toUnicodeCMapStream(mappings));

    auto resource = std::make_shared<CosDictionary>();
    resource->set("F1", detail::identityType0Font(baseFont, descendantRef, toUnicodeRef));
    return resource;
}

} // namespace pdf
