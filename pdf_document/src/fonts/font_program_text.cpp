/*
 * Draws code-to-name encodings, glyph text and vertical metrics out of the font programs embedded
 * in a document. The entry points take a font dictionary or descriptor, choose the embedded stream
 * by its key, decode it and hand it to the parser for its format. SfntGlyphText::read gathers the
 * cmap and post data once, and its later queries go back to the program bytes it keeps.
 * CidTextSource builds on that for CID fonts, with the character collection tables as its
 * fallback. A damaged program mostly counts as one that says nothing, while reference cycles and
 * exhausted work limits are passed on to the caller.
 */
#include "fonts/font_program_text.h"

#include <algorithm>
#include <cstdio>

#include "cos_numbers.h"
#include "fonts/byte_reader.h"
#include "fonts/cff_subsetter.h"
#include "fonts/program_tables.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/font_encodings.h"
#include "pdf_document/pdf_embedded_font.h"
#include "utf8_text.h"

namespace pdf::detail {
namespace {

// Mappings read from one cmap subtable at most: a hostile one with overlapping segments could
// otherwise list billions.
constexpr std::size_t kMaxCmapMappings = 1 << 20;
// Bytes of a Type 1 program searched for the cleartext encoding.
constexpr std::size_t kMaxCleartext = 1 << 20;

bool isDelimiter(char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == '(' || c == ')' || c == '/'; }

// NUL is included because PostScript counts it as white space.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

// The whitespace-separated words of PostScript text, a name keeping its slash and each brace or
// bracket a word of its own.
std::vector<std::string_view> postScriptWords(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        if (isSpace(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        // A slash or parenthesis ends the word before it but starts a longer one, so "dup 65/A
        // put" splits into "dup", "65", "/A" and "put".
        if (text[at] != '{' && text[at] != '}' && text[at] != '[' && text[at] != ']') {
            while (end < text.size() && !isSpace(text[end]) && !isDelimiter(text[end])) {
                ++end;
            }
        }
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// Three digits at most keep stoi from overflowing. Values up to 999 pass, so the caller still has
// to check for 256 and above. Signs and radix forms such as 8#101 are refused.
std::optional<int> smallInteger(std::string_view word)
{
    if (word.empty() || word.size() > 3 || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(std::string(word));
}

// Writes the forms glyphNameText can read back: U+0041 becomes "uni0041" and U+1F600 becomes
// "u1F600".
std::string unicodeName(char32_t c)
{
    char name[16];
    std::snprintf(name, sizeof name, c <= 0xFFFF ? "uni%04X" : "u%X", static_cast<unsigned>(c));
    return name;
}

// Every (code, glyph) of a format 0, 4, 6 or 12 subtable, in the subtable's order.
template <class Visit> void forEachMapping(const ByteReader& reader, std::size_t subtable, Visit&& visit)
{
    // Counts mappings to glyph 0 too, although they are not visited, so the limit bounds the work
    // done and not just the results.
    std::size_t count = 0;
    const auto emit = [&](std::uint32_t code, std::uint32_t glyph) {
        if (glyph != 0) {
            visit(code, glyph);
        }
        return ++count < kMaxCmapMappings;
    };
    const std::uint16_t format = reader.u16(subtable);
    if (format == 0) {
        // The result of emit can be ignored here, as 256 codes stay far below the limit.
        for (std::uint32_t code = 0; code < 256; ++code) {
            emit(code, reader.u8(subtable + 6 + code));
        }
    } else if (format == 4) {
        // The field holds twice the segment count. Four parallel arrays of 16-bit values follow,
        // one entry per segment in each.
        const std::size_t segments = reader.u16(subtable + 6) / 2;
        const std::size_t ends = subtable + 14;
        // The extra 2 skips the padding word between the end codes and the start codes.
        const std::size_t starts = ends + 2 * segments + 2;
        const std::size_t deltas = starts + 2 * segments;
        const std::size_t rangeOffsets = deltas + 2 * segments;
        for (std::size_t i = 0; i < segments; ++i) {
            const std::uint32_t end = reader.u16(ends + 2 * i);
            const std::uint32_t start = reader.u16(starts + 2 * i);
            const std::uint16_t delta = reader.u16(deltas + 2 * i);
            const std::size_t rangeOffset = reader.u16(rangeOffsets + 2 * i);
            // Code 0xFFFF is left out because the format's closing segment uses it as an end
            // marker and not as a character.
            for (std::uint32_t code = start; code <= end && code != 0xFFFF; ++code) {
                std::uint32_t glyph = 0;
                if (rangeOffset == 0) {
                    // The delta works modulo 65536, which lets it act as a negative number: code
                    // 0x41 with delta 0xFFE4 sums to 0x10025, which is glyph 0x25.
                    glyph = (code + delta) & 0xFFFF;
                } else {
                    // A range offset is counted from its own place in the array. For segment 2
                    // with offset 8 and the third code of the segment, the glyph lies at
                    // rangeOffsets + 4 + 8 + 4.
                    const std::size_t at = rangeOffsets + 2 * i + rangeOffset + 2 * (code - start);
                    // Testing the bounds here gives up just this segment. Letting the read throw
                    // would lose the segments after it as well.
                    if (!reader.contains(at, 2)) {
                        break;
                    }
                    glyph = reader.u16(at);
                    // A stored 0 means the glyph is missing, so the delta must not turn it into a
                    // real glyph id.
                    glyph = glyph == 0 ? 0 : (glyph + delta) & 0xFFFF;
                }
                if (!emit(code, glyph)) {
                    return;
                }
            }
        }
    } else if (format == 6) {
        const std::uint32_t first = reader.u16(subtable + 6);
        const std::uint32_t entries = reader.u16(subtable + 8);
        for (std::uint32_t i = 0; i < entries; ++i) {
            if (!emit(first + i, reader.u16(subtable + 10 + 2 * i))) {
                return;
            }
        }
    } else if (format == 12) {
        const std::uint32_t groups = reader.u32(subtable + 12);
        for (std::uint32_t i = 0; i < groups; ++i) {
            const std::size_t group = subtable + 16 + 12 * static_cast<std::size_t>(i);
            const std::uint32_t start = reader.u32(group);
            // The clamp to the last Unicode code point also keeps the loop below from wrapping:
            // with an end of 0xFFFFFFFF, code <= end would always hold.
            const std::uint32_t end = std::min<std::uint32_t>(reader.u32(group + 4), 0x10FFFF);
            const std::uint32_t glyph = reader.u32(group + 8);
            for (std::uint32_t code = start; code <= end; ++code) {
                // Codes and glyphs rise together within a group: start 0x1F600 with glyph 500 puts
                // 0x1F602 at glyph 502.
                if (!emit(code, glyph + (code - start))) {
                    return;
                }
            }
        }
    }
}

// The better of two Unicode subtables: full repertoire before the Basic Multilingual Plane.
int unicodePriority(std::uint16_t platform, std::uint16_t encoding)
{
    if ((platform == 3 && encoding == 10) || (platform == 0 && (encoding == 4 || encoding == 6))) {
        return 3;
    }
    if ((platform == 3 && encoding == 1) || platform == 0) {
        return 2;
    }
    // Zero marks a subtable that is not used for Unicode, such as the symbol (3, 0) or Macintosh
    // (1, 0) ones, which are read through mappings instead.
    return 0;
}

// An encoding without a single name becomes nullopt, so callers need not tell an empty table from
// a missing one.
std::optional<GlyphNames> anyNamed(GlyphNames names)
{
    return std::any_of(names.begin(), names.end(), [](const auto& name) { return name.has_value(); }) ? std::optional(std::move(names))
                                                                                                     : std::nullopt;
}

// Decoding and parsing failures of a program mean "the program says nothing"; a reference cycle
// or an exhausted budget are failures of the document and go on.
template <class Read> auto readProgram(Read&& read) -> decltype(read())
{
    // The work limit handler comes ahead of the general one, which would otherwise turn an
    // exhausted budget into an empty result. The empty result is a value-initialized one, so read
    // must return a type that allows this, such as an optional or an int.
    try {
        return read();
    } catch (const CosWorkLimitException&) {
        throw;
    } catch (const CosParseException& e) {
        // A cycle is recognised by its exact message. Rewording that message where it is thrown
        // would make cycles look like ordinary parse failures here.
        if (e.message() == "reference cycle") {
            throw;
        }
        return {};
    } catch (const CosException&) {
        return {};
    }
}

std::shared_ptr<CosStream> embeddedProgram(CosDocument& document, const CosDictionary& descriptor, std::string_view key)
{
    return cosCast<CosStream>(document.resolve(descriptor.get(key)));
}

} // namespace

std::optional<GlyphNames> type1BuiltInEncoding(ByteView program)
{
    std::string_view text = stringView(program);
    // A program still in its PFB segments starts with a six-byte segment header.
    if (text.size() >= 6 && static_cast<unsigned char>(text[0]) == 0x80 && text[1] == 1) {
        text.remove_prefix(6);
    }
    // What follows "eexec" is encrypted, so the search stops there. When the word is absent, find
    // gives npos and the limit alone decides the length.
    text = text.substr(0, std::min(text.find("eexec"), kMaxCleartext));
    const std::size_t at = text.find("/Encoding");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // The 9 is the length of "/Encoding", so the first word is the encoding's value: either
    // StandardEncoding or the start of an array definition.
    const std::vector<std::string_view> words = postScriptWords(text.substr(at + 9));
    if (words.empty() || words[0] == "StandardEncoding") {
        return std::nullopt;
    }
    GlyphNames names;
    // Looks for runs of four words such as "dup 65 /A put", which sets names[65] to "A". The array
    // setup before them contains no such run and is passed over, and the "def" that closes the
    // array ends the scan.
    for (std::size_t i = 0; i < words.size() && words[i] != "def"; ++i) {
        if (words[i] != "dup" || i + 3 >= words.size() || words[i + 3] != "put" || !words[i + 2].starts_with('/')) {
            continue;
        }
        const auto code = smallInteger(words[i + 1]);
        const std::string_view name = words[i + 2].substr(1);
        // A .notdef entry leaves the slot as it was, and a later entry for the same code replaces
        // an earlier one.
        if (code && *code < 256 && !name.empty() && name != ".notdef") {
            names[static_cast<std::size_t>(*code)] = std::string(name);
        }
        // Together with the loop's own increment this moves past all four words.
        i += 3;
    }
    return anyNamed(std::move(names));
}

std::optional<SfntGlyphText> SfntGlyphText::read(ByteView program)
{
    if (program.size() < 12) {
        return std::nullopt;
    }
    // The length is given explicitly in the comparison because the TrueType signature contains
    // zero bytes, at which a plain C string would end.
    const std::string signature(reinterpret_cast<const char*>(program.data()), 4);
    if (signature != std::string("\0\1\0\0", 4) && signature != "true" && signature != "OTTO") {
        return std::nullopt;
    }
    SfntGlyphText font;
    // The bytes are copied because mappings and postName read them again later, when the caller's
    // decoded buffer may be gone. Copies of the object share this one block.
    font.program_ = std::make_shared<const Bytes>(program.begin(), program.end());
    const ByteReader reader(*font.program_);
    try {
        std::optional<std::size_t> cmap;
        std::optional<std::size_t> post;
        const std::uint16_t tables = reader.u16(4);
        for (std::size_t i = 0; i < tables; ++i) {
            // The table directory starts at byte 12 with 16 bytes per table: the tag comes first
            // and the table's offset from the start of the program is 8 bytes in.
            const std::size_t entry = 12 + 16 * i;
            const std::string tag = reader.chars(entry, 4);
            if (tag == "cmap") {
                cmap = reader.u32(entry + 8);
            } else if (tag == "post") {
                post = reader.u32(entry + 8);
            }
        }
        if (cmap) {
            const std::uint16_t records = reader.u16(*cmap + 2);
            for (std::size_t i = 0; i < records; ++i) {
                const std::size_t record = *cmap + 4 + 8 * i;
                // Subtable offsets are stored relative to the cmap table and are made absolute
                // here, so later reads need no base.
                font.subtables_.push_back({ reader.u16(record), reader.u16(record + 2), *cmap + reader.u32(record + 4) });
            }
        }
        // The pointer refers to an element of subtables_, so it may be taken only once the list is
        // complete; a later push_back could move the elements.
        const Subtable* unicode = nullptr;
        for (const Subtable& subtable : font.subtables_) {
            // The strict comparison keeps the first of several equally good subtables, and the
            // starting priority of 0 shuts out those that are not Unicode.
            if (unicodePriority(subtable.platform, subtable.encoding) > (unicode ? unicodePriority(unicode->platform, unicode->encoding) : 0)) {
                unicode = &subtable;
            }
        }
        if (unicode) {
            forEachMapping(reader, unicode->offset, [&font](std::uint32_t code, std::uint32_t glyph) {
                if (code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                    // emplace keeps the first code that reaches a glyph. If glyph 3 serves both
                    // U+0020 and U+00A0 and the subtable lists them in ascending order, its text
                    // is U+0020.
                    font.unicodeOfGlyph_.emplace(glyph, static_cast<char32_t>(code));
                }
            });
        }
        if (post) {
            const std::uint32_t version = reader.u32(*post);
            font.postOffset_ = *post;
            if (version == 0x00010000) {
                font.postFormat_ = 1;
            } else if (version == 0x00020000) {
                const std::size_t glyphs = reader.u16(*post + 32);
                font.postFormat_ = 2;
                // The names follow a 32-byte header, the glyph count and one 16-bit index per
                // glyph; with 10 glyphs they start 54 bytes into the table.
                std::size_t at = *post + 34 + 2 * glyphs;
                // Name indexes are 16 bits wide, so names past 65536 could not be reached by one.
                while (reader.contains(at, 1) && font.postNames_.size() < 0x10000) {
                    const std::size_t length = reader.u8(at);
                    if (!reader.contains(at + 1, length)) {
                        break;
                    }
                    // Empty names are stored too, because an index counts positions and leaving
                    // one out would shift all names after it.
                    font.postNames_.push_back(reader.chars(at + 1, length));
                    at += 1 + length;
                }
            }
        }
    } catch (const RangeError&) {
        // A table cut short says what it said before the cut.
    }
    return font;
}

// Uses the first subtable listed for the pair and ignores later duplicates. Glyph 0 does not
// appear in the result, and an absent pair gives an empty map.
std::unordered_map<std::uint32_t, std::uint32_t> SfntGlyphText::mappings(std::uint16_t platform, std::uint16_t encoding) const
{
    std::unordered_map<std::uint32_t, std::uint32_t> found;
    const ByteReader reader(*program_);
    for (const Subtable& subtable : subtables_) {
        if (subtable.platform == platform && subtable.encoding == encoding) {
            try {
                forEachMapping(reader, subtable.offset, [&found](std::uint32_t code, std::uint32_t glyph) { found.emplace(code, glyph); });
            } catch (const RangeError&) {
                // What was read before the cut stands.
            }
            break;
        }
    }
    return found;
}

std::optional<std::string> SfntGlyphText::postName(std::uint32_t glyph) const
{
    if (postFormat_ == 1) {
        // In this format the glyph id is itself the position in the standard Macintosh order.
        return glyph < kMacGlyphNames.size() ? std::optional<std::string>(kMacGlyphNames[glyph]) : std::nullopt;
    }
    if (postFormat_ != 2) {
        return std::nullopt;
    }
    const ByteReader reader(*program_);
    try {
        if (glyph >= reader.u16(postOffset_ + 32)) {
            return std::nullopt;
        }
        // Indexes below the size of the Macintosh list pick a standard name, and the rest count on
        // into the program's own names: an index equal to that size picks postNames_[0].
        const std::size_t index = reader.u16(postOffset_ + 34 + 2 * glyph);
        if (index < kMacGlyphNames.size()) {
            return std::string(kMacGlyphNames[index]);
        }
        return index - kMacGlyphNames.size() < postNames_.size() ? std::optional(postNames_[index - kMacGlyphNames.size()]) : std::nullopt;
    } catch (const RangeError&) {
        return std::nullopt;
    }
}

std::optional<std::string> SfntGlyphText::textOf(std::uint32_t glyph) const
{
    // The cmap is preferred because it gives the character directly, whereas a post name still has
    // to be interpreted.
    if (const auto found = unicodeOfGlyph_.find(glyph); found != unicodeOfGlyph_.end()) {
        std::string text;
        appendUtf8(text, found->second);
        return text;
    }
    const auto name = postName(glyph);
    return name ? glyphNameText(*name) : std::nullopt;
}

// A glyph reached through the Unicode cmap gets a name built from its code, even if the post table
// calls it something else. A post name is returned only when glyphNameText can read it, so a
// caller can turn the result back into text.
std::optional<std::string> SfntGlyphText::nameOf(std::uint32_t glyph) const
{
    if (const auto found = unicodeOfGlyph_.find(glyph); found != unicodeOfGlyph_.end()) {
        return unicodeName(found->second);
    }
    auto name = postName(glyph);
    return name && glyphNameText(*name) ? name : std::nullopt;
}

std::optional<GlyphNames> trueTypeBuiltInEncoding(const SfntGlyphText& font)
{
    const auto symbolMap = font.mappings(3, 0);
    const auto macMap = font.mappings(1, 0);
    GlyphNames names;
    for (std::uint32_t code = 0; code < 256; ++code) {
        std::uint32_t glyph = 0;
        // Symbol fonts often place their codes in the private use area, so code 0x41 is tried at
        // 0x41, 0xF041, 0xF141 and 0xF241. The first hit stands, since glyph is then no longer 0,
        // and the Macintosh map is used when all four miss.
        for (const std::uint32_t base : { 0u, 0xF000u, 0xF100u, 0xF200u }) {
            if (const auto found = symbolMap.find(base + code); glyph == 0 && found != symbolMap.end()) {
                glyph = found->second;
            }
        }
        if (const auto found = macMap.find(code); glyph == 0 && found != macMap.end()) {
            glyph = found->second;
        }
        if (glyph != 0) {
            names[code] = font.nameOf(glyph);
        }
    }
    return anyNamed(std::move(names));
}

// The first program found decides, in the order FontFile, FontFile3, FontFile2. If it cannot be
// read, the result is nullopt and the others are not tried.
std::optional<GlyphNames> builtInEncoding(CosDocument& document, const CosDictionary& fontDict)
{
    const auto descriptor = cosCast<CosDictionary>(document.resolve(fontDict.get("FontDescriptor")));
    if (!descriptor) {
        return std::nullopt;
    }
    if (const auto type1 = embeddedProgram(document, *descriptor, "FontFile")) {
        return readProgram([&]() { return type1BuiltInEncoding(document.decodeStreamData(type1).view()); });
    }
    if (const auto compact = embeddedProgram(document, *descriptor, "FontFile3")) {
        return readProgram([&]() -> std::optional<GlyphNames> {
            const CosBytes data = document.decodeStreamData(compact);
            // FontFile3 may hold a whole OpenType program or bare CFF. The sfnt signature test
            // tells them apart, so it has to come before the CFF parser.
            if (const auto sfnt = SfntGlyphText::read(data.view())) {
                return trueTypeBuiltInEncoding(*sfnt);
            }
            const auto cff = CffSubsetter::parse(data.view());
            return cff ? anyNamed(cff->builtInEncoding()) : std::nullopt;
        });
    }
    // The value 4 is the Symbolic flag. A TrueType program is consulted only when it is set;
    // missing Flags count as 0, which leaves the encoding unset.
    const bool symbolic = (static_cast<std::int64_t>(numberOf(document.resolve(descriptor->get("Flags"))).value_or(0)) & 4) != 0;
    if (const auto trueType = embeddedProgram(document, *descriptor, "FontFile2"); trueType && symbolic) {
        return readProgram([&]() -> std::optional<GlyphNames> {
            const auto sfnt = SfntGlyphText::read(document.decodeStreamData(trueType).view());
            return sfnt ? trueTypeBuiltInEncoding(*sfnt) : std::nullopt;
        });
    }
    return std::nullopt;
}

std::optional<ProgramVerticalMetrics> programVerticalMetrics(CosDocument& document, const CosDictionary& descriptor)
{
    const auto metrics = [](double ascent, double descent) -> std::optional<ProgramVerticalMetrics> {
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values.
        if (!(ascent > 0)) {
            return std::nullopt;
        }
        // A descent above the baseline is pulled back to it: 200 becomes 0, while -210 stays.
        return ProgramVerticalMetrics { ascent, std::min(descent, 0.0) };
    };
    const auto fromSfnt = [&](ByteView bytes) -> std::optional<ProgramVerticalMetrics> {
        const PdfEmbeddedFont font = PdfEmbeddedFont::parse(bytes, "F");
        return metrics(font.ascent(), font.descent());
    };
    if (const auto trueType = embeddedProgram(document, descriptor, "FontFile2")) {
        return readProgram([&] { return fromSfnt(document.decodeStreamData(trueType).view()); });
    }
    if (const auto compact = embeddedProgram(document, descriptor, "FontFile3")) {
        return readProgram([&]() -> std::optional<ProgramVerticalMetrics> {
            const CosBytes data = document.decodeStreamData(compact);
            // The parsed result is discarded; the call serves as a test for an sfnt program.
            if (SfntGlyphText::read(data.view())) {
                return fromSfnt(data.view());
            }
            const auto cff = CffSubsetter::parse(data.view());
            const auto box = cff ? cff->fontBBox() : std::nullopt;
            // The box runs left, bottom, right, top, so entry 3 serves as ascent and entry 1 as
            // descent: { -50, -210, 1000, 900 } gives 900 and -210.
            return box ? metrics(static_cast<double>((*box)[3]), static_cast<double>((*box)[1])) : std::nullopt;
        });
    }
    return std::nullopt;
}

CidTextSource CidTextSource::read(CosDocument& document, const CosDictionary& cidFont)
{
    CidTextSource source;
    if (const auto info = cosCast<CosDictionary>(document.resolve(cidFont.get("CIDSystemInfo")))) {
        const auto* registry = document.resolve(info->get("Registry"))->as<CosString>();
        const auto* ordering = document.resolve(info->get("Ordering"))->as<CosString>();
        if (registry && ordering) {
            // Forms the key the collection table uses, such as "Adobe-Japan1". A name that is not
            // listed leaves the collection unset, and textOf then has no fallback.
            const std::string name = registry->text() + "-" + ordering->text();
            for (std::size_t i = 0; i < kCidCollections.size(); ++i) {
                if (kCidCollections[i].registryOrdering == name) {
                    source.collection_ = static_cast<int>(i);
                }
            }
        }
    }
    // For other subtypes the collection found above is all that textOf will use.
    if (nameOf(document.resolve(cidFont.get("Subtype"))) != "CIDFontType2") {
        return source;
    }
    const auto descriptor = cosCast<CosDictionary>(document.resolve(cidFont.get("FontDescriptor")));
    const auto program = descriptor ? embeddedProgram(document, *descriptor, "FontFile2") : nullptr;
    if (!program) {
        return source;
    }
    const CosObjectPtr glyphMap = document.resolve(cidFont.get("CIDToGIDMap"));
    // The glyph map is read before the program on purpose. If its stream fails to decode, program_
    // stays empty and textOf uses the collection, instead of taking CIDs for glyph ids.
    readProgram([&]() {
        if (const auto stream = cosCast<CosStream>(glyphMap)) {
            const CosBytes data = document.decodeStreamData(stream);
            const ByteView bytes = data.view();
            source.glyphOfCid_.reserve(bytes.size() / 2);
            // Each CID owns two bytes, high byte first: 00 2A at bytes 10 and 11 sends CID 5 to
            // glyph 42. An odd last byte is ignored.
            for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
                source.glyphOfCid_.push_back(static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]));
            }
            source.identityGlyphs_ = false;
        }
        source.program_ = SfntGlyphText::read(document.decodeStreamData(program).view());
        // The value is unused; readProgram needs a return type that it can build empty after a
        // failure.
        return 0;
    });
    return source;
}

std::optional<std::string> CidTextSource::textOf(std::uint32_t cid) const
{
    if (program_) {
        // A CID past the end of the map has no glyph. That case, glyph 0 and a glyph without text
        // all fall through to the collection.
        const std::optional<std::uint32_t> glyph = identityGlyphs_ ? std::optional(cid)
            : cid < glyphOfCid_.size()                             ? std::optional<std::uint32_t>(glyphOfCid_[cid])
                                                                   : std::nullopt;
        if (glyph && *glyph != 0) {
            if (auto text = program_->textOf(*glyph)) {
                return text;
            }
        }
    }
    return collection_ < 0 ? std::nullopt : collectionCidText(kCidCollections[static_cast<std::size_t>(collection_)].registryOrdering, cid);
}

std::optional<std::string> collectionCidText(std::string_view registryOrdering, std::uint32_t cid)
{
    const auto collection = std::find_if(kCidCollections.begin(), kCidCollections.end(),
        [&](const CidCollection& c) { return c.registryOrdering == registryOrdering; });
    // CID 0 is the missing-glyph entry in these collections, so it has no text.
    if (collection == kCidCollections.end() || cid == 0) {
        return std::nullopt;
    }
    // CIDs that stand for several characters are kept apart, sorted by CID for this binary search.
    // They are looked up first and so take precedence over the single-character table.
    const auto sequence = std::lower_bound(collection->multiple.begin(), collection->multiple.end(), cid,
        [](const CidSequence& entry, std::uint32_t value) { return entry.cid < value; });
    if (sequence != collection->multiple.end() && sequence->cid == cid) {
        return std::string(sequence->text);
    }
    // The single-character table is indexed by CID, and a 0 in it means that no character is
    // known.
    if (cid >= collection->single.size() || collection->single[cid] == 0) {
        return std::nullopt;
    }
    std::string text;
    appendUtf8(text, collection->single[cid]);
    return text;
}

} // namespace pdf::detail
