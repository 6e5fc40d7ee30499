/*
 * Reads the ToUnicode map and CID widths of a composite font, and can extend both when new text
 * uses more glyphs. The parsers cut the CMap text into sections and tokens, then store codes and
 * widths as ranges in the two map types, which Type0Font looks up for text and width. For editing,
 * the font must come from forEditing, since it alone attaches the embedded font program. After
 * that canDraw tests a character, recordGlyph notes what the font lacks for a glyph, and
 * commitFontDict writes the gathered widths and texts to the document.
 */
#include "pdf_document/type0_font.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>

#include "fonts/font_objects.h"
#include "fonts/to_unicode_cmap.h"
#include "pdf_cos/cos_exceptions.h"
#include "utf8_text.h"

namespace pdf {
namespace {

// The most codes one range with a single destination may cover: 0 to FFFFFFFF is cut to 0 to FFFF.
constexpr std::uint64_t kMaxRangeCodes = 65536;

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A token of a bfchar or bfrange section: the digits of a <hex> string, or a bracket.
struct CmapToken {
    enum Kind { hex, open, close } kind;
    std::string_view digits;
};

// The <hex> strings (and, when asked, brackets) of a section, in order; everything else, <<, hex
// strings holding other characters and unterminated ones included, is passed over.
std::vector<CmapToken> sectionTokens(std::string_view section, bool brackets)
{
    std::vector<CmapToken> tokens;
    std::size_t at = 0;
    while (at < section.size()) {
        const char c = section[at];
        if (brackets && (c == '[' || c == ']')) {
            tokens.push_back({ c == '[' ? CmapToken::open : CmapToken::close, {} });
            ++at;
            continue;
        }
        if (c != '<') {
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        while (end < section.size() && hexValue(section[end]) >= 0) {
            ++end;
        }
        // At least one digit and a closing ">" are needed. For "<<" the first "<" fails here and
        // only it is skipped, so the second is tried as a start of its own.
        if (end > at + 1 && end < section.size() && section[end] == '>') {
            tokens.push_back({ CmapToken::hex, section.substr(at + 1, end - at - 1) });
            at = end + 1;
        } else {
            ++at;
        }
    }
    return tokens;
}

// Expects hex digits only, as sectionTokens delivers them; hexValue's -1 would spoil the value.
std::uint64_t codeOf(std::string_view digits)
{
    std::uint64_t value = 0;
    for (const char c : digits) {
        // Tests the top four bits before they are shifted out, so leading zeros do not count
        // towards the width.
        if (value >> 60 != 0) {
            throw CosParseException("ToUnicode code wider than 64 bits");
        }
        value = (value << 4) | static_cast<std::uint64_t>(hexValue(c));
    }
    return value;
}

// UTF-16 code units of four digits each; an incomplete last group is dropped.
std::u16string unitsOf(std::string_view digits)
{
    std::u16string units;
    for (std::size_t at = 0; at + 4 <= digits.size(); at += 4) {
        unsigned unit = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            unit = (unit << 4) | static_cast<unsigned>(hexValue(digits[at + i]));
        }
        units.push_back(static_cast<char16_t>(unit));
    }
    return units;
}

// The text between every begin keyword and the first end keyword after it.
template <class Visit> void forEachSection(std::string_view text, std::string_view begin, std::string_view end, Visit&& visit)
{
    std::size_t from = 0;
    while (true) {
        const std::size_t open = text.find(begin, from);
        if (open == std::string_view::npos) {
            return;
        }
        // The search for the end starts after the keyword; a section that is never closed ends the
        // scan without being visited.
        const std::size_t close = text.find(end, open + begin.size());
        if (close == std::string_view::npos) {
            return;
        }
        visit(text.substr(open + begin.size(), close - open - begin.size()));
        from = close + end.size();
    }
}

// Takes two hex tokens as the low and high code and lets the third decide the form: a hex string
// maps the whole range with increasing last units, an opening bracket starts a list with one text
// per code. Tokens that fit neither form are stepped over so that reading can go on.
void readRanges(ToUnicodeMap& map, const std::vector<CmapToken>& tokens)
{
    std::size_t j = 0;
    while (j < tokens.size()) {
        if (tokens[j].kind != CmapToken::hex || j + 1 >= tokens.size() || tokens[j + 1].kind != CmapToken::hex) {
            ++j;
            continue;
        }
        const std::uint64_t low = codeOf(tokens[j].digits);
        const std::uint64_t high = codeOf(tokens[j + 1].digits);
        if (j + 2 >= tokens.size()) {
            return;
        }
        const CmapToken& third = tokens[j + 2];
        if (third.kind == CmapToken::hex) {
            if (high >= low) {
                map.setRange(low, std::min(high, low + (kMaxRangeCodes - 1)), unitsOf(third.digits));
            }
            j += 3;
        } else if (third.kind == CmapToken::open) {
            j += 3;
            // The list, not the high code, says how many codes it covers.
            for (std::uint64_t code = low; j < tokens.size() && tokens[j].kind == CmapToken::hex; ++j, ++code) {
                // A low code of 0010 with a list of 0041 and 0042 sets 0010 to "A" and 0011 to
                // "B".
                map.set(code, unitsOf(tokens[j].digits));
            }
            if (j < tokens.size() && tokens[j].kind == CmapToken::close) {
                ++j;
            }
        } else {
            j += 2;
        }
    }
}

// UTF-16 units to UTF-8; a last unit pushed past U+FFFF by a range stands for that code point.
std::string textOf(const std::u16string& units, std::uint64_t lastIncrease)
{
    std::vector<std::uint64_t> values(units.begin(), units.end());
    if (!values.empty()) {
        // Added in 64 bits, before surrogates are joined: D83D DE00 raised by 2 becomes D83D DE02,
        // U+1F602, and FFFF raised by 1 becomes U+10000 instead of wrapping to 0.
        values.back() += lastIncrease;
    }
    const auto isHigh = [](std::uint64_t v) { return v >= 0xD800 && v <= 0xDBFF; };
    const auto isLow = [](std::uint64_t v) { return v >= 0xDC00 && v <= 0xDFFF; };
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint64_t v = values[i];
        if (isHigh(v) && i + 1 < values.size() && isLow(values[i + 1])) {
            detail::appendUtf8(text, static_cast<char32_t>(0x10000 + ((v - 0xD800) << 10) + (values[i + 1] - 0xDC00)));
            ++i;
        } else if (isHigh(v) || isLow(v) || v > 0x10FFFF) {
            detail::appendUtf8(text, detail::kReplacementCharacter);
        } else {
            detail::appendUtf8(text, static_cast<char32_t>(v));
        }
    }
    return text;
}

double numberOr(const CosObjectPtr& object, double fallback)
{
    if (const auto* integer = object ? object->as<CosInteger>() : nullptr) {
        return static_cast<double>(integer->value());
    }
    if (const auto* real = object ? object->as<CosReal>() : nullptr) {
        return real->value();
    }
    return fallback;
}

} // namespace

std::optional<std::string> ToUnicodeMap::find(std::uint64_t code) const
{
    const auto segment = entries_.find(code);
    if (!segment) {
        return std::nullopt;
    }
    const Destination& destination = *segment->value;
    // The offset counts from the origin stored with the destination, not from the start of the
    // segment: origin 10, text "A" and code 13 give "D".
    return textOf(destination.units, destination.increments ? code - destination.origin : 0);
}

void ToUnicodeMap::set(std::uint64_t code, std::u16string units)
{
    entries_.assign(code, code, Destination { code, std::move(units), false });
}

void ToUnicodeMap::setRange(std::uint64_t low, std::uint64_t high, std::u16string units)
{
    entries_.assign(low, high, Destination { low, std::move(units), true });
}

ToUnicodeMap parseToUnicodeCmap(ByteView bytes)
{
    const std::string_view text = stringView(bytes);
    ToUnicodeMap map;
    // All bfchar sections are read before the bfrange ones, whatever their order in the text.
    forEachSection(text, "beginbfchar", "endbfchar", [&map](std::string_view section) {
        const std::vector<CmapToken> tokens = sectionTokens(section, false);
        // Codes and texts come in pairs; a code left without its text is ignored.
        for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
            map.set(codeOf(tokens[i].digits), unitsOf(tokens[i + 1].digits));
        }
    });
    forEachSection(text, "beginbfrange", "endbfrange",
        [&map](std::string_view section) { readRanges(map, sectionTokens(section, true)); });
    return map;
}

std::optional<double> CidWidths::find(std::int64_t cid) const
{
    const auto segment = entries_.find(cid);
    return segment ? std::optional<double>(*segment->value) : std::nullopt;
}

// Reads the two forms of /W: a first CID with an array of widths, or a first and last CID with one
// width. [1 [500 600] 10 12 700] gives CID 1 width 500, CID 2 width 600, and CIDs 10 to 12 width
// 700. An element that starts neither form is skipped by itself, and reading tries again at the
// next.
CidWidths parseCidWidths(CosDocument& document, const CosDictionary& cidFont)
{
    CidWidths widths;
    const auto array = cosCast<CosArray>(document.resolve(cidFont.get("W")));
    if (!array) {
        return widths;
    }
    const std::size_t size = array->size();
    std::size_t p = 0;
    while (p < size) {
        const auto first = cosCast<CosInteger>(document.resolve(array->at(p)));
        if (!first || p + 1 == size) {
            ++p;
            continue;
        }
        const std::int64_t c = first->value();
        const CosObjectPtr next = document.resolve(array->at(p + 1));
        if (const auto list = cosCast<CosArray>(next)) {
            std::int64_t cid = c;
            for (const auto& item : list->items()) {
                const double width = numberOr(document.resolve(item), 0);
                widths.set(cid, cid, width);
                // Stops before the increment below would overflow.
                if (cid == INT64_MAX) {
                    break;
                }
                ++cid;
            }
            p += 2;
        } else if ((next->is<CosInteger>() || next->is<CosReal>()) && p + 2 < size) {
            // The last CID is taken to the nearest integer, halves away from zero.
            const double lastValue = std::round(numberOr(next, 0));
            const double width = numberOr(document.resolve(array->at(p + 2)), 0);
            if (lastValue >= static_cast<double>(c)) {
                // The bound lies just under 2^63; casting a double at or above that power to int64
                // is undefined.
                const std::int64_t last = lastValue >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(lastValue);
                widths.set(c, last, width);
            }
            p += 3;
        } else {
            ++p;
        }
    }
    return widths;
}

double cidDefaultWidth(CosDocument& document, const CosDictionary& cidFont)
{
    return numberOr(document.resolve(cidFont.get("DW")), 1000);
}

// Gives an empty map when there is no stream, while errors from reading the codes reach the
// caller. The map holds copies, so the decoded data may go when the function returns.
ToUnicodeMap readToUnicode(CosDocument& document, const CosDictionary& fontDict)
{
    const auto stream = cosCast<CosStream>(document.resolve(fontDict.get("ToUnicode")));
    if (!stream) {
        return {};
    }
    const CosBytes data = document.decodeStreamData(stream);
    return parseToUnicodeCmap(data.view());
}

Type0Font::Type0Font(std::shared_ptr<CosDictionary> fontDict, std::shared_ptr<CosDictionary> descendantFont,
    ToUnicodeMap toUnicode, CidWidths widths, double defaultWidth)
    : fontDict_(std::move(fontDict)), descendantFont_(std::move(descendantFont)), toUnicode_(std::move(toUnicode)),
      widths_(std::move(widths)), defaultWidth_(defaultWidth)
{
}

// Needs a non-null dictionary. The result has no embedded program, so its glyphForRune gives 0 and
// canDraw is false for every character.
Type0Font Type0Font::decode(CosDocument& document, std::shared_ptr<CosDictionary> fontDict)
{
    ToUnicodeMap toUnicode = readToUnicode(document, *fontDict);
    const auto descendants = cosCast<CosArray>(document.resolve(fontDict->get("DescendantFonts")));
    std::shared_ptr<CosDictionary> descendant;
    if (descendants && !descendants->empty()) {
        descendant = cosCast<CosDictionary>(document.resolve(descendants->at(0)));
    }
    if (!descendant) {
        return { fontDict, fontDict, std::move(toUnicode), {}, 1000 };
    }
    CidWidths widths = parseCidWidths(document, *descendant);
    const double defaultWidth = cidDefaultWidth(document, *descendant);
    return { std::move(fontDict), std::move(descendant), std::move(toUnicode), std::move(widths), defaultWidth };
}

std::vector<std::pair<std::uint64_t, std::u16string>> ToUnicodeMap::codesUpTo(std::uint64_t lastCode) const
{
    std::vector<std::pair<std::uint64_t, std::u16string>> codes;
    entries_.forEachSegment([&](const auto& segment) {
        const Destination& destination = *segment.value;
        for (std::uint64_t code = segment.first; code <= std::min(segment.last, lastCode); ++code) {
            std::u16string units = destination.units;
            if (destination.increments && !units.empty()) {
                const std::uint64_t last = units.back() + (code - destination.origin);
                units.pop_back();
                detail::appendUtf16(units, last > 0x10FFFF ? detail::kReplacementCharacter : static_cast<char32_t>(last));
            }
            codes.emplace_back(code, std::move(units));
            // Leaves before ++code, which would wrap to 0 and never end if lastCode were the
            // largest 64-bit value.
            if (code == lastCode) {
                break;
            }
        }
    });
    return codes;
}

double Type0Font::widthOf(std::int64_t code) const { return widths_.find(code).value_or(defaultWidth_); }

// Accepts only fonts in which code, CID and glyph index are one number: Identity-H makes the code
// the CID, and an identity glyph map makes the CID the glyph index. canDraw, recordGlyph and
// commitFontDict rely on this when they look up a glyph in the text and width maps. Anything else,
// a std::exception included, gives nullopt.
std::optional<Type0Font> Type0Font::forEditing(CosDocument& document, std::shared_ptr<CosDictionary> fontDict)
{
    try {
        if (!fontDict) {
            return std::nullopt;
        }
        const auto* encoding = document.resolve(fontDict->get("Encoding"))->as<CosName>();
        if (encoding == nullptr || encoding->value() != "Identity-H") {
            return std::nullopt;
        }
        const auto descendants = cosCast<CosArray>(document.resolve(fontDict->get("DescendantFonts")));
        const auto descendant = descendants && !descendants->empty() ? cosCast<CosDictionary>(document.resolve(descendants->at(0))) : nullptr;
        const auto* subtype = descendant ? document.resolve(descendant->get("Subtype"))->as<CosName>() : nullptr;
        if (subtype == nullptr || subtype->value() != "CIDFontType2") {
            return std::nullopt;
        }
        const CosObjectPtr glyphMap = document.resolve(descendant->get("CIDToGIDMap"));
        const auto* glyphMapName = glyphMap->as<CosName>();
        // A missing /CIDToGIDMap passes, because Identity is its default.
        if (glyphMap->is<CosStream>() || (glyphMapName != nullptr && glyphMapName->value() != "Identity")) {
            return std::nullopt;
        }
        auto embedded = PdfEmbeddedFont::fromFontDict(document, fontDict, "F0");
        if (!embedded || !cosCast<CosStream>(document.resolve(fontDict->get("ToUnicode")))) {
            return std::nullopt;
        }
        ToUnicodeMap toUnicode = readToUnicode(document, *fontDict);
        if (toUnicode.empty()) {
            return std::nullopt;
        }
        Type0Font font(fontDict, descendant, std::move(toUnicode), parseCidWidths(document, *descendant), cidDefaultWidth(document, *descendant));
        font.embedded_ = std::move(embedded);
        return font;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::uint32_t Type0Font::glyphForRune(char32_t codePoint) const { return embedded_ ? embedded_->glyphForRune(codePoint) : 0; }

int Type0Font::advanceForGlyph(std::uint32_t glyph) const { return embedded_ ? embedded_->advanceForGlyph(glyph) : 0; }

// Besides having a glyph, the character must not clash with the text already mapped to it: a glyph
// that reads back as "A" is refused for a Greek Alpha of the same shape, which would otherwise be
// extracted as "A".
bool Type0Font::canDraw(char32_t codePoint) const
{
    const std::uint32_t glyph = glyphForRune(codePoint);
    if (glyph == 0) {
        return false;
    }
    const auto text = toUnicode_.find(glyph);
    std::string own;
    detail::appendUtf8(own, codePoint);
    return !text || *text == own;
}

// Returns the width the glyph will have in the file: the one in /W, or else the program's advance,
// which commitFontDict sees to. Nothing in the dictionaries changes until then.
double Type0Font::recordGlyph(std::uint32_t glyph, char32_t codePoint)
{
    const auto width = widths_.find(glyph);
    if (!width || !toUnicode_.find(glyph)) {
        recordedGlyphs_[glyph] = codePoint;
    }
    return width ? *width : advanceForGlyph(glyph);
}

// Completes the font for the recorded glyphs: fills gaps in the two maps, rebuilds /W with the
// additions at its end, and puts a new ToUnicode stream in place. A second call does nothing until
// recordGlyph notes another gap.
void Type0Font::commitFontDict(CosDocument& document, CosIncrementalUpdater& updater)
{
    if (recordedGlyphs_.empty()) {
        return;
    }
    // Only what the font lacks is added: widths and texts other text of the file relies on stay.
    std::vector<std::pair<std::uint32_t, int>> addedWidths;
    for (const auto& [glyph, codePoint] : recordedGlyphs_) {
        if (!widths_.find(glyph)) {
            const int advance = advanceForGlyph(glyph);
            widths_.set(glyph, glyph, advance);
            // A width equal to the default needs no entry of its own in /W.
            if (static_cast<double>(advance) != defaultWidth_) {
                addedWidths.emplace_back(glyph, advance);
            }
        }
        if (!toUnicode_.find(glyph)) {
            std::u16string units;
            detail::appendUtf16(units, codePoint);
            toUnicode_.set(glyph, std::move(units));
        }
    }
    auto widthArray = std::make_shared<CosArray>();
    if (const auto existing = cosCast<CosArray>(document.resolve(descendantFont_->get("W")))) {
        for (const auto& item : *existing) {
            widthArray->add(item);
        }
    }
    for (const auto& [glyph, advance] : addedWidths) {
        // Uses the array form for a single glyph: 36 with advance 667 adds 36 [667].
        widthArray->add(detail::fontInteger(glyph));
        widthArray->add(detail::fontIntegers({ advance }));
    }
    descendantFont_->set("W", widthArray);

    std::vector<detail::ToUnicodeText> mappings;
    // The new stream replaces the old, so it has to carry the whole map and not just the
    // additions; Identity-H codes have two bytes, hence FFFF.
    for (auto& [code, units] : toUnicode_.codesUpTo(0xFFFF)) {
        mappings.push_back({ static_cast<std::uint32_t>(code), std::move(units) });
    }
    fontDict_->set("ToUnicode", detail::fontReference(updater.addObject(detail::toUnicodeCMapStream(mappings))));
    for (const auto& dictionary : { descendantFont_, fontDict_ }) {
        if (document.referenceTo(*dictionary)) {
            updater.markChanged(dictionary);
        }
    }
    recordedGlyphs_.clear();
}

std::string Type0Font::textFor(std::int64_t code) const
{
    // Negative codes are stopped before the cast, which would turn -1 into the largest unsigned
    // value.
    return code < 0 ? std::string() : toUnicode_.find(static_cast<std::uint64_t>(code)).value_or(std::string());
}

} // namespace pdf
