/*
 * Turns a simple font dictionary into tables for its 256 one-byte codes: the text of each code,
 * the code for each text, and a width function. SimpleFont::decode reads the encoding first, takes
 * a text for each code from it, then lets ToUnicode replace those texts, and builds the reverse
 * table last so that it sees the final texts. The finished object answers textFor and encode from
 * its own tables, without going back to the document. encode uses the reverse table, which leaves
 * out codes the font does not declare, as long as it declares at least one.
 */
#include "pdf_document/simple_font.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "cos_numbers.h"
#include "fonts/font_program_text.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/font_encodings.h"
#include "pdf_document/pdf_standard_font.h"
#include "pdf_document/type0_font.h"
#include "utf8_text.h"

namespace pdf {
namespace {

using detail::GlyphNames;

// The base font name without a subset tag (everything up to the first "+"), lower-cased, equals
// the word: "ABCDEF+Symbol" is Symbol, "SymbolMT" is not.
bool isNamed(const std::optional<std::string>& baseFont, std::string_view word)
{
    if (!baseFont) {
        return false;
    }
    const std::size_t plus = baseFont->find('+');
    std::string rest = plus == std::string::npos ? *baseFont : baseFont->substr(plus + 1);
    std::transform(rest.begin(), rest.end(), rest.begin(), [](unsigned char c) { return std::tolower(c); });
    return rest == word;
}

GlyphNames namesOf(std::optional<std::string_view> (*table)(std::uint32_t))
{
    GlyphNames names;
    for (std::uint32_t code = 0; code < 256; ++code) {
        if (const auto name = table(code)) {
            names[code] = std::string(*name);
        }
    }
    return names;
}

// Any other name, the empty one included, gets the standard encoding's lookup.
std::optional<std::string_view> (*baseTable(std::string_view name))(std::uint32_t)
{
    if (name == "WinAnsiEncoding") {
        return winAnsiGlyphName;
    }
    if (name == "MacRomanEncoding") {
        return macRomanGlyphName;
    }
    return standardGlyphName;
}

std::string utf8Of(char32_t codePoint)
{
    std::string text;
    detail::appendUtf8(text, codePoint);
    return text;
}

std::u16string utf16Of(std::string_view text)
{
    std::u16string units;
    detail::forEachUtf16Unit(text, [&units](char16_t unit) { units.push_back(unit); });
    return units;
}

// `names` ends up as the combined result and `differences` keeps the overrides apart, since
// textForCode tries those before a Symbol or Dingbats table. `named` says whether the PDF itself
// gives a base, and stays false for an /Encoding name other than the three known ones.
struct Encoding {
    GlyphNames names;
    GlyphNames differences;
    bool named = false;
};

Encoding readEncoding(CosDocument& document, const CosDictionary* fontDict)
{
    Encoding encoding;
    const CosObjectPtr value = fontDict ? document.resolve(fontDict->get("Encoding")) : nullptr;
    if (const auto name = detail::nameOf(value)) {
        if (*name == "WinAnsiEncoding" || *name == "StandardEncoding" || *name == "MacRomanEncoding") {
            encoding.names = namesOf(baseTable(*name));
            encoding.named = true;
        }
    } else if (const auto dictionary = cosCast<CosDictionary>(value)) {
        const auto base = detail::nameOf(document.resolve(dictionary->get("BaseEncoding")));
        encoding.names = namesOf(baseTable(base.value_or("")));
        encoding.named = base.has_value();
        if (const auto differences = cosCast<CosArray>(document.resolve(dictionary->get("Differences")))) {
            // A number sets the current code, and each name takes it and moves on by one: [65 /B
            // /C 97 /x] sets 65 to B, 66 to C and 97 to x.
            std::int64_t code = 0;
            for (const auto& item : differences->items()) {
                const CosObjectPtr element = document.resolve(item);
                if (const auto* integer = element->as<CosInteger>()) {
                    code = integer->value();
                } else if (const auto* glyph = element->as<CosName>()) {
                    // A name at a code outside 0 to 255 is dropped but still counted, so the names
                    // after it keep their codes.
                    if (code >= 0 && code < 256) {
                        encoding.differences[static_cast<std::size_t>(code)] = glyph->value();
                    }
                    ++code;
                }
            }
        }
    }
    // Where the PDF names no base encoding, the program's own encoding is the base: a TeX font
    // embedded without /Encoding draws "fi" at code 12 and says so only in its program.
    if (!encoding.named && fontDict) {
        if (const auto builtIn = detail::builtInEncoding(document, *fontDict)) {
            // Only codes the program names are overwritten; the rest keep the standard name set
            // above, if any.
            for (std::size_t code = 0; code < 256; ++code) {
                if ((*builtIn)[code]) {
                    encoding.names[code] = (*builtIn)[code];
                }
            }
        }
    }
    // Last, so that a difference wins over both the PDF's base and the program's encoding.
    for (std::size_t code = 0; code < 256; ++code) {
        if (encoding.differences[code]) {
            encoding.names[code] = encoding.differences[code];
        }
    }
    return encoding;
}

// The first that exists: the difference name; the font's own Dingbats or Symbol encoding; the
// code's name; the Latin-1 character (the only one that leaves `mapped` false).
std::string textForCode(std::uint32_t code, const Encoding& encoding, bool dingbats, bool symbol, bool& mapped)
{
    mapped = true;
    if (encoding.differences[code]) {
        if (auto text = glyphNameText(*encoding.differences[code])) {
            return *text;
        }
    }
    if (dingbats) {
        if (const auto c = zapfDingbatsUnicode(code)) {
            return utf8Of(*c);
        }
    }
    if (symbol) {
        if (const auto c = symbolUnicode(code)) {
            return utf8Of(*c);
        }
    }
    if (encoding.names[code]) {
        if (auto text = glyphNameText(*encoding.names[code])) {
            return *text;
        }
    }
    mapped = false;
    return code >= 32 ? utf8Of(code) : std::string();
}

} // namespace

SimpleFont::SimpleFont(std::array<std::string, 256> textByCode,
    std::unordered_map<std::u16string, std::uint8_t> codeByText, WidthFunction widths, std::array<bool, 256> mapped)
    : textByCode_(std::move(textByCode)), codeByText_(std::move(codeByText)), widths_(std::move(widths)), mapped_(mapped)
{
    for (const auto& [text, code] : codeByText_) {
        maxTextLength_ = std::max(maxTextLength_, text.size());
    }
}

SimpleFont SimpleFont::decode(CosDocument& document, const std::shared_ptr<CosDictionary>& fontDict)
{
    const CosDictionary* dictionary = fontDict.get();
    const auto baseFont = dictionary ? detail::nameOf(document.resolve(dictionary->get("BaseFont"))) : std::nullopt;
    const bool dingbats = isNamed(baseFont, "zapfdingbats");
    const bool symbol = isNamed(baseFont, "symbol");
    const Encoding encoding = readEncoding(document, dictionary);

    std::array<std::string, 256> textByCode;
    std::array<bool, 256> declared {};
    std::array<bool, 256> mapped {};
    for (std::uint32_t code = 0; code < 256; ++code) {
        textByCode[code] = textForCode(code, encoding, dingbats, symbol, mapped[code]);
        // A code counts as declared when it has a glyph name, when it is printable ASCII under a
        // named base, or when a Dingbats or Symbol font gives it text.
        declared[code] = encoding.names[code].has_value() || (encoding.named && code >= 32 && code <= 126)
            || ((dingbats || symbol) && !textByCode[code].empty());
    }
    if (dictionary) {
        try {
            const ToUnicodeMap toUnicode = readToUnicode(document, *dictionary);
            for (std::uint32_t code = 0; code < 256 && !toUnicode.empty(); ++code) {
                const auto text = toUnicode.find(code);
                // An empty mapping does not erase the text the encoding gave.
                if (text && !text->empty()) {
                    textByCode[code] = *text;
                    declared[code] = true;
                    mapped[code] = true;
                }
            }
        } catch (const CosException&) {
            // A ToUnicode that cannot be decoded or read is ignored: the encoding still gives text.
        }
    }
    // If nothing is declared, the Latin-1 fallback texts are all there is, and every code with
    // text may be used for encoding.
    const bool anyDeclared = std::find(declared.begin(), declared.end(), true) != declared.end();
    std::unordered_map<std::u16string, std::uint8_t> codeByText;
    for (std::uint32_t code = 0; code < 256; ++code) {
        if ((!anyDeclared || declared[code]) && !textByCode[code].empty()) {
            // emplace keeps the first entry, so of several codes with the same text the lowest is
            // used.
            codeByText.emplace(utf16Of(textByCode[code]), static_cast<std::uint8_t>(code));
        }
    }
    return { std::move(textByCode), std::move(codeByText), widthsFor(document, fontDict), mapped };
}

// Returns a function that owns its copies of the widths and needs neither the document nor the
// dictionary afterwards. /Widths wins; without it the standard font named by /BaseFont is used, or
// Helvetica when the name is missing or unknown.
SimpleFont::WidthFunction SimpleFont::widthsFor(CosDocument& document, const std::shared_ptr<CosDictionary>& fontDict)
{
    double scale = 1;
    if (fontDict && detail::nameOf(document.resolve(fontDict->get("Subtype"))) == "Type3") {
        // Type3 glyph space maps to text space through FontMatrix; widths here are thousandths of
        // text space, as for every other font.
        if (const auto matrix = cosCast<CosArray>(document.resolve(fontDict->get("FontMatrix"))); matrix && !matrix->empty()) {
            // The scale is the matrix's first entry over 0.001: with 0.01 it is 10, and a /Widths
            // entry of 50 becomes 500.
            scale = detail::numberOf(document.resolve(matrix->at(0))).value_or(0.001) * 1000;
        }
    }
    if (const auto widths = fontDict ? cosCast<CosArray>(document.resolve(fontDict->get("Widths"))) : nullptr) {
        const double firstValue = detail::numberOf(document.resolve(fontDict->get("FirstChar"))).value_or(0);
        // Rounding and clamping come before the cast, because converting a double outside the
        // int64 range is undefined; the bound also keeps `code - first` from overflowing for
        // ordinary codes.
        const auto first = static_cast<std::int64_t>(std::clamp(std::round(firstValue), -1e15, 1e15));
        double missing = 0;
        if (const auto descriptor = cosCast<CosDictionary>(document.resolve(fontDict->get("FontDescriptor")))) {
            missing = detail::numberOf(document.resolve(descriptor->get("MissingWidth"))).value_or(0);
        }
        std::vector<double> values;
        values.reserve(widths->size());
        for (const auto& item : widths->items()) {
            values.push_back(detail::numberOf(document.resolve(item)).value_or(0) * scale);
        }
        missing *= scale;
        return [values = std::move(values), first, missing](std::int64_t code) {
            // With FirstChar 32, code 65 reads entry 33; codes before or after the array get the
            // missing width.
            const std::int64_t index = code - first;
            return index >= 0 && index < static_cast<std::int64_t>(values.size()) ? values[static_cast<std::size_t>(index)] : missing;
        };
    }
    const auto baseFont = fontDict ? detail::nameOf(document.resolve(fontDict->get("BaseFont"))) : std::nullopt;
    const PdfStandardFont face = (baseFont ? PdfStandardFont::tryFromName(*baseFont) : std::nullopt).value_or(PdfStandardFont::helvetica);
    return [face, scale](std::int64_t code) {
        return code >= 0 && code <= 255 ? face.width(static_cast<std::uint32_t>(code)) * scale : face.defaultWidth() * scale;
    };
}

const std::string& SimpleFont::textFor(std::int64_t code) const
{
    // A static string, because the method returns a reference that must outlive the call.
    static const std::string kNone;
    return code >= 0 && code < 256 ? textByCode_[static_cast<std::size_t>(code)] : kNone;
}

// Takes the longest known text at each position and never goes back on a choice: with codes for
// "f" and "fi", "fi" becomes one code. One position without a match fails the whole text, while
// empty text gives an empty result.
std::optional<Bytes> SimpleFont::encode(std::string_view text) const
{
    const std::u16string units = utf16Of(text);
    Bytes codes;
    std::size_t p = 0;
    while (p < units.size()) {
        bool matched = false;
        for (std::size_t n = std::min(maxTextLength_, units.size() - p); n >= 1 && !matched; --n) {
            const auto found = codeByText_.find(units.substr(p, n));
            if (found != codeByText_.end()) {
                codes.push_back(found->second);
                p += n;
                matched = true;
            }
        }
        if (!matched) {
            return std::nullopt;
        }
    }
    return codes;
}

} // namespace pdf
