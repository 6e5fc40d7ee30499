// Guards text of fonts whose glyph names live only in the embedded program: a Type 1 or CFF
// program's own encoding, a symbolic TrueType program's (3,0) map and post names, a CID TrueType
// program's Unicode map, the CID tables of Adobe's character collections, and the rule that no
// control character is handed out as text (U+FFFD instead, one character per glyph, unreliable).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fonts/font_program_text.h"
#include "fonts/program_tables.h"
#include "pdf_document/pdf_text_page.h"
#include "pdf_document/simple_font.h"
#include "text_page_fixtures.h"

namespace pdf {
namespace {

using testing::pageFile;
using testing::streamBody;

void putBe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A Type 1 program: its cleartext part with the given `dup code /name put` lines, and a stand-in
// for the encrypted part, which nothing here reads.
std::string type1Program(const std::string& encodingLines)
{
    return "%!PS-AdobeFont-1.0: CMR10 003.002\n/FontName /CMR10 def\n/Encoding 256 array\n"
           "0 1 255 {1 index exch /.notdef put} for\n"
        + encodingLines + "readonly def\ncurrentdict end\ncurrentfile eexec\n" + std::string("\xD9\xD6\x6F\x63\x3B\x84\x6A\x98", 8);
}

// TeX's OT1 layout for the letters of "modified", with the fi ligature at 12.
const std::string kTexEncoding = "dup 12 /fi put\ndup 100 /d put\ndup 101 /e put\ndup 105 /i put\ndup 109 /m put\ndup 111 /o put\n";

std::uint16_t standardSid(std::string_view name)
{
    for (std::size_t sid = 0; sid < detail::kCffStandardStrings.size(); ++sid) {
        if (detail::kCffStandardStrings[sid] == name) {
            return static_cast<std::uint16_t>(sid);
        }
    }
    ADD_FAILURE() << name << " is no standard string";
    return 0;
}

std::string cffIndex(const std::vector<std::string>& items)
{
    std::string out;
    putBe(out, static_cast<std::uint32_t>(items.size()), 2);
    if (items.empty()) {
        return out;
    }
    out += '\x02';
    std::uint32_t offset = 1;
    putBe(out, offset, 2);
    for (const std::string& item : items) {
        offset += static_cast<std::uint32_t>(item.size());
        putBe(out, offset, 2);
    }
    for (const std::string& item : items) {
        out += item;
    }
    return out;
}

// A name-keyed CFF program (empty charstrings) whose custom encoding gives each glyph after
// .notdef the code paired with its name; names outside the standard strings go to the String INDEX.
std::string cffProgram(const std::vector<std::pair<int, std::string>>& glyphs)
{
    std::vector<std::string> strings;
    std::string charset(1, '\0');
    std::string encoding(1, '\0');
    encoding += static_cast<char>(glyphs.size());
    for (const auto& [code, name] : glyphs) {
        bool standard = false;
        for (const auto candidate : detail::kCffStandardStrings) {
            standard = standard || candidate == name;
        }
        putBe(charset, standard ? standardSid(name) : static_cast<std::uint32_t>(391 + strings.size()), 2);
        if (!standard) {
            strings.push_back(name);
        }
        encoding += static_cast<char>(code);
    }
    const std::string header("\x01\x00\x04\x02", 4);
    const std::string names = cffIndex({ "Test" });
    const std::string charStrings = cffIndex(std::vector<std::string>(glyphs.size() + 1, "\x0E"));
    // Offsets as five-byte integers, so the Top DICT's size is known before they are.
    const auto operand = [](std::uint32_t value) {
        std::string out = "\x1D";
        putBe(out, value, 4);
        return out;
    };
    const std::size_t topSize = 3 * 6;
    const std::size_t fixed = header.size() + names.size() + cffIndex({ std::string(topSize, ' ') }).size()
        + cffIndex(strings).size() + cffIndex({}).size();
    const auto charStringsAt = static_cast<std::uint32_t>(fixed);
    const auto charsetAt = static_cast<std::uint32_t>(fixed + charStrings.size());
    const auto encodingAt = static_cast<std::uint32_t>(charsetAt + charset.size());
    const std::string top = operand(charsetAt) + "\x0F" + operand(encodingAt) + "\x10" + operand(charStringsAt) + "\x11";
    return header + names + cffIndex({ top }) + cffIndex(strings) + cffIndex({}) + charStrings + charset + encoding;
}

// An sfnt holding only the given tables, in the order given (each four-byte aligned).
std::string sfnt(const std::vector<std::pair<std::string, std::string>>& tables)
{
    std::string out;
    putBe(out, 0x00010000, 4);
    putBe(out, static_cast<std::uint32_t>(tables.size()), 2);
    out += std::string(6, '\0');
    std::uint32_t offset = static_cast<std::uint32_t>(12 + 16 * tables.size());
    std::string data;
    for (const auto& [tag, table] : tables) {
        out += tag;
        putBe(out, 0, 4);
        putBe(out, offset + static_cast<std::uint32_t>(data.size()), 4);
        putBe(out, static_cast<std::uint32_t>(table.size()), 4);
        data += table + std::string((4 - table.size() % 4) % 4, '\0');
    }
    return out + data;
}

// A cmap table with one format 4 subtable mapping each code to its glyph.
std::string cmapTable(std::uint16_t platform, std::uint16_t encoding, const std::vector<std::pair<std::uint16_t, std::uint16_t>>& pairs)
{
    std::string subtable;
    const auto segments = static_cast<std::uint16_t>(pairs.size() + 1);
    putBe(subtable, 4, 2);
    putBe(subtable, 16 + 8 * segments, 2);
    putBe(subtable, 0, 2);
    putBe(subtable, 2 * segments, 2);
    subtable += std::string(6, '\0');
    for (const auto& [code, glyph] : pairs) {
        putBe(subtable, code, 2);
    }
    putBe(subtable, 0xFFFF, 2);
    putBe(subtable, 0, 2);
    for (const auto& [code, glyph] : pairs) {
        putBe(subtable, code, 2);
    }
    putBe(subtable, 0xFFFF, 2);
    for (const auto& [code, glyph] : pairs) {
        putBe(subtable, static_cast<std::uint16_t>(glyph - code), 2);
    }
    putBe(subtable, 1, 2);
    subtable += std::string(2 * segments, '\0');
    std::string table;
    putBe(table, 0, 2);
    putBe(table, 1, 2);
    putBe(table, platform, 2);
    putBe(table, encoding, 2);
    putBe(table, 12, 4);
    return table + subtable;
}

// A post table of format 2 naming glyph 1 with a name of its own.
std::string postTable(const std::string& glyphOneName)
{
    std::string table;
    putBe(table, 0x00020000, 4);
    table += std::string(28, '\0');
    putBe(table, 2, 2);
    putBe(table, 0, 2);
    putBe(table, 258, 2);
    table += static_cast<char>(glyphOneName.size());
    return table + glyphOneName;
}

struct Decoded {
    std::string text;
    std::vector<PdfTextCharacter> characters;
};

Decoded read(const std::string& content, const std::vector<std::string>& objects)
{
    const auto document = testing::openBuilt(pageFile(content, "<< /Font << /F1 5 0 R >> >>", objects));
    const PdfTextPage page = PdfTextPage::of(*document, 0);
    return { page.text(), page.characters() };
}

std::string descriptor(int flags, const std::string& fileKey)
{
    return "<< /Type /FontDescriptor /FontName /ABCDEF+CMR10 /Flags " + std::to_string(flags) + " /" + fileKey + " 7 0 R >>";
}

bool allReliable(const Decoded& decoded)
{
    for (const PdfTextCharacter& c : decoded.characters) {
        if (!c.reliable) {
            return false;
        }
    }
    return true;
}

// TeX embeds its Type 1 fonts with neither /Encoding nor /ToUnicode; code 12 is "fi" in the
// program only. The same for a CFF program, and for a math font's minus at code 0.
TEST(FontProgramTextTest, SimpleFontsReadTheEncodingBuiltIntoTheirProgram)
{
    const std::string fi = "\xEF\xAC\x81";
    const std::string minus = "\xE2\x88\x92";
    const struct {
        const char* label;
        std::string subtype;
        std::string fileKey;
        std::string program;
        std::string content;
        std::string text;
    } cases[] = {
        { "Type 1", "Type1", "FontFile", type1Program(kTexEncoding), "BT /F1 10 Tf (modi\\014ed) Tj ET", "modi" + fi + "ed" },
        { "CFF", "Type1", "FontFile3", cffProgram({ { 12, "fi" }, { 100, "d" }, { 101, "e" }, { 105, "i" }, { 109, "m" }, { 111, "o" } }),
            "BT /F1 10 Tf (modi\\014ed) Tj ET", "modi" + fi + "ed" },
        { "Type 1 math minus", "Type1", "FontFile", type1Program("dup 0 /minus put\ndup 1 /periodcentered put\n"),
            "BT /F1 10 Tf <0001> Tj ET", minus + "\xC2\xB7" },
        { "CFF name of its own", "Type1", "FontFile3", cffProgram({ { 0, "uni2212" }, { 1, "periodcentered" } }), "BT /F1 10 Tf <0001> Tj ET",
            minus + "\xC2\xB7" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const std::string fileEntries = row.fileKey == "FontFile3" ? "/Subtype /Type1C" : "/Length1 " + std::to_string(row.program.size());
        const Decoded decoded = read(row.content,
            { "<< /Type /Font /Subtype /" + row.subtype + " /BaseFont /ABCDEF+CMR10 /FontDescriptor 6 0 R >>", descriptor(4, row.fileKey),
                streamBody(row.program, fileEntries) });
        EXPECT_EQ(decoded.text, row.text);
        EXPECT_TRUE(allReliable(decoded));
    }

    // The font spells text back in its own codes: replacement text can be written with it.
    const auto document = testing::openBuilt(pageFile("", "<< >>",
        { "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMR10 /FontDescriptor 6 0 R >>", descriptor(4, "FontFile"),
            streamBody(type1Program(kTexEncoding), "") }));
    const SimpleFont font = SimpleFont::decode(document->cos(), cosCast<CosDictionary>(document->cos().getObject(5, 0)));
    EXPECT_EQ(font.encode("modi" + fi + "ed"), (Bytes { 'm', 'o', 'd', 'i', 12, 'e', 'd' }));
}

// The built-in encoding is the base only where the PDF names none: Differences and ToUnicode win,
// and a named base encoding leaves the program's encoding unread.
TEST(FontProgramTextTest, TheFontDictionaryWinsOverTheProgram)
{
    const std::string toUnicode = streamBody("beginbfchar <0C> <00660066> endbfchar", "");
    const struct {
        const char* label;
        std::string fontEntries;
        std::vector<std::string> more;
        std::string text;
    } cases[] = {
        { "no encoding", "", {}, "\xEF\xAC\x81" },
        { "differences over the program", "/Encoding << /Differences [12 /ff] >>", {}, "\xEF\xAC\x80" },
        { "program under the differences", "/Encoding << /Differences [13 /ff] >>", {}, "\xEF\xAC\x81" },
        { "ToUnicode", "/ToUnicode 8 0 R", { toUnicode }, "ff" },
        // A named base encoding has no name at 12: the glyph has no text.
        { "named base encoding", "/Encoding /WinAnsiEncoding", {}, "\xEF\xBF\xBD" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        std::vector<std::string> objects = { "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMR10 " + row.fontEntries
                + " /FontDescriptor 6 0 R >>",
            descriptor(4, "FontFile"), streamBody(type1Program(kTexEncoding), "") };
        objects.insert(objects.end(), row.more.begin(), row.more.end());
        EXPECT_EQ(read("BT /F1 10 Tf <0C> Tj ET", objects).text, row.text);
    }
}

// A symbolic TrueType font maps its codes through the (3,0) subtable at 0xF000 plus the code, and
// names the glyph in its post table; a non-symbolic one is read as before.
TEST(FontProgramTextTest, SymbolicTrueTypeReadsItsSymbolMapAndGlyphNames)
{
    const std::string program = sfnt({ { "cmap", cmapTable(3, 0, { { 0xF061, 1 } }) }, { "post", postTable("arrowright") } });
    for (const int flags : { 4, 32 }) {
        SCOPED_TRACE(flags);
        const Decoded decoded = read("BT /F1 10 Tf (a) Tj ET",
            { "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Wingish /FontDescriptor 6 0 R >>", descriptor(flags, "FontFile2"),
                streamBody(program, "") });
        EXPECT_EQ(decoded.text, flags == 4 ? "\xE2\x86\x92" : "a");
        EXPECT_TRUE(allReliable(decoded));
    }
}

std::string type0Font()
{
    return "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Mincho /Encoding /Identity-H /DescendantFonts [8 0 R] >>";
}

// A CID TrueType font under Identity-H without ToUnicode: its own cmap gives the text, through
// CIDToGIDMap; a CID the program cannot name falls back to the character collection, keyed by
// registry and ordering (not by the font's name).
TEST(FontProgramTextTest, CompositeFontsWithoutToUnicodeReadTheProgramOrTheCollection)
{
    const std::string program = sfnt({ { "cmap", cmapTable(3, 1, { { 0x65E5, 1 }, { 0x672C, 2 } }) } });
    const std::string japan = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >>";
    const std::string identity = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>";
    const auto japanText = detail::collectionCidText("Adobe-Japan1", 843);
    const auto gbText = detail::collectionCidText("Adobe-GB1", 843);
    ASSERT_TRUE(japanText && gbText);
    ASSERT_NE(*japanText, *gbText);
    const struct {
        const char* label;
        std::string descendant;
        std::vector<std::string> more;
        std::string content;
        std::string text;
    } cases[] = {
        { "program cmap", "/Subtype /CIDFontType2 " + identity + " /CIDToGIDMap /Identity /FontDescriptor 6 0 R", {}, "<00010002>",
            "\xE6\x97\xA5\xE6\x9C\xAC" },
        { "through CIDToGIDMap", "/Subtype /CIDFontType2 " + identity + " /CIDToGIDMap 9 0 R /FontDescriptor 6 0 R",
            { streamBody(std::string("\0\0\0\2\0\1", 6), "") }, "<00010002>", "\xE6\x9C\xAC\xE6\x97\xA5" },
        { "collection behind the program", "/Subtype /CIDFontType2 " + japan + " /FontDescriptor 6 0 R", {}, "<0001034B>",
            "\xE6\x97\xA5" + *japanText },
        { "collection of a CFF CID font", "/Subtype /CIDFontType0 /BaseFont /MS-Mincho /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) >>",
            {}, "<034B>", *gbText },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        std::vector<std::string> objects = { type0Font(), "<< /Type /FontDescriptor /FontName /ABCDEF+Mincho /Flags 4 /FontFile2 7 0 R >>",
            streamBody(program, ""), "<< /Type /Font /BaseFont /ABCDEF+Mincho " + row.descendant + " >>" };
        objects.insert(objects.end(), row.more.begin(), row.more.end());
        const Decoded decoded = read("BT /F1 10 Tf " + row.content + " Tj ET", objects);
        EXPECT_EQ(decoded.text, row.text);
        EXPECT_TRUE(allReliable(decoded));
    }
}

// A code nothing maps is U+FFFD, unreliable, one character for its glyph, so the characters stay
// aligned with the glyphs; no control character reaches the text, whether guessed from the code or
// mapped by a ToUnicode, and a search for the control finds nothing.
TEST(FontProgramTextTest, NoControlCharacterIsHandedOutAsText)
{
    const std::string toUnicode = streamBody("beginbfchar <41> <000C> <42> <0000> endbfchar", "");
    const struct {
        const char* label;
        std::vector<std::string> objects;
        std::string content;
    } cases[] = {
        { "simple font without names", { "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMR10 /FontDescriptor 6 0 R >>",
                                           "<< /Type /FontDescriptor /FontName /ABCDEF+CMR10 /Flags 4 >>" },
            "(x\\014\\000y) Tj" },
        { "ToUnicode to controls", { "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>", toUnicode }, "(xABy) Tj" },
        { "composite font without any map", { type0Font(), "<< >>", "<< >>", "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X >>" },
            "<0078000C00000079> Tj" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const Decoded decoded = read("BT /F1 10 Tf " + row.content + " ET", row.objects);
        ASSERT_EQ(decoded.characters.size(), 4u);
        EXPECT_EQ(decoded.characters[1].unicode, U'\xFFFD');
        EXPECT_EQ(decoded.characters[2].unicode, U'\xFFFD');
        EXPECT_FALSE(decoded.characters[1].reliable);
        EXPECT_FALSE(decoded.characters[2].reliable);
        EXPECT_LT(decoded.characters[1].box.left, decoded.characters[2].box.left) << "each glyph keeps its own character";
        EXPECT_EQ(decoded.text.find('\f'), std::string::npos);
        EXPECT_EQ(decoded.text.find('\0'), std::string::npos);
    }
}

} // namespace
} // namespace pdf
