/*
 * Parses a TrueType or OpenType program into metrics and a character map, turns text into two-byte
 * glyph codes, and builds the composite font objects that embed the program. parse copies what it
 * needs into the font, and later lookups use those arrays, going back to the program bytes only
 * for format 4 segments that store glyph ids. encodeHex records the glyphs it emits, and
 * buildResource takes its widths and ToUnicode map from that record, so text must be encoded
 * before the resource is built. resetUsage starts a new record without touching the parsed font.
 */
#include "pdf_document/pdf_embedded_font.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

#include "fonts/byte_reader.h"
#include "fonts/font_objects.h"
#include "fonts/to_unicode_cmap.h"
#include "pdf_cos/cos_document.h"
#include "utf8_text.h"
#include "zlib_deflate.h"

namespace pdf {
namespace {

using detail::ByteReader;

// Where a table lies, as the font's directory states it. The values are unchecked until sfntTable
// looks the table up.
struct TableEntry {
    std::size_t offset;
    std::size_t length;
};

// Thousandths of the em, halves away from zero; the font units themselves when unitsPerEm is 0.
int scaledToThousandths(double value, int unitsPerEm)
{
    // With 2048 units per em, a value of 1229 becomes 600.1 and rounds to 600.
    return static_cast<int>(std::lround(unitsPerEm == 0 ? value : value * 1000.0 / unitsPerEm));
}

// The table's extent must lie inside the data before any of it is read.
std::optional<TableEntry> sfntTable(const std::map<std::string, TableEntry>& tables, const ByteReader& reader, const std::string& tag)
{
    const auto found = tables.find(tag);
    if (found == tables.end()) {
        // An absent table is an ordinary result, so a caller can skip an optional table without
        // handling an exception.
        return std::nullopt;
    }
    reader.require(found->second.offset, found->second.length);
    return found->second;
}

// Windows names are UTF-16BE, Macintosh names one byte per character (taken as Latin-1).
std::string nameRecordText(const ByteReader& reader, std::size_t position, std::size_t length, std::uint16_t platform)
{
    std::string text;
    // Only the Macintosh platform is read bytewise. Every other platform, including 0, takes the
    // UTF-16BE path below.
    if (platform == 1) {
        for (std::size_t i = 0; i < length; ++i) {
            detail::appendUtf8(text, reader.u8(position + i));
        }
        return text;
    }
    // The bound leaves out an odd last byte, which cannot form a unit.
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        char32_t unit = reader.u16(position + i);
        // A high surrogate is joined only when a whole second unit still lies inside the name, so
        // the string of a neighbouring record is not read.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < length) {
            const char32_t low = reader.u16(position + i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. The
                // extra step of two passes over the low half.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A unit still in the surrogate range here had no partner and becomes the replacement
        // character. The unit after a lone high surrogate is then read on its own in the next
        // round.
        detail::appendUtf8(text, unit >= 0xD800 && unit <= 0xDFFF ? detail::kReplacementCharacter : unit);
    }
    return text;
}

// Family (ID 1) and PostScript name (ID 6): the first string of each, replaced by a later one only
// from the Windows platform.
std::pair<std::string, std::string> familyAndPostScriptNames(const ByteReader& reader, std::size_t table)
{
    std::optional<std::string> family;
    std::optional<std::string> postScript;
    const std::uint16_t count = reader.u16(table + 2);
    // The offsets in the records count from this string area, not from the start of the table.
    const std::size_t strings = table + reader.u16(table + 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = table + 6 + 12 * i;
        const std::uint16_t platform = reader.u16(record);
        const std::uint16_t nameId = reader.u16(record + 6);
        if (nameId != 1 && nameId != 6) {
            continue;
        }
        const std::size_t length = reader.u16(record + 8);
        const std::size_t position = strings + reader.u16(record + 10);
        // A record that points outside the program is skipped, so one bad name does not cost the
        // font its other names.
        if (!reader.contains(position, length)) {
            continue;
        }
        std::optional<std::string>& slot = nameId == 1 ? family : postScript;
        // A Windows record overwrites whatever the slot holds, even an earlier Windows name, so
        // the last of them wins. A Macintosh name only fills an empty slot.
        if (!slot || platform == 3) {
            slot = nameRecordText(reader, position, length, platform);
        }
    }
    return { family.value_or(""), postScript.value_or("") };
}

// Ranks a subtable by how much of Unicode it can cover, with -1 for one that is not used.
// Full-repertoire encodings in format 12 give 5, BMP encodings in format 12 give 4, the same two
// in another format give 3 and 2, and the Windows symbol encoding gives 1. The caller still has to
// refuse formats it cannot read.
int cmapPriority(std::uint16_t platform, std::uint16_t encoding, std::uint16_t format)
{
    if ((platform == 3 && encoding == 10) || (platform == 0 && encoding >= 4)) {
        return format == 12 ? 5 : 3;
    }
    if ((platform == 3 && encoding == 1) || platform == 0) {
        return format == 12 ? 4 : 2;
    }
    return platform == 3 && encoding == 0 ? 1 : -1;
}

// Chooses the best readable cmap subtable and copies its segments or groups into arrays that
// glyphForRune can search. Throws ArgumentError when no suitable subtable has format 4 or 12.
PdfEmbeddedFont::CharacterMap readCharacterMap(const ByteReader& reader, std::size_t table)
{
    const std::uint16_t records = reader.u16(table + 2);
    std::optional<std::size_t> chosen;
    int chosenPriority = 0;
    for (std::size_t i = 0; i < records; ++i) {
        const std::size_t record = table + 4 + 8 * i;
        const std::uint16_t platform = reader.u16(record);
        const std::uint16_t encoding = reader.u16(record + 2);
        // The sign of the priority depends on platform and encoding alone, so format 0 serves as a
        // probe. Unwanted records are dropped before their subtable offset is followed.
        if (cmapPriority(platform, encoding, 0) < 0) {
            continue;
        }
        const std::size_t subtable = table + reader.u32(record + 4);
        const std::uint16_t format = reader.u16(subtable);
        const int priority = cmapPriority(platform, encoding, format);
        // The strict comparison keeps the first of several subtables with equal priority.
        if ((format == 4 || format == 12) && (!chosen || priority > chosenPriority)) {
            chosen = subtable;
            chosenPriority = priority;
        }
    }
    if (!chosen) {
        throw ArgumentError("font has no supported cmap subtable (need format 4 or 12)");
    }
    const std::size_t subtable = *chosen;
    PdfEmbeddedFont::CharacterMap cmap;
    cmap.format = reader.u16(subtable);
    if (cmap.format == 4) {
        // The four parallel arrays follow one another, with two padding bytes after the end codes.
        // For three segments segCountX2 is 6, so from the subtable's start the ends are at 14,
        // starts at 22, deltas at 28 and range offsets at 34, finishing at 40. That is the 4 * 6 +
        // 2 bytes required from offset 14.
        const std::size_t segCountX2 = reader.u16(subtable + 6);
        const std::size_t segCount = segCountX2 / 2;
        const std::size_t ends = subtable + 14;
        const std::size_t starts = subtable + 16 + segCountX2;
        const std::size_t deltas = starts + segCountX2;
        // Kept as a position in the program because each range offset counts from the place where
        // it is itself stored.
        cmap.idRangeOffsetsPosition = deltas + segCountX2;
        reader.require(ends, 4 * segCountX2 + 2);
        for (std::size_t i = 0; i < segCount; ++i) {
            cmap.endCodes.push_back(reader.u16(ends + 2 * i));
            cmap.startCodes.push_back(reader.u16(starts + 2 * i));
            cmap.idDeltas.push_back(reader.s16(deltas + 2 * i));
            cmap.idRangeOffsets.push_back(reader.u16(cmap.idRangeOffsetsPosition + 2 * i));
        }
    } else {
        const std::size_t groups = reader.u32(subtable + 12);
        // The whole group array must be there before anything is reserved for it.
        reader.require(subtable + 16, groups * 12);
        cmap.groups.reserve(groups);
        for (std::size_t i = 0; i < groups; ++i) {
            const std::size_t group = subtable + 16 + 12 * i;
            cmap.groups.push_back({ reader.u32(group), reader.u32(group + 4), reader.u32(group + 8) });
        }
    }
    return cmap;
}

} // namespace

// Checks the signature, reads the table directory, then fills the font table by table. Unsupported
// containers and missing tables throw ArgumentError, so a returned font has a usable character
// map.
PdfEmbeddedFont PdfEmbeddedFont::parse(ByteView bytes, std::string resourceName)
{
    // The sfnt header takes 12 bytes, and the table directory starts right after it.
    if (bytes.size() < 12) {
        throw ArgumentError("not a font (too short)");
    }
    const std::string signature(reinterpret_cast<const char*>(bytes.data()), 4);
    // The explicit length of 4 is needed because the version tag begins with a zero byte, which
    // would otherwise end the string at once.
    const bool trueType = signature == std::string("\0\1\0\0", 4) || signature == "true";
    if (signature == "wOFF" || signature == "wOF2") {
        throw ArgumentError("WOFF fonts are not supported; supply a TrueType (.ttf) or OpenType (.otf) file");
    }
    if (signature == "ttcf") {
        throw ArgumentError("TrueType collections (.ttc) are not supported");
    }
    if (!trueType && signature != "OTTO") {
        throw ArgumentError("unrecognized font format");
    }

    PdfEmbeddedFont font;
    font.resourceName_ = std::move(resourceName);
    // The font keeps its own copy, and the reader works on that copy. The caller's bytes may go
    // away afterwards, while positions stored in the character map stay valid for glyphForRune.
    font.program_ = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
    font.isCff_ = !trueType;
    const ByteReader reader(*font.program_);

    std::map<std::string, TableEntry> tables;
    const std::uint16_t numTables = reader.u16(4);
    for (std::size_t i = 0; i < numTables; ++i) {
        const std::size_t entry = 12 + 16 * i;
        // Offset and length follow the tag and the checksum in each 16-byte entry. If a tag occurs
        // twice, the later entry replaces the earlier one.
        tables[reader.chars(entry, 4)] = { reader.u32(entry + 8), reader.u32(entry + 12) };
    }
    for (const char* required : { "head", "hhea", "maxp", "hmtx" }) {
        if (!tables.contains(required)) {
            throw ArgumentError("font is missing required tables");
        }
    }
    if (!tables.contains("cmap")) {
        throw ArgumentError("font has no cmap (cannot map text to glyphs)");
    }

    // Presence was checked above, so the dereferenced optional holds a value. The same goes for
    // hhea and hmtx.
    const TableEntry head = *sfntTable(tables, reader, "head");
    const int unitsPerEm = reader.u16(head.offset + 18);
    const auto scaled = [unitsPerEm](double value) { return scaledToThousandths(value, unitsPerEm); };
    font.bbox_ = { scaled(reader.s16(head.offset + 36)), scaled(reader.s16(head.offset + 38)), scaled(reader.s16(head.offset + 40)),
        scaled(reader.s16(head.offset + 42)) };

    const TableEntry hhea = *sfntTable(tables, reader, "hhea");
    int ascender = reader.s16(hhea.offset + 4);
    int descender = reader.s16(hhea.offset + 6);
    const std::size_t longMetrics = reader.u16(hhea.offset + 34);

    const TableEntry hmtx = *sfntTable(tables, reader, "hmtx");
    // Each long metric is an advance and a side bearing of two bytes each. The whole run is
    // checked before space is reserved, and only the advances are kept.
    reader.require(hmtx.offset, 4 * longMetrics);
    font.advanceWidths_.reserve(longMetrics);
    for (std::size_t i = 0; i < longMetrics; ++i) {
        font.advanceWidths_.push_back(reader.u16(hmtx.offset + 4 * i));
    }

    int weightClass = 400;
    std::uint16_t fsSelection = 0;
    std::optional<int> capHeight;
    // When the OS/2 table is long enough, its typographic ascender and descender replace the hhea
    // values read above. Without it, those values stand and the weight stays at 400.
    if (const auto os2 = sfntTable(tables, reader, "OS/2"); os2 && os2->length >= 78) {
        weightClass = reader.u16(os2->offset + 4);
        fsSelection = reader.u16(os2->offset + 62);
        ascender = reader.s16(os2->offset + 68);
        descender = reader.s16(os2->offset + 70);
        // The capital height exists only from version 2 of the table, so both the version and the
        // length must allow for it.
        if (reader.u16(os2->offset) >= 2 && os2->length >= 96) {
            capHeight = reader.s16(os2->offset + 88);
        }
    }
    bool fixedPitch = false;
    if (const auto post = sfntTable(tables, reader, "post"); post && post->length >= 20) {
        // The signed high half of a 16.16 value: -12.5 gives -13.
        font.italicAngle_ = reader.s32(post->offset + 4) >> 16;
        // isFixedPitch follows the two 16-bit underline values, at offset 12.
        fixedPitch = reader.u32(post->offset + 12) != 0;
    }

    font.cmap_ = readCharacterMap(reader, sfntTable(tables, reader, "cmap")->offset);

    font.ascent_ = scaled(ascender);
    font.descent_ = scaled(descender);
    // Without a stated capital height, 70 percent of the scaled ascent is used, so an ascent of
    // 900 gives 630.
    font.capHeight_ = capHeight ? scaled(*capHeight) : static_cast<int>(std::lround(font.ascent_ * 0.7));
    // PDF descriptor flags: 32 is nonsymbolic, 1 fixed pitch, 64 italic and 262144 force bold.
    // Either the italic bit of fsSelection or a nonzero angle makes the font italic. A bold italic
    // proportional font gets 32 + 64 + 262144 = 262240.
    font.flags_ = 32 | (fixedPitch ? 1 : 0) | ((fsSelection & 1) != 0 || font.italicAngle_ != 0 ? 64 : 0)
        | ((fsSelection & 0x20) != 0 ? 262144 : 0);
    // The stem width is an estimate from the weight class, since none of the tables read here is
    // asked for one.
    font.stemV_ = weightClass >= 600 ? 120 : 80;

    std::string family;
    std::string postScript;
    if (const auto names = sfntTable(tables, reader, "name")) {
        std::tie(family, postScript) = familyAndPostScriptNames(reader, names->offset);
    }
    font.postScriptName_ = postScript.empty() ? "EmbeddedFont" : postScript;
    font.familyName_ = !family.empty() ? family : !postScript.empty() ? postScript : "Embedded Font";
    // Storing 1000 for 0 makes advanceForGlyph return raw units, in step with how the metrics
    // above were scaled.
    font.unitsPerEm_ = unitsPerEm == 0 ? 1000 : unitsPerEm;
    return font;
}

// Recovers an embedded font from a Type0 font dictionary by decoding its program and parsing it
// again. Another kind of font, a missing link in the chain, or an exception while resolving,
// decoding or parsing gives none. The recovered font has no usage record from the text already
// drawn with it.
std::optional<PdfEmbeddedFont> PdfEmbeddedFont::fromFontDict(
    CosDocument& document, const std::shared_ptr<CosDictionary>& fontDict, std::string resourceName)
{
    try {
        if (!fontDict) {
            return std::nullopt;
        }
        const auto* subtype = document.resolve(fontDict->get("Subtype"))->as<CosName>();
        const auto descendants = cosCast<CosArray>(document.resolve(fontDict->get("DescendantFonts")));
        if (subtype == nullptr || subtype->value() != "Type0" || !descendants || descendants->size() == 0) {
            return std::nullopt;
        }
        const auto descendant = cosCast<CosDictionary>(document.resolve(descendants->at(0)));
        const auto descriptor = descendant ? cosCast<CosDictionary>(document.resolve(descendant->get("FontDescriptor"))) : nullptr;
        if (!descriptor) {
            return std::nullopt;
        }
        auto program = cosCast<CosStream>(document.resolve(descriptor->get("FontFile2")));
        if (!program) {
            // FontFile3 may also hold a bare CFF program. parse does not accept that signature, so
            // the result is then none.
            program = cosCast<CosStream>(document.resolve(descriptor->get("FontFile3")));
        }
        if (!program) {
            return std::nullopt;
        }
        const CosBytes data = document.decodeStreamData(program);
        return parse(data.view(), std::move(resourceName));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Finds the glyph of a character by binary search, which relies on segments and groups being in
// ascending order as the font stores them. The result is 0, the missing glyph, when the map has
// nothing for it.
std::uint32_t PdfEmbeddedFont::glyphForRune(char32_t codePoint) const
{
    if (cmap_.format == 4) {
        if (codePoint > 0xFFFF) {
            return 0;
        }
        // This is the first segment whose end is not below the character. The start is tested
        // separately because the character may fall in the gap before that segment.
        const auto segment = std::lower_bound(cmap_.endCodes.begin(), cmap_.endCodes.end(), codePoint);
        if (segment == cmap_.endCodes.end()) {
            return 0;
        }
        const auto i = static_cast<std::size_t>(segment - cmap_.endCodes.begin());
        if (cmap_.startCodes[i] > codePoint) {
            return 0;
        }
        // The delta is signed and the sum is taken modulo 65536. Character 65 with delta -29 gives
        // glyph 36, the mask removing the wrapped high bits.
        const auto delta = static_cast<std::uint32_t>(static_cast<std::int32_t>(cmap_.idDeltas[i]));
        if (cmap_.idRangeOffsets[i] == 0) {
            return (codePoint + delta) & 0xFFFF;
        }
        // The offset counts from the segment's own entry. With the entries at 34, segment 2, a
        // range offset of 10 and the third character after the start, the glyph id is at 34 + 4 +
        // 10 + 6 = 54.
        const std::size_t position = cmap_.idRangeOffsetsPosition + 2 * i + cmap_.idRangeOffsets[i] + 2 * (codePoint - cmap_.startCodes[i]);
        const ByteReader reader(*program_);
        if (!reader.contains(position, 2)) {
            return 0;
        }
        const std::uint16_t stored = reader.u16(position);
        // A stored 0 means no glyph, so the delta must not be added to it.
        return stored == 0 ? 0 : (stored + delta) & 0xFFFF;
    }
    // Finds the first group that starts after the character, which makes the one before it the
    // only candidate. For groups starting at 32 and 160, character 65 leads to the group at 32.
    const auto after = std::upper_bound(cmap_.groups.begin(), cmap_.groups.end(), codePoint,
        [](char32_t value, const CharacterMap::Group& group) { return value < group.startCharCode; });
    if (after == cmap_.groups.begin()) {
        return 0;
    }
    const CharacterMap::Group& group = *(after - 1);
    if (codePoint > group.endCharCode) {
        return 0;
    }
    // The sum is taken in 64 bits so that a large start glyph cannot wrap round to a small,
    // plausible id.
    const std::uint64_t glyph = std::uint64_t { group.startGlyphId } + (codePoint - group.startCharCode);
    // Glyph ids are two bytes in the font and in the codes drawn: a larger one is a broken group.
    return glyph > 0xFFFF ? 0 : static_cast<std::uint32_t>(glyph);
}

int PdfEmbeddedFont::advanceForGlyph(std::uint32_t glyph) const
{
    if (advanceWidths_.empty()) {
        return 0;
    }
    // Glyphs past the long metrics share the last advance, which lets a fixed-pitch font store
    // just one. With three metrics, glyph 10 uses index 2.
    const std::size_t index = std::min<std::size_t>(glyph, advanceWidths_.size() - 1);
    return scaledToThousandths(advanceWidths_[index], unitsPerEm_);
}

// Adds up advances already rounded to thousandths, the same values buildResource writes to the
// width array. Measuring does not record any glyph as used.
double PdfEmbeddedFont::measure(std::string_view text, double size) const
{
    long long total = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        total += advanceForGlyph(glyphForRune(detail::nextCodePoint(text, position)));
    }
    return static_cast<double>(total) * size / 1000.0;
}

// Writes each character as the four hex digits of its glyph id, so glyph 36 becomes 0024, and
// notes the glyph for buildResource. Characters the font lacks are written and recorded as glyph
// 0.
std::string PdfEmbeddedFont::encodeHex(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 4);
    std::size_t position = 0;
    while (position < text.size()) {
        const char32_t codePoint = detail::nextCodePoint(text, position);
        const std::uint32_t glyph = glyphForRune(codePoint);
        if (const auto found = usedIndex_.find(glyph); found != usedIndex_.end()) {
            // Several characters can share a glyph, but the record holds one per glyph, so the
            // latest character decides what the ToUnicode map says.
            used_[found->second].second = codePoint;
        } else {
            usedIndex_.emplace(glyph, used_.size());
            used_.emplace_back(glyph, codePoint);
        }
        for (const int shift : { 12, 8, 4, 0 }) {
            hex += kDigits[(glyph >> shift) & 0xF];
        }
    }
    return hex;
}

void PdfEmbeddedFont::resetUsage()
{
    // The two are cleared together because usedIndex_ holds positions in used_.
    used_.clear();
    usedIndex_.clear();
}

// Adds the font's objects from the innermost outwards, since each one needs the reference of those
// it points to. The usage record is read but not cleared.
std::shared_ptr<CosDictionary> PdfEmbeddedFont::buildResource(const PdfAddObject& addObject) const
{
    Bytes compressed = detail::deflateZlibGrowing(*program_);
    auto fileDictionary = std::make_shared<CosDictionary>();
    fileDictionary->set("Length", detail::fontInteger(static_cast<std::int64_t>(compressed.size())));
    // Length1 is the size of the program before compression, while Length is that of the stored
    // data.
    fileDictionary->set("Length1", detail::fontInteger(static_cast<std::int64_t>(program_->size())));
    fileDictionary->set("Filter", detail::fontName("FlateDecode"));
    if (isCff_) {
        // The stream holds the whole OpenType wrapper, not just its CFF table, and the subtype has
        // to say so.
        fileDictionary->set("Subtype", detail::fontName("OpenType"));
    }
    const CosReference fileRef = addObject(std::make_shared<CosStream>(fileDictionary, std::move(compressed)));

    auto descriptor = std::make_shared<CosDictionary>();
    descriptor->set("Type", detail::fontName("FontDescriptor"));
    descriptor->set("FontName", detail::fontName(postScriptName_));
    descriptor->set("Flags", detail::fontInteger(flags_));
    descriptor->set("FontBBox", detail::fontIntegers({ bbox_[0], bbox_[1], bbox_[2], bbox_[3] }));
    descriptor->set("ItalicAngle", detail::fontInteger(italicAngle_));
    descriptor->set("Ascent", detail::fontInteger(ascent_));
    descriptor->set("Descent", detail::fontInteger(descent_));
    descriptor->set("CapHeight", detail::fontInteger(capHeight_));
    descriptor->set("StemV", detail::fontInteger(stemV_));
    descriptor->set(isCff_ ? "FontFile3" : "FontFile2", detail::fontReference(fileRef));
    const CosReference descriptorRef = addObject(descriptor);

    // Sorting a copy leaves used_ in the order that usedIndex_ refers to.
    auto sorted = used_;
    std::sort(sorted.begin(), sorted.end());
    // Each glyph on its own, the advances equal to the DW of 1000 left out.
    auto widths = std::make_shared<CosArray>();
    for (const auto& [glyph, codePoint] : sorted) {
        const int advance = advanceForGlyph(glyph);
        if (advance != 1000) {
            // A glyph 36 with advance 667 is written as 36 [667].
            widths->add(detail::fontInteger(glyph));
            widths->add(detail::fontIntegers({ advance }));
        }
    }
    auto descendant = std::make_shared<CosDictionary>();
    descendant->set("Type", detail::fontName("Font"));
    descendant->set("Subtype", detail::fontName(isCff_ ? "CIDFontType0" : "CIDFontType2"));
    descendant->set("BaseFont", detail::fontName(postScriptName_));
    descendant->set("CIDSystemInfo", detail::identitySystemInfo());
    descendant->set("FontDescriptor", detail::fontReference(descriptorRef));
    descendant->set("DW", detail::fontInteger(1000));
    descendant->set("W", widths);
    if (!isCff_) {
        // The codes encodeHex writes are glyph ids already, so CIDs map to glyphs unchanged. This
        // key belongs to TrueType-based CID fonts only.
        descendant->set("CIDToGIDMap", detail::fontName("Identity"));
    }
    const CosReference descendantRef = addObject(descendant);

    std::vector<detail::ToUnicodeMapping> mappings;
    mappings.reserve(sorted.size());
    for (const auto& [glyph, codePoint] : sorted) {
        mappings.push_back({ glyph, codePoint });
    }
    const CosReference toUnicodeRef = addObject(detail::toUnicodeCMapStream(mappings));

    auto resource = std::make_shared<CosDictionary>();
    resource->set(resourceName_, detail::identityType0Font(postScriptName_, descendantRef, toUnicodeRef));
    return resource;
}

} // namespace pdf
