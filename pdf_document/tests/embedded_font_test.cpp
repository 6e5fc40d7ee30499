// Guards the reading of TrueType and OpenType programs: refusals, the cmap subtable chosen, glyph
// lookup, metrics and names from small hand-made programs that each show one rule; the fonts
// Debian ships measured against the standard faces they are metric-compatible with; and the
// composite fonts written from them, read back by poppler and checked by qpdf.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "page_document_support.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/content_writer.h"
#include "pdf_document/pdf_embedded_font.h"
#include "pdf_document/pdf_standard_font.h"

namespace pdf {
namespace {

// Appends the low 16 bits, high byte first, and drops anything above them: 0x12345 is written as
// 23 45. Callers with signed values cast them to 16 bits first.
void be16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Splits the value into two 16-bit halves, the upper one first, as sfnt data is big-endian
// throughout.
void be32(Bytes& out, std::uint32_t value)
{
    be16(out, value >> 16);
    be16(out, value & 0xFFFF);
}

Bytes zeros(std::size_t count) { return Bytes(count, 0); }

// Overwrites two bytes in place and never grows the table, so offset + 1 must lie inside it.
void put16(Bytes& table, std::size_t offset, std::uint32_t value)
{
    table[offset] = static_cast<std::uint8_t>(value >> 8);
    table[offset + 1] = static_cast<std::uint8_t>(value);
}

// One run of character codes, both ends included. With rangeOffset 0 the glyph is code + delta
// modulo 65536; otherwise rangeOffset is the distance in bytes from this segment's own
// idRangeOffset entry to its first entry in the glyph array.
struct Segment {
    std::uint16_t start;
    std::uint16_t end;
    std::int16_t delta;
    std::uint16_t rangeOffset;
};

// A format-4 subtable; `glyphs` is appended after the idRangeOffset array.
Bytes format4(std::vector<Segment> segments, const std::vector<std::uint16_t>& glyphs = {})
{
    // Format 4 requires a last segment ending at 0xFFFF. Its delta of 1 maps 0xFFFF to 0x10000,
    // which wraps to glyph 0. Callers list their own segments in ascending order and leave this
    // one out.
    segments.push_back({ 0xFFFF, 0xFFFF, 1, 0 });
    // The format stores twice the segment count, which is also the size in bytes of each of the
    // four parallel arrays.
    const auto segX2 = static_cast<std::uint32_t>(segments.size() * 2);
    Bytes out;
    be16(out, 4);
    // The length is 14 header bytes, 2 padding bytes, four arrays of segX2 bytes and the glyph
    // array. One caller segment plus the closing one gives segX2 = 4 and 16 + 16 = 32 bytes.
    be16(out, 16 + 4 * segX2 + 2 * static_cast<std::uint32_t>(glyphs.size()));
    be16(out, 0);
    be16(out, segX2);
    // The three binary-search fields stay zero, so these subtables suit a reader that does not
    // depend on them.
    be16(out, 0);
    be16(out, 0);
    be16(out, 0);
    for (const auto& s : segments) {
        be16(out, s.end);
    }
    // The format puts a reserved word between the end codes and the start codes; without it the
    // later arrays would be read two bytes off.
    be16(out, 0);
    for (const auto& s : segments) {
        be16(out, s.start);
    }
    for (const auto& s : segments) {
        // The cast keeps the two's complement bits: 1 - 'A' = -64 becomes 0xFFC0, and 65 + 0xFFC0
        // wraps to glyph 1.
        be16(out, static_cast<std::uint16_t>(s.delta));
    }
    for (const auto& s : segments) {
        be16(out, s.rangeOffset);
    }
    for (const std::uint16_t glyph : glyphs) {
        be16(out, glyph);
    }
    return out;
}

// Each group is first code, last code and the glyph of the first code; later codes in the group
// count up from that glyph. Groups are written in the order given.
Bytes format12(const std::vector<std::array<std::uint32_t, 3>>& groups)
{
    Bytes out;
    be16(out, 12);
    // A reserved word follows the format number, and from there on the fields are 32 bits wide,
    // the length included.
    be16(out, 0);
    // The header takes 16 bytes and each group 12, so a single group gives a length of 28.
    be32(out, static_cast<std::uint32_t>(16 + 12 * groups.size()));
    be32(out, 0);
    be32(out, static_cast<std::uint32_t>(groups.size()));
    for (const auto& group : groups) {
        for (const std::uint32_t value : group) {
            be32(out, value);
        }
    }
    return out;
}

// The platform and encoding pair tells a reader what the subtable's codes mean and so how it ranks
// against the others. The subtable is a complete one, as format4 or format12 returns it.
struct CmapRecord {
    std::uint16_t platform;
    std::uint16_t encoding;
    Bytes subtable;
};

// Writes the directory first and the subtables after it in the same order, which is what the
// running offset relies on. Record order is kept as given, so tests can vary it.
Bytes cmapTable(const std::vector<CmapRecord>& records)
{
    Bytes out;
    be16(out, 0);
    be16(out, static_cast<std::uint32_t>(records.size()));
    // Offsets count from the start of the cmap table. The header takes 4 bytes and each record 8,
    // so with two records the first subtable starts at 20.
    std::uint32_t offset = 4 + 8 * static_cast<std::uint32_t>(records.size());
    for (const auto& record : records) {
        be16(out, record.platform);
        be16(out, record.encoding);
        be32(out, offset);
        offset += static_cast<std::uint32_t>(record.subtable.size());
    }
    for (const auto& record : records) {
        out.insert(out.end(), record.subtable.begin(), record.subtable.end());
    }
    return out;
}

// In the tests, nameId 1 is the family name and 6 the PostScript name.
struct NameRecord {
    std::uint16_t platform;
    std::uint16_t nameId;
    std::string text; // ASCII, written one byte per character on platform 1, UTF-16BE elsewhere
};

// Builds the records and the string storage side by side, then joins them, because each record
// needs the position and encoded length of its string.
Bytes nameTable(const std::vector<NameRecord>& records)
{
    Bytes strings;
    Bytes out;
    be16(out, 0);
    be16(out, static_cast<std::uint32_t>(records.size()));
    // The storage starts after the 6-byte header and 12 bytes per record, and string offsets are
    // relative to that point.
    be16(out, 6 + 12 * static_cast<std::uint32_t>(records.size()));
    for (const auto& record : records) {
        Bytes encoded;
        for (const char c : record.text) {
            if (record.platform != 1) {
                // A zero high byte in front of an ASCII character makes its UTF-16BE form, so "AB"
                // becomes 00 41 00 42 and its length is 4, not 2.
                encoded.push_back(0);
            }
            encoded.push_back(static_cast<std::uint8_t>(c));
        }
        be16(out, record.platform);
        // Encoding 0 is Roman on platform 1, and encoding 1 is the Unicode BMP on the Windows
        // platform.
        be16(out, record.platform == 1 ? 0 : 1);
        be16(out, 0);
        be16(out, record.nameId);
        be16(out, static_cast<std::uint32_t>(encoded.size()));
        // This is the storage size before the string is appended, so the write must come ahead of
        // the insert below.
        be16(out, static_cast<std::uint32_t>(strings.size()));
        strings.insert(strings.end(), encoded.begin(), encoded.end());
    }
    out.insert(out.end(), strings.begin(), strings.end());
    return out;
}

// A small font program: the tables in order (a repeated tag replaces the earlier entry).
struct TestFont {
    // The length is given explicitly because the literal starts with a zero byte, where a plain C
    // string would end.
    std::string signature = std::string("\0\1\0\0", 4);
    // At 1000 units per em, font units equal the thousandths PDF uses, so metrics come through
    // unscaled unless a test changes this.
    std::uint16_t unitsPerEm = 1000;
    std::array<std::int16_t, 4> bbox { -100, -200, 900, 800 };
    std::int16_t ascender = 800;
    std::int16_t descender = -200;
    // One advance per glyph from glyph 0 on. Their number also goes into hhea, so hmtx and its
    // stated count stay in step.
    std::vector<std::uint16_t> advances { 500, 600, 1000, 250 };
    // A to C → glyphs 1 to 3.
    Bytes cmap = cmapTable({ { 3, 1, format4({ { 'A', 'C', 1 - 'A', 0 } }) } });
    // Tables added after the standard five, in this order.
    std::vector<std::pair<std::string, Bytes>> extra;
    // Tags to leave out. They are matched after `extra` is added, so an extra table can be dropped
    // too.
    std::vector<std::string> omitted;

    // Produces the bytes of an sfnt file: a 12-byte header, 16 directory bytes per table, then the
    // tables padded to multiples of four. Fields that stay zero, checksums among them, are ones
    // the parser must cope with.
    [[nodiscard]] Bytes build() const
    {
        std::vector<std::pair<std::string, Bytes>> tables;
        Bytes head = zeros(54);
        // In head, offset 18 holds the units per em and offsets 36 to 42 the four bounding box
        // values.
        put16(head, 18, unitsPerEm);
        for (std::size_t i = 0; i < 4; ++i) {
            put16(head, 36 + 2 * i, static_cast<std::uint16_t>(bbox[i]));
        }
        Bytes hhea = zeros(36);
        put16(hhea, 4, static_cast<std::uint16_t>(ascender));
        put16(hhea, 6, static_cast<std::uint16_t>(descender));
        // Offset 34 of hhea states how many advance and side bearing pairs hmtx holds.
        put16(hhea, 34, static_cast<std::uint32_t>(advances.size()));
        Bytes hmtx;
        for (const std::uint16_t advance : advances) {
            be16(hmtx, advance);
            // The second half of each hmtx entry is the left side bearing, left at zero.
            be16(hmtx, 0);
        }
        // maxp is zeroed, so the glyph count it states is 0 and the glyph lookups expected by the
        // tests cannot rest on it. cmap comes last of the five, so cutting the end of a default
        // font damages cmap first.
        tables = { { "head", head }, { "hhea", hhea }, { "maxp", zeros(6) }, { "hmtx", hmtx }, { "cmap", cmap } };
        tables.insert(tables.end(), extra.begin(), extra.end());
        // Erasing has to come before the header is written, since the table count and the first
        // offset depend on what is left.
        std::erase_if(tables, [&](const auto& table) { return std::find(omitted.begin(), omitted.end(), table.first) != omitted.end(); });
        Bytes out(signature.begin(), signature.end());
        be16(out, static_cast<std::uint32_t>(tables.size()));
        be16(out, 0);
        be16(out, 0);
        be16(out, 0);
        // Table offsets count from the start of the file. With the five default tables the first
        // one begins at 12 + 80 = 92.
        std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(tables.size());
        for (const auto& [tag, data] : tables) {
            out.insert(out.end(), tag.begin(), tag.end());
            be32(out, 0);
            be32(out, offset);
            // The directory holds the true length while the offset moves on by the padded one:
            // head is listed with 54 bytes, and the next table starts 56 bytes later.
            be32(out, static_cast<std::uint32_t>(data.size()));
            offset += static_cast<std::uint32_t>((data.size() + 3) / 4 * 4);
        }
        for (const auto& table : tables) {
            Bytes data = table.second;
            // This rounding must match the one used for the offsets above, or the tables after the
            // first padded one would not be where the directory says.
            data.resize((data.size() + 3) / 4 * 4, 0);
            out.insert(out.end(), data.begin(), data.end());
        }
        return out;
    }

    // Parses a fresh build on each call, so fields changed in between take effect. The fixed
    // resource name F0 is what the resource tests look up.
    [[nodiscard]] PdfEmbeddedFont parse() const { return PdfEmbeddedFont::parse(build(), "F0"); }
};

// Only the fields the tests vary are filled in: the weight at 4, the selection bits at 62,
// typographic ascender and descender at 68 and 70, and the cap height at 88.
Bytes os2Table(std::uint16_t version, std::size_t length, std::uint16_t weight, std::uint16_t selection, std::int16_t ascender,
    std::int16_t descender, std::int16_t capHeight)
{
    // The table is built with at least 90 bytes so that the writes below fit, then cut. Length 86
    // thus loses the cap height at 88, and length 70 loses the descender.
    Bytes table = zeros(std::max<std::size_t>(length, 90));
    put16(table, 0, version);
    put16(table, 4, weight);
    put16(table, 62, selection);
    put16(table, 68, static_cast<std::uint16_t>(ascender));
    put16(table, 70, static_cast<std::uint16_t>(descender));
    put16(table, 88, static_cast<std::uint16_t>(capHeight));
    table.resize(length);
    return table;
}

// The angle is a 16.16 fixed-point number of degrees, counter-clockwise, so -65536 means -1
// degree. The result has 24 bytes, with the pitch field at offset 12.
Bytes postTable(std::int32_t italicAngle, bool fixedPitch)
{
    Bytes table;
    // Version 3.0 carries no glyph names, so no further data has to follow the header.
    be32(table, 0x00030000);
    be32(table, static_cast<std::uint32_t>(italicAngle));
    be32(table, 0); // underline position and thickness
    be32(table, fixedPitch ? 1 : 0);
    be32(table, 0xFFFFFFFF); // memory usage fields, which say nothing about the pitch
    be32(table, 0xFFFFFFFF);
    return table;
}

// Flattens a W array of the form [id [width ...] ...] into one list that a test can compare: 0
// [500] 1 [600] becomes 0, -500, 1, -600. Items that are neither integers nor arrays are passed
// over.
std::vector<std::int64_t> widthEntries(const CosArray& array)
{
    std::vector<std::int64_t> out;
    for (const auto& item : array) {
        if (const auto number = cosCast<CosInteger>(item)) {
            out.push_back(number->value());
        } else if (const auto inner = cosCast<CosArray>(item)) {
            for (const auto& width : *inner) {
                out.push_back(-cosCast<CosInteger>(width)->value()); // a width, told apart by its sign
            }
        }
    }
    return out;
}

// Cuts the mapping lines out of the first bfchar block, or gives an empty string when there is
// none. The stream data is searched as it stands, so this works only while ToUnicode is written
// without a filter.
std::string bfcharLines(const CosStream& toUnicode)
{
    const std::string text(toUnicode.data().asStringView());
    const std::size_t start = text.find("beginbfchar\n");
    const std::size_t end = text.find("endbfchar");
    // 12 is the length of "beginbfchar\n", so the result starts at the first mapping line and
    // keeps the newline after the last.
    return start == std::string::npos ? "" : text.substr(start + 12, end - start - 12);
}

TEST(EmbeddedFontTest, RefusalsNameWhatIsWrong)
{
    TestFont noHmtx;
    noHmtx.omitted = { "hmtx" };
    TestFont noCmap;
    noCmap.omitted = { "cmap" };
    TestFont format6Only;
    // The subtable says format 6 with a length of 10, first code 0x41 and no entries: well formed,
    // but not a format that is supported.
    format6Only.cmap = cmapTable({ { 3, 1, Bytes { 0, 6, 0, 10, 0, 0, 0, 0x41, 0, 0 } } });
    TestFont symbolOnly; // (1,0) is never chosen, whatever its format
    symbolOnly.cmap = cmapTable({ { 1, 0, format4({ { 'A', 'C', 1 - 'A', 0 } }) } });
    // Changes nothing but the signature of an otherwise complete font, so a refusal can only come
    // from those four bytes.
    const auto withSignature = [](std::string signature) {
        TestFont font;
        font.signature = std::move(signature);
        return font.build();
    };
    const std::vector<std::pair<Bytes, std::string>> cases = {
        { Bytes(10, 0), "not a font (too short)" },
        { withSignature("wOFF"), "WOFF fonts are not supported; supply a TrueType (.ttf) or OpenType (.otf) file" },
        { withSignature("wOF2"), "WOFF fonts are not supported; supply a TrueType (.ttf) or OpenType (.otf) file" },
        { withSignature("ttcf"), "TrueType collections (.ttc) are not supported" },
        { withSignature("%PDF"), "unrecognized font format" },
        { noHmtx.build(), "font is missing required tables" },
        { noCmap.build(), "font has no cmap (cannot map text to glyphs)" },
        { format6Only.build(), "font has no supported cmap subtable (need format 4 or 12)" },
        { symbolOnly.build(), "font has no supported cmap subtable (need format 4 or 12)" },
    };
    for (const auto& [bytes, message] : cases) {
        const std::string error = testing::argumentErrorText([&] { (void)PdfEmbeddedFont::parse(bytes, "F0"); });
        // The text only has to contain the message, which leaves room for a prefix or suffix.
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    // Both signatures are accepted, and OTTO alone marks the font as CFF. The tables are the same
    // in both, so the signature decides and not the outlines.
    for (const char* signature : { "true", "OTTO" }) {
        EXPECT_EQ(PdfEmbeddedFont::parse(withSignature(signature), "F0").isCff(), std::string(signature) == "OTTO");
    }
}

TEST(EmbeddedFontTest, TablesPointingOutsideTheDataFailWithARangeError)
{
    const Bytes good = TestFont().build();
    // The directory's first entry (head) given an offset past the end; then a cut file whose
    // cmap subtable and hmtx lie beyond the cut; then a format-12 subtable claiming 2^28 groups.
    Bytes badOffset = good;
    // The directory begins at 12 and an entry's offset field 8 bytes into it. Setting the high
    // byte gives an offset of at least 0x7F000000.
    badOffset[12 + 8] = 0x7F;
    // The default cmap ends the file with 4 + 8 + 32 = 44 bytes, so only its first 4 survive the
    // cut, while the directory still gives the full length.
    Bytes cut(good.begin(), good.end() - 40);
    TestFont hugeGroups;
    Bytes groups = format12({ { 'A', 'C', 1 } });
    // Byte 12 is the high byte of the group count, so 1 becomes 0x10000001. Only one group
    // follows, and the reader has to notice that the rest is missing.
    groups[12] = 0x10;
    hugeGroups.cmap = cmapTable({ { 3, 10, groups } });
    for (const Bytes& bytes : { badOffset, cut, hugeGroups.build() }) {
        // RangeError sets damaged offsets and lengths apart from the ArgumentError expected for
        // fonts that are refused by kind.
        EXPECT_THROW((void)PdfEmbeddedFont::parse(bytes, "F0"), RangeError);
    }
}

TEST(EmbeddedFontTest, CmapPriorityPrefersFullUnicodeFormat12)
{
    // The format-4 subtable maps A to glyph 1, the format-12 one to glyph 3.
    const Bytes bmp = format4({ { 'A', 'A', 1 - 'A', 0 } });
    const Bytes full = format12({ { 'A', 'A', 3 } });
    // The three subtables map A to glyphs 1, 2 and 3, so the glyph found tells which one was
    // chosen.
    const Bytes other = format4({ { 'A', 'A', 2 - 'A', 0 } });
    const std::vector<std::pair<std::vector<CmapRecord>, std::uint32_t>> cases = {
        { { { 3, 1, bmp }, { 3, 10, full } }, 3 },
        { { { 3, 10, full }, { 3, 1, bmp } }, 3 },
        { { { 3, 1, bmp }, { 3, 1, other } }, 1 },  // equal priority: the first stays
        { { { 3, 0, other }, { 0, 3, bmp } }, 1 },  // symbol below Unicode BMP
        { { { 0, 4, bmp }, { 3, 1, full } }, 3 },   // (3,1) format 12 ranks 4, above (0,4) format 4 at 3
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TestFont font;
        font.cmap = cmapTable(cases[i].first);
        EXPECT_EQ(font.parse().glyphForRune(U'A'), cases[i].second) << "case " << i;
    }
}

TEST(EmbeddedFontTest, GlyphLookupThroughSegmentsAndGroups)
{
    TestFont segments;
    // a-c through the glyph array (7, 0, 9) with delta 1 (its offset skips the four idRangeOffset
    // entries); x-y by delta; the array entry of z points outside the font data.
    segments.cmap = cmapTable({ { 3, 1,
        format4({ { 'a', 'c', 1, 8 }, { 'x', 'y', -100, 0 }, { 'z', 'z', 0, 0x7FF0 } }, { 7, 0, 9 }) } });
    // The range offset 8 of the first segment skips its own entry and the three after it, landing
    // on the 7. So a gives 7 + 1 = 8 and c gives 9 + 1 = 10, while the 0 stored for b means no
    // glyph and gets no delta.
    const PdfEmbeddedFont bySegment = segments.parse();
    EXPECT_EQ(bySegment.characterMap().format, 4);
    // x is code 120, and 120 - 100 gives glyph 20. d and @ lie outside the segments, and 0x1F600
    // does not fit format 4's 16-bit codes; it must give 0 and not be cut to 0xF600.
    const std::vector<std::pair<char32_t, std::uint32_t>> segmentCases = { { U'a', 8 }, { U'b', 0 }, { U'c', 10 }, { U'd', 0 },
        { U'x', (U'x' - 100 + 65536) % 65536 }, { U'z', 0 }, { U'@', 0 }, { 0x1F600, 0 } };
    for (const auto& [codePoint, glyph] : segmentCases) {
        EXPECT_EQ(bySegment.glyphForRune(codePoint), glyph) << static_cast<std::uint32_t>(codePoint);
    }

    TestFont groups;
    groups.cmap = cmapTable({ { 3, 10, format12({ { 'A', 'C', 1 }, { 0x1F600, 0x1F601, 2 }, { 0x20000, 0x20000, 0x1FFFF } }) } });
    const PdfEmbeddedFont byGroup = groups.parse();
    // Codes inside a group count up from its first glyph: C is 1 + 2 = 3 and 0x1F601 is 2 + 1 = 3.
    // D and 0x1F602 fall just past the end of their groups.
    const std::vector<std::pair<char32_t, std::uint32_t>> groupCases = { { U'A', 1 }, { U'C', 3 }, { U'D', 0 }, { U'@', 0 },
        { 0x1F601, 3 }, { 0x1F602, 0 }, { 0x20000, 0 } }; // a glyph id beyond two bytes is no glyph
    for (const auto& [codePoint, glyph] : groupCases) {
        EXPECT_EQ(byGroup.glyphForRune(codePoint), glyph) << static_cast<std::uint32_t>(codePoint);
    }
}

// Covers where each descriptor value comes from when optional tables are absent, short or old,
// then the scaling to 1000 units per em, then the fallbacks for empty or zero fields.
TEST(EmbeddedFontTest, MetricsFlagsAndScaling)
{
    // Sixteen bytes still hold both the angle and the pitch field, so the expected zero angle and
    // plain flags show that the table is skipped as a whole.
    Bytes shortPost = postTable(-65536, true);
    shortPost.resize(16);
    // One set of extra tables and the metrics expected from it; `what` is printed when a check
    // fails.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> extra;
        int ascent, descent, capHeight, italicAngle, flags, stemV;
    };
    // The flags add up from 32 (nonsymbolic), 1 (fixed pitch), 64 (italic) and 262144 (force
    // bold). Selection 0x21 sets italic (bit 0) and bold (bit 5). Weight 600 without the bold bit
    // gives a stem of 120 but no bold flag. Where no cap height can be read it is 70 % of the
    // ascent: 560 from 800, 525 from 750.
    const std::vector<Case> cases = {
        { "no OS/2 or post: hhea and 70 % of the ascent", {}, 800, -200, 560, 0, 32, 80 },
        { "OS/2 version 1 (86 bytes): typo metrics, cap height still 70 %",
            { { "OS/2", os2Table(1, 86, 400, 0, 750, -250, 700) } }, 750, -250, 525, 0, 32, 80 },
        { "OS/2 version 2 (96 bytes): cap height read", { { "OS/2", os2Table(2, 96, 600, 0, 750, -250, 700) } }, 750, -250, 700, 0, 32, 120 },
        { "OS/2 shorter than 78 bytes is not used", { { "OS/2", os2Table(3, 70, 900, 0x21, 750, -250, 700) } }, 800, -200, 560, 0, 32, 80 },
        { "italic and bold selection", { { "OS/2", os2Table(3, 96, 700, 0x21, 750, -250, 700) } }, 750, -250, 700, 0, 32 + 64 + 262144, 120 },
        { "-12.5 degrees floors to -13; fixed pitch", { { "post", postTable(-(12 * 65536 + 32768), true) } }, 800, -200, 560, -13, 32 + 1 + 64, 80 },
        { "post shorter than 20 bytes is not used", { { "post", shortPost } }, 800, -200, 560, 0, 32, 80 },
    };
    for (const Case& c : cases) {
        TestFont source;
        source.extra = c.extra;
        const PdfEmbeddedFont font = source.parse();
        EXPECT_EQ(font.ascent(), c.ascent) << c.what;
        EXPECT_EQ(font.descent(), c.descent) << c.what;
        EXPECT_EQ(font.capHeight(), c.capHeight) << c.what;
        EXPECT_EQ(font.italicAngle(), c.italicAngle) << c.what;
        EXPECT_EQ(font.flags(), c.flags) << c.what;
        EXPECT_EQ(font.stemV(), c.stemV) << c.what;
    }

    TestFont wide;
    wide.unitsPerEm = 2048;
    // At 2048 units per em, 1229 scales to 600.1 and gives 600, and 1 scales to 0.49 and gives 0.
    wide.advances = { 1229, 1229, 2048, 1 };
    // -1023 scales to -499.51 and 1025 to 500.49, so rounding to the nearest gives -500 and 500;
    // rounding down would give -500 and 500 as well, but the ascender below tells the two apart.
    wide.bbox = { -2048, -1023, 2048, 1025 };
    // 1556 scales to 759.77, expected as 760, so cutting off the fraction would fail.
    wide.ascender = 1556;
    const PdfEmbeddedFont scaled = wide.parse();
    EXPECT_EQ(scaled.advanceForGlyph(1), 600);
    EXPECT_EQ(scaled.advanceForGlyph(2), 1000);
    EXPECT_EQ(scaled.advanceForGlyph(3), 0);
    EXPECT_EQ(scaled.advanceForGlyph(500), 0); // beyond the long metrics: the last advance
    EXPECT_EQ(scaled.bbox(), (std::array<int, 4> { -1000, -500, 1000, 500 })); // -499.5 and 500.5 away from zero
    EXPECT_EQ(scaled.ascent(), 760);
    // The widths add up to 2200 thousandths, which at size 10 is 22. The missing character counts
    // with the advance of glyph 0 instead of being left out.
    EXPECT_DOUBLE_EQ(scaled.measure("AB\xE2\x82\xAC", 10), (600 + 1000 + 600) / 100.0); // € has glyph 0

    TestFont zeroEm;
    // Zero units per em would mean dividing by zero when scaling; the expected result is 1000 in
    // its place. With no advances there is no last one to repeat, so the width is 0.
    zeroEm.unitsPerEm = 0;
    zeroEm.advances = {};
    const PdfEmbeddedFont unscaled = zeroEm.parse();
    EXPECT_EQ(unscaled.unitsPerEm(), 1000);
    EXPECT_EQ(unscaled.ascent(), 800);
    EXPECT_EQ(unscaled.advanceForGlyph(1), 0);
}

TEST(EmbeddedFontTest, NamesPreferWindowsStrings)
{
    TestFont named;
    // For the family, the Windows string wins although the Mac one comes first. For the PostScript
    // name there are only Mac strings, and the first of the two stays.
    named.extra = { { "name", nameTable({ { 1, 1, "Mac Family" }, { 3, 1, "Win Family" }, { 1, 6, "MacPS" }, { 1, 6, "LaterMacPS" } }) } };
    const PdfEmbeddedFont font = named.parse();
    EXPECT_EQ(font.familyName(), "Win Family");
    EXPECT_EQ(font.postScriptName(), "MacPS");

    TestFont postScriptOnly;
    postScriptOnly.extra = { { "name", nameTable({ { 3, 6, "Only-PS" } }) } };
    // Without a family record the PostScript name stands in for it.
    EXPECT_EQ(postScriptOnly.parse().familyName(), "Only-PS");

    // A record whose string runs past the data is skipped.
    Bytes cutName = nameTable({ { 3, 1, "Kept" }, { 3, 1, "Dropped" } });
    // The header takes 6 bytes and the first record 12, and 10 bytes into the second record is its
    // string offset. Unlike a bad table offset, this one costs only the record and does not refuse
    // the font.
    put16(cutName, 6 + 12 + 10, 0x7000);
    TestFont damaged;
    damaged.extra = { { "name", cutName } };
    EXPECT_EQ(damaged.parse().familyName(), "Kept");

    // With no name table at all, fixed names are used, and the PostScript one has no space because
    // it ends up as FontName.
    const PdfEmbeddedFont unnamed = TestFont().parse();
    EXPECT_EQ(unnamed.postScriptName(), "EmbeddedFont");
    EXPECT_EQ(unnamed.familyName(), "Embedded Font");
}

// Follows one font from encoded text to PDF objects: encodeHex records the glyphs used, and
// buildResource turns that record into widths and ToUnicode. The last part repeats it for a CFF
// font.
TEST(EmbeddedFontTest, UsedGlyphsMakeWidthsAndToUnicode)
{
    TestFont source;
    // B and b share glyph 2 (advance 1000, left out of W); C is glyph 3.
    source.cmap = cmapTable({ { 3, 1, format4({ { 'A', 'C', 1 - 'A', 0 }, { 'b', 'b', 2 - 'b', 0 } }) } });
    // The font is not const because encodeHex adds to its usage record.
    PdfEmbeddedFont font = source.parse();
    // The codes are glyph ids, four hex digits each and in text order, as Identity-H expects.
    EXPECT_EQ(font.encodeHex("CB"), "00030002");
    EXPECT_EQ(font.encodeHex("A\xE2\x82\xAC" "b"), "000100000002"); // € has no glyph: 0000
    // Glyphs stay in the order of first use, across calls. Glyph 2 was first used for B and keeps
    // its place, but the later b has replaced the character it maps back to.
    EXPECT_EQ(font.usedGlyphs(), (std::vector<std::pair<std::uint32_t, char32_t>> { { 3, U'C' }, { 2, U'b' }, { 1, U'A' }, { 0, U'\u20AC' } }));

    testing::StoredObjects stored;
    const auto resource = font.buildResource(stored.add());
    // The order is program, descriptor, descendant font, ToUnicode. The indices below rely on it,
    // and reference numbers are one higher than the index.
    ASSERT_EQ(stored.objects.size(), 4u);
    const auto file = cosCast<CosStream>(stored.objects[0]);
    const auto descriptor = cosCast<CosDictionary>(stored.objects[1]);
    const auto descendant = cosCast<CosDictionary>(stored.objects[2]);
    const auto toUnicode = cosCast<CosStream>(stored.objects[3]);
    ASSERT_TRUE(file && descriptor && descendant && toUnicode);
    // Length1 is the size of the program before compression, whereas Length is that of the stored,
    // deflated data.
    EXPECT_EQ(file->dictionary()->getAs<CosInteger>("Length1")->value(), static_cast<std::int64_t>(source.build().size()));
    EXPECT_EQ(file->dictionary()->getAs<CosInteger>("Length")->value(), static_cast<std::int64_t>(file->data().size()));
    EXPECT_EQ(file->dictionary()->getAs<CosName>("Filter")->value(), "FlateDecode");
    EXPECT_FALSE(file->dictionary()->get("Subtype"));
    EXPECT_EQ(descriptor->getAs<CosReference>("FontFile2")->objectNumber(), 1);
    EXPECT_EQ(descriptor->getAs<CosName>("FontName")->value(), "EmbeddedFont");
    EXPECT_EQ(descendant->getAs<CosName>("Subtype")->value(), "CIDFontType2");
    EXPECT_EQ(descendant->getAs<CosName>("CIDToGIDMap")->value(), "Identity");
    EXPECT_EQ(descendant->getAs<CosInteger>("DW")->value(), 1000);
    // Ascending ids, glyph 2's 1000 left out: 0 [500] 1 [600] 3 [250].
    EXPECT_EQ(widthEntries(*descendant->getAs<CosArray>("W")), (std::vector<std::int64_t> { 0, -500, 1, -600, 3, -250 }));
    // Lines go by ascending glyph id, not by first use. Glyph 0 is listed too, mapped to the euro
    // sign it stood in for, and glyph 2 maps to the last character recorded.
    EXPECT_EQ(bfcharLines(*toUnicode), "<0000> <20ac>\n<0001> <0041>\n<0002> <0062>\n<0003> <0043>\n");
    const auto type0 = resource->getAs<CosDictionary>("F0");
    // The Type0 dictionary sits directly in the returned resource, which is why it is not among
    // the four stored objects.
    ASSERT_TRUE(type0);
    EXPECT_EQ(resource->size(), 1u);
    EXPECT_EQ(type0->getAs<CosName>("Encoding")->value(), "Identity-H");
    EXPECT_EQ(type0->getAs<CosReference>("ToUnicode")->objectNumber(), 4);

    // After the reset only the glyphs encoded since then count, so B, C and the euro sign leave
    // the mapping.
    font.resetUsage();
    EXPECT_EQ(font.encodeHex("A"), "0001");
    testing::StoredObjects again;
    (void)font.buildResource(again.add());
    EXPECT_EQ(bfcharLines(*cosCast<CosStream>(again.objects[3])), "<0001> <0041>\n");

    TestFont cff;
    // Only the signature changes, which is enough to switch the font to FontFile3 with the
    // OpenType subtype and to CIDFontType0, which takes no CIDToGIDMap.
    cff.signature = "OTTO";
    PdfEmbeddedFont cffFont = cff.parse();
    (void)cffFont.encodeHex("A");
    testing::StoredObjects cffStored;
    (void)cffFont.buildResource(cffStored.add());
    EXPECT_EQ(cosCast<CosStream>(cffStored.objects[0])->dictionary()->getAs<CosName>("Subtype")->value(), "OpenType");
    EXPECT_TRUE(cosCast<CosDictionary>(cffStored.objects[1])->get("FontFile3"));
    EXPECT_FALSE(cosCast<CosDictionary>(cffStored.objects[1])->get("FontFile2"));
    EXPECT_EQ(cosCast<CosDictionary>(cffStored.objects[2])->getAs<CosName>("Subtype")->value(), "CIDFontType0");
    EXPECT_FALSE(cosCast<CosDictionary>(cffStored.objects[2])->get("CIDToGIDMap"));
}

// A file that cannot be opened gives empty bytes, which callers take as the sign to skip.
Bytes systemFont(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : Bytes {};
}

// The fonts of fonts-dejavu-core, fonts-liberation2 and fonts-urw-base35.
struct SystemFont {
    const char* path;
    const char* postScriptName;
    const char* familyName;
    bool cff;
    int italicAngle;
    int flags;
};

const std::vector<SystemFont>& systemFonts()
{
    // The font measured by index in the test below is the first entry, so DejaVu Sans has to stay
    // at the front.
    static const std::vector<SystemFont> fonts = {
        { "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVuSans", "DejaVu Sans", false, 0, 32 },
        { "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", "DejaVuSans-Oblique", "DejaVu Sans", false, -11, 32 + 64 },
        { "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", "LiberationSans", "Liberation Sans", false, 0, 32 },
        { "/usr/share/fonts/truetype/liberation2/LiberationSans-BoldItalic.ttf", "LiberationSans-BoldItalic", "Liberation Sans", false, -12,
            32 + 64 + 262144 },
        { "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf", "LiberationMono", "Liberation Mono", false, 0, 32 + 1 },
        { "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "NimbusSans-Regular", "Nimbus Sans", true, 0, 32 },
        { "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Italic.otf", "NimbusRoman-Italic", "Nimbus Roman", true, -16, 32 + 64 },
    };
    return fonts;
}

TEST(EmbeddedFontTest, SystemFontsParseAndMeasureLikeTheFacesTheyReplace)
{
    // AVAWAY holds pairs that kerning would tighten, so kerning on one side of the comparison only
    // would show up.
    const std::string ascii = "The quick brown fox jumps over the lazy dog 0123456789 (AVAWAY)";
    for (const SystemFont& expected : systemFonts()) {
        const Bytes bytes = systemFont(expected.path);
        // Skipping here leaves the whole test, so the code after the loop can load these files
        // again without checking for them.
        if (bytes.empty()) {
            GTEST_SKIP() << expected.path << " is needed (scripts/install-deps)";
        }
        const PdfEmbeddedFont font = PdfEmbeddedFont::parse(bytes, "F0");
        EXPECT_EQ(font.postScriptName(), expected.postScriptName);
        EXPECT_EQ(font.familyName(), expected.familyName);
        EXPECT_EQ(font.isCff(), expected.cff);
        EXPECT_EQ(font.italicAngle(), expected.italicAngle) << expected.path;
        EXPECT_EQ(font.flags(), expected.flags) << expected.path;
        EXPECT_EQ(font.fontProgram(), bytes);
        EXPECT_NE(font.glyphForRune(U'\u0416'), 0u) << expected.path; // Ж: all of them carry Cyrillic
    }
    // Liberation Sans and Nimbus Sans are metric-compatible with Helvetica: the same advances.
    for (const char* path : { "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
             "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf" }) {
        const PdfEmbeddedFont font = PdfEmbeddedFont::parse(systemFont(path), "F0");
        // At size 12 one thousandth of an em is 0.012, so the tolerance allows about four units of
        // difference over the whole line.
        EXPECT_NEAR(font.measure(ascii, 12), measureHelvetica(ascii, 12), 0.05) << path;
    }
    const PdfEmbeddedFont dejaVu = PdfEmbeddedFont::parse(systemFont(systemFonts()[0].path), "F0");
    EXPECT_EQ(dejaVu.unitsPerEm(), 2048);
    EXPECT_EQ(dejaVu.ascent(), 760);     // OS/2 version 1: typo ascender 1556
    EXPECT_EQ(dejaVu.capHeight(), 532);  // 70 % of it
    // 1401 units of 2048 scale to 684.08.
    EXPECT_EQ(dejaVu.advanceForGlyph(dejaVu.glyphForRune(U'A')), 684); // 1401 units
}

// A page showing each text in the font, with the resource the font writes for it.
Bytes pageIn(PdfEmbeddedFont& font, const std::vector<std::string>& lines)
{
    ContentWriter writer;
    writer.beginText();
    writer.font(font.resourceName(), 20);
    // The T* operator moves down by this leading, so the first line sits at y = 700 and the second
    // at 674.
    writer.leading(26);
    writer.op("Td", { 72, 700 });
    for (const std::string& line : lines) {
        writer.showGlyphHex(font.encodeHex(line));
        writer.raw("T*");
    }
    writer.endText();
    CosDocumentBuilder builder;
    // Must come after the lines are encoded, since the widths and the ToUnicode map cover only
    // glyphs already recorded by encodeHex.
    const auto fonts = font.buildResource([&builder](CosObjectPtr object) { return builder.add(std::move(object)); });
    auto resources = std::make_shared<CosDictionary>();
    resources->set("Font", fonts);
    return testing::onePageDocument(builder, writer.takeBytes(), resources);
}

// Checks the written PDF from outside, with qpdf and poppler, and then from inside by reading the
// font program back.
TEST(EmbeddedFontTest, WrittenFontsAreEmbeddedAndExtractable)
{
    if (!testing::haveTool("pdffonts") || !testing::haveTool("qpdf")) {
        GTEST_SKIP() << "pdffonts and qpdf are needed (poppler-utils, qpdf)";
    }
    const testing::ScratchFolder folder;
    // The second line mixes Cyrillic and Greek, which a single-byte encoding of Latin text could
    // not carry.
    const std::vector<std::string> lines = { "Hello, world", "\xD0\x96\xD0\xB8\xD0\xB2\xD0\xB8 \xCE\xB1\xCE\xB2\xCE\xB3" }; // Живи αβγ
    const std::vector<std::pair<const char*, const char*>> cases = {
        { "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "CID TrueType" },
        { "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf", "CID TrueType" },
        { "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "CID Type 0C" },
    };
    for (const auto& [path, type] : cases) {
        const Bytes bytes = systemFont(path);
        if (bytes.empty()) {
            GTEST_SKIP() << path << " is needed (scripts/install-deps)";
        }
        PdfEmbeddedFont font = PdfEmbeddedFont::parse(bytes, "F0");
        const Bytes pdf = pageIn(font, lines);
        // The file is named after the font, so the cases do not overwrite each other in the shared
        // folder.
        const std::string file = folder.write(std::filesystem::path(path).stem().string() + ".pdf", pdf);
        EXPECT_TRUE(testing::qpdfCheckClean(file));
        const auto fonts = testing::runPeerTool({ "pdffonts", file });
        ASSERT_TRUE(fonts);
        EXPECT_NE(fonts->find(font.postScriptName()), std::string::npos) << *fonts;
        EXPECT_NE(fonts->find(type), std::string::npos) << *fonts;
        EXPECT_NE(fonts->find("Identity-H       yes no "), std::string::npos) << *fonts; // embedded, not subset
        // The page shows only glyph ids, so pdftotext can get back to the characters only through
        // the ToUnicode map.
        const auto text = testing::runPeerTool({ "pdftotext", "-enc", "UTF-8", file, "-" });
        ASSERT_TRUE(text);
        EXPECT_NE(text->find(lines[0]), std::string::npos) << *text;
        EXPECT_NE(text->find(lines[1]), std::string::npos) << *text;

        // The program read back from the written file is the one embedded.
        const auto document = CosDocument::open(pdf);
        // `resources` holds the first entry of Kids, which is the page dictionary, and `page`
        // below holds that page's Resources. A failed step gives null, which is passed along
        // instead of being dereferenced.
        const auto resources = cosCast<CosDictionary>(document->resolve(
            cosCast<CosDictionary>(document->resolve(document->catalog()->get("Pages")))->getAs<CosArray>("Kids")->at(0)));
        const auto page = resources ? cosCast<CosDictionary>(document->resolve(resources->get("Resources"))) : nullptr;
        const auto fontDict = page ? cosCast<CosDictionary>(document->resolve(page->getAs<CosDictionary>("Font")->get("F0"))) : nullptr;
        // The name F7 differs from the F0 in the file, to show that the resource name comes from
        // the caller.
        const auto reread = PdfEmbeddedFont::fromFontDict(*document, fontDict, "F7");
        ASSERT_TRUE(reread) << path;
        EXPECT_EQ(reread->fontProgram(), bytes);
        EXPECT_EQ(reread->resourceName(), "F7");
        // Usage is not recovered from the file: the reread font starts with no glyphs recorded.
        EXPECT_TRUE(reread->usedGlyphs().empty());
    }
}

TEST(EmbeddedFontTest, FromFontDictGivesNoneForWhatIsNotAnEmbeddedSfnt)
{
    // Objects 2-4 are the font, its descendant and descriptor as each case gives them; 5 is a bare
    // CFF program, 6 a stream that does not inflate, 7 the page tree.
    const std::string cffProgram = "\x01\x00\x04\x02 bare CFF";
    const std::string type0 = "<< /Type /Font /Subtype /Type0 /DescendantFonts [3 0 R] >>";
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        { "empty DescendantFonts", { "<< /Type /Font /Subtype /Type0 /DescendantFonts [] >>" } },
        { "not Type0", { "<< /Type /Font /Subtype /TrueType /DescendantFonts [3 0 R] >>", "<< /FontDescriptor 4 0 R >>", "<< /FontFile2 6 0 R >>" } },
        { "descriptor missing", { type0, "<< /FontDescriptor 9 0 R >>" } },
        { "bare CFF program", { type0, "<< /FontDescriptor 4 0 R >>", "<< /FontFile3 5 0 R >>" } },
        { "FontFile2 not a stream", { type0, "<< /FontDescriptor 4 0 R >>", "<< /FontFile2 5 >>" } },
        { "undecodable program", { type0, "<< /FontDescriptor 4 0 R >>", "<< /FontFile2 6 0 R >>" } },
    };
    for (const auto& [what, bodies] : cases) {
        std::vector<std::string> objects = bodies;
        // Padding to three bodies keeps the shared objects at fixed numbers: bodies count from 2,
        // so the next three pushed become 5, 6 and 7 however few a case supplies.
        objects.resize(3, "<< >>");
        objects.push_back("<< /Subtype /CIDFontType0C /Length " + std::to_string(cffProgram.size()) + " >>\nstream\n" + cffProgram + "\nendstream");
        // The stream declares FlateDecode, but its five bytes are not zlib data, so the failure
        // arises while decoding and must still end in no font.
        objects.push_back("<< /Filter /FlateDecode /Length 5 >>\nstream\nxxxxx\nendstream");
        objects.push_back("<< /Type /Pages /Kids [] /Count 0 >>");
        // The page tree is the last object here, so the catalogue is pointed at 7 instead of the
        // default 2, which is the font.
        const auto file = testing::fileOf(objects, "7 0 R");
        const auto document = CosDocument::open(file.bytes());
        const auto fontDict = cosCast<CosDictionary>(document->getObject(2, 0));
        // Makes sure the font dictionary itself was found, so that the empty result below comes
        // from its contents.
        ASSERT_TRUE(fontDict) << what;
        EXPECT_FALSE(PdfEmbeddedFont::fromFontDict(*document, fontDict, "F0")) << what;
    }
}

} // namespace
} // namespace pdf
