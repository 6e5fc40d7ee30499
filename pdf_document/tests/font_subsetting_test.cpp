/*
 * Tests cutting a TrueType program down to requested glyphs, mostly on tiny fonts assembled byte
 * by byte here. The builders stack up: big-endian writers feed glyph makers, those feed a font
 * with matching glyf and loca tables, and a directory writer wraps the result. Subsets are read
 * back by a separate reader in this code, so an error in the tested parser cannot hide one in its
 * writer. One test breaks the synthetic font in chosen ways and compares exact error messages. The
 * last runs installed fonts through outside tools and is skipped when those or the fonts are
 * absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "page_document_support.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_embedded_font.h"
#include "pdf_document/pdf_page.h"
#include "pdf_document/pdf_subset_font_program.h"

namespace pdf::testing {
namespace {

// --- a small sfnt written here, table by table ---

void put16(Bytes& out, std::uint32_t value)
{
    // Big-endian, as sfnt requires. The casts drop anything above 16 bits, so callers must pass
    // values that fit: 0x12345 would be written as 23 45.
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}
void put32(Bytes& out, std::uint32_t value)
{
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}
// Reads go through at(), so an offset beyond the buffer throws std::out_of_range instead of
// reading foreign memory when a subset is malformed.
std::uint32_t get16(const Bytes& data, std::size_t at) { return (std::uint32_t { data.at(at) } << 8) | data.at(at + 1); }
std::uint32_t get32(const Bytes& data, std::size_t at) { return (get16(data, at) << 16) | get16(data, at + 2); }

// Writes the 12-byte header, one 16-byte record per table, then the table data, keeping the
// caller's order. The search fields and table checksums stay zero, so a font built here parses
// only if the parser does not insist on them. Each tag must have exactly four characters, or every
// later record shifts.
Bytes sfntFile(const std::vector<std::pair<std::string, Bytes>>& tables)
{
    Bytes out;
    put32(out, 0x00010000);
    put16(out, static_cast<std::uint32_t>(tables.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    // Data starts right after the directory: with the five default tables that is 12 + 16 * 5 =
    // 92.
    std::size_t offset = 12 + 16 * tables.size();
    for (const auto& [tag, data] : tables) {
        out.insert(out.end(), tag.begin(), tag.end());
        put32(out, 0);
        put32(out, static_cast<std::uint32_t>(offset));
        put32(out, static_cast<std::uint32_t>(data.size()));
        // Rounds up to a multiple of four, for example 110 to 112. The record keeps the unpadded
        // length, while the loop below must pad by the same rule or the recorded offsets no longer
        // match the data.
        offset += (data.size() + 3) & ~std::size_t { 3 };
    }
    for (const auto& entry : tables) {
        out.insert(out.end(), entry.second.begin(), entry.second.end());
        out.resize((out.size() + 3) & ~std::size_t { 3 }, 0);
    }
    return out;
}

// A simple glyph of `length` bytes (one contour; the rest is filler the subsetter copies as is).
Bytes simpleGlyph(std::size_t length, std::uint8_t fill)
{
    // The first two bytes are the contour count, big-endian 1. A length under 10 gives a glyph
    // shorter than its own header, which the malformed cases use on purpose.
    Bytes glyph { 0, 1 };
    glyph.resize(length, fill);
    return glyph;
}

// A composite glyph of (flags, component) pairs; arguments and transforms filled with 7s.
Bytes compositeGlyph(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& components)
{
    // A contour count of -1 marks a composite; the resize completes the 10-byte header with a zero
    // bounding box.
    Bytes glyph { 0xFF, 0xFF };
    glyph.resize(10, 0);
    for (const auto& [flags, component] : components) {
        put16(glyph, flags);
        put16(glyph, component);
        // The flags decide how many bytes follow the component id: arguments take 4 bytes as words
        // (0x0001) or 2 as bytes, then a scale adds 2, separate x and y scales 4, a two-by-two
        // matrix 8. The caller must set 0x0020 on each component but the last, as in 0x0021 for
        // words with more to come.
        std::size_t extra = (flags & 0x0001) ? 4 : 2;
        extra += (flags & 0x0008) ? 2 : 0;
        extra += (flags & 0x0040) ? 4 : 0;
        extra += (flags & 0x0080) ? 8 : 0;
        glyph.resize(glyph.size() + extra, 7);
    }
    return glyph;
}

// Seven glyphs: 0 and 1 simple (1 of odd length), 2 composite of 1, 3 composite of 2 and 4
// (words, then a scale), 4 simple, 5 and 6 simple and unused by any composite.
const std::vector<Bytes>& fixtureGlyphs()
{
    // Unpadded sizes are 12, 11, 16, 26, 10, 20 and 14 bytes. The tests refer to these glyphs by
    // index, so changing their order or components changes what the closure should contain.
    static const std::vector<Bytes> glyphs { simpleGlyph(12, 0xA0), simpleGlyph(11, 0xA1), compositeGlyph({ { 0x0000, 1 } }),
        compositeGlyph({ { 0x0021, 2 }, { 0x0008, 4 } }), simpleGlyph(10, 0xA4), simpleGlyph(20, 0xA5), simpleGlyph(14, 0xA6) };
    return glyphs;
}

// Every member has a default, so a test names just what it varies. Replacing the glyphs also
// changes the count written to maxp.
struct FixtureOptions {
    bool longLoca = false;
    std::vector<std::pair<std::string, Bytes>> extraTables {};
    std::vector<Bytes> glyphs = fixtureGlyphs();
};

// Builds glyf and loca side by side, so that each location is the size of glyf at the moment its
// glyph is appended.
Bytes fixtureFont(const FixtureOptions& options = {})
{
    Bytes glyf;
    Bytes loca;
    // Runs one step past the last glyph because loca holds a closing entry: glyph j spans entry j
    // to entry j + 1.
    for (std::size_t j = 0; j <= options.glyphs.size(); ++j) {
        // The short format stores half the offset, which works because each glyph is padded to an
        // even size below. The 11-byte glyph 1 takes 12 bytes, so glyph 2 starts at 24 and is
        // stored as 12.
        options.longLoca ? put32(loca, static_cast<std::uint32_t>(glyf.size())) : put16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
        if (j < options.glyphs.size()) {
            glyf.insert(glyf.end(), options.glyphs[j].begin(), options.glyphs[j].end());
            glyf.resize((glyf.size() + 1) & ~std::size_t { 1 }, 0);
        }
    }
    Bytes head(54, 0);
    // Low byte of the 16-bit location format at offset 50 of head; it must agree with the width
    // used for loca above.
    head[51] = options.longLoca ? 1 : 0;
    head[8] = 0x12; // a stale checksum adjustment
    // Version 0.5 of maxp, which ends after the glyph count appended next.
    Bytes maxp { 0, 0, 0x50, 0 };
    put16(maxp, static_cast<std::uint32_t>(options.glyphs.size()));
    std::vector<std::pair<std::string, Bytes>> tables { { "DSIG", Bytes(8, 1) }, { "glyf", glyf }, { "head", head }, { "loca", loca },
        { "maxp", maxp } };
    // Extra tables go to the end, so the first records stay DSIG, glyf, head; the tests that patch
    // directory records by position rely on this.
    tables.insert(tables.end(), options.extraTables.begin(), options.extraTables.end());
    return sfntFile(tables);
}

// The map gives lookup by tag but sorts its keys, so the sequence found in the directory is kept
// separately for checking.
struct ParsedTables {
    std::map<std::string, Bytes> tables;
    std::vector<std::string> order;
};

// The subset read back by the test's own directory reader; every table checksum checked.
ParsedTables readBack(const Bytes& file)
{
    ParsedTables parsed;
    const std::size_t count = get16(file, 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = 12 + 16 * i;
        const std::string tag(file.begin() + static_cast<std::ptrdiff_t>(record), file.begin() + static_cast<std::ptrdiff_t>(record) + 4);
        const std::size_t offset = get32(file, record + 8);
        const std::size_t length = get32(file, record + 12);
        EXPECT_EQ(offset % 4, 0u) << tag;
        Bytes data(file.begin() + static_cast<std::ptrdiff_t>(offset), file.begin() + static_cast<std::ptrdiff_t>(offset + length));
        Bytes summed = data;
        if (tag == "head") {
            // The checksum of head is defined with its four-byte adjustment field taken as zero,
            // since that field is filled in after the table sums are known.
            std::fill_n(summed.begin() + 8, 4, 0);
        }
        summed.resize((summed.size() + 3) & ~std::size_t { 3 }, 0);
        std::uint32_t sum = 0;
        for (std::size_t at = 0; at < summed.size(); at += 4) {
            // Unsigned addition wraps modulo 2^32, which is how sfnt checksums are defined.
            sum += get32(summed, at);
        }
        EXPECT_EQ(get32(file, record + 4), sum) << tag;
        parsed.order.push_back(tag);
        parsed.tables[tag] = std::move(data);
    }
    return parsed;
}

// Sums the file as big-endian words. The adjustment in head is chosen so that a finished font sums
// to 0xB1B0AFBA, so one comparison covers header, directory and tables together.
std::uint32_t wholeFileSum(const Bytes& file)
{
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at + 4 <= file.size(); at += 4) {
        sum += get32(file, at);
    }
    return sum;
}

// The glyph ranges of a loca table read back.
std::vector<std::pair<std::size_t, std::size_t>> glyphRanges(const ParsedTables& font, bool longLoca, std::size_t count)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    const Bytes& loca = font.tables.at("loca");
    EXPECT_EQ(loca.size(), (count + 1) * (longLoca ? 4 : 2));
    for (std::size_t j = 0; j < count; ++j) {
        // Returns byte offsets for both formats by doubling short entries, so callers can compare
        // ranges without knowing which was used.
        const auto at = [&](std::size_t k) { return longLoca ? std::size_t { get32(loca, 4 * k) } : std::size_t { get16(loca, 2 * k) } * 2; };
        ranges.emplace_back(at(j), at(j + 1));
    }
    return ranges;
}

// Asks for glyph 3 alone and expects 0 to 4 to keep their data while 5 and 6 become empty. Glyph
// ids are not renumbered: loca still describes seven glyphs, so ids used elsewhere stay valid.
// Glyph 0 is expected though neither requested nor a component.
TEST(FontSubsettingTest, CompositeClosureAndLocationPaddingInBothFormats)
{
    for (const bool longLoca : { false, true }) {
        SCOPED_TRACE(longLoca ? "long loca" : "short loca");
        const auto program = PdfSubsetFontProgram::parse(fixtureFont({ .longLoca = longLoca }));
        // Out-of-range and negative ids are ignored; 3 draws 2, which draws 1, and 4.
        const auto subset = program.subset({ 3, -1, 7, 65535 });
        ASSERT_TRUE(subset);
        const ParsedTables font = readBack(*subset);
        EXPECT_EQ(font.order, (std::vector<std::string> { "glyf", "head", "loca", "maxp" })); // DSIG dropped, sorted
        EXPECT_EQ(wholeFileSum(*subset), 0xB1B0AFBAu);
        const auto ranges = glyphRanges(font, longLoca, 7);
        const Bytes& glyf = font.tables.at("glyf");
        for (std::size_t glyph = 0; glyph < 7; ++glyph) {
            const auto [start, end] = ranges[glyph];
            EXPECT_EQ(start % 2, 0u);
            if (glyph == 5 || glyph == 6) {
                EXPECT_EQ(start, end) << glyph;
                continue;
            }
            const Bytes& old = fixtureGlyphs()[glyph];
            // The kept length includes the padding byte, so the 11-byte glyph 1 must occupy 12.
            ASSERT_EQ(end - start, (old.size() + 1) & ~std::size_t { 1 }) << glyph;
            EXPECT_TRUE(std::equal(old.begin(), old.end(), glyf.begin() + static_cast<std::ptrdiff_t>(start))) << glyph;
        }
    }
}

// With every glyph needed there is nothing to drop and the result is empty, which is distinct from
// an error. Leaving out the 14-byte glyph 6 is enough to get a subset.
TEST(FontSubsettingTest, NothingWhenTheOutlinesWouldNotShrink)
{
    const auto program = PdfSubsetFontProgram::parse(fixtureFont());
    EXPECT_FALSE(program.subset({ 0, 1, 2, 3, 4, 5, 6 }));
    EXPECT_TRUE(program.subset({ 0, 1, 2, 3, 4, 5 })); // 6 dropped
}

// Turns the expected exception into its message. Other exception types pass through and fail the
// test, so a stray std::out_of_range is not mistaken for a proper refusal.
std::string failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const ArgumentError& error) {
        return error.message();
    }
    return "(no failure)";
}

// A non-empty parseFailure means parsing must throw that message; otherwise parsing must succeed
// and subsetting is compared with subsetFailure. The malformed glyph sits at index 1 in the glyph
// cases, since that is the id requested. In the cut transform, flags 0x0081 call for 4 argument
// and 8 matrix bytes, but two bytes remain.
TEST(FontSubsettingTest, RefusalsAndMalformedProgramsNameWhatIsWrong)
{
    // Intact here; the case that uses it keeps 40 bytes, enough for the header and one and three
    // quarter records of the five.
    const Bytes shortened = fixtureFont();
    Bytes os2Restricted(78, 0);
    os2Restricted[8] = 0x01; // fsType 0x0100: no subsetting
    Bytes os2Editable(78, 0);
    os2Editable[9] = 0x0A; // restricted and editable bits alone do not refuse
    const struct {
        const char* name;
        Bytes program;
        std::string parseFailure;
        std::string subsetFailure;
    } cases[] = {
        { "short", { 0, 1, 0 }, "short font program", "" },
        { "unknown", { 'w', 'O', 'F', 'F', 0, 0 }, "unsupported font format", "" },
        { "no tables", { 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "invalid sfnt directory", "" },
        { "directory cut short", Bytes(shortened.begin(), shortened.begin() + 40), "invalid sfnt directory", "" },
        { "no subsetting", fixtureFont({ .extraTables = { { "OS/2", os2Restricted } } }), "font embedding rights prohibit subsetting", "" },
        { "editable", fixtureFont({ .extraTables = { { "OS/2", os2Editable } } }), "", "(no failure)" },
        { "variable", fixtureFont({ .extraTables = { { "gvar", Bytes(4, 0) } } }), "color and variable fonts are not subset", "" },
        { "colour", fixtureFont({ .extraTables = { { "COLR", Bytes(4, 0) } } }), "color and variable fonts are not subset", "" },
        { "CFF2", fixtureFont({ .extraTables = { { "CFF2", Bytes(4, 0) } } }), "color and variable fonts are not subset", "" },
        { "dependency beyond the font", fixtureFont({ .glyphs = { simpleGlyph(12, 1), compositeGlyph({ { 0, 9 } }), simpleGlyph(30, 2) } }), "",
            "invalid composite glyph dependency" },
        { "component cut short", fixtureFont({ .glyphs = { simpleGlyph(12, 1), Bytes { 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41 }, simpleGlyph(30, 2) } }),
            "", "short composite glyph" },
        { "transform cut short",
            fixtureFont({ .glyphs = { simpleGlyph(12, 1), Bytes { 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0, 0, 1, 2 }, simpleGlyph(30, 2) } }),
            "", "short composite glyph transform" },
        { "glyph shorter than its header", fixtureFont({ .glyphs = { simpleGlyph(12, 1), simpleGlyph(4, 1), simpleGlyph(30, 2) } }), "",
            "short TrueType glyph" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PdfSubsetFontProgram> program;
        const std::string parsed = failureOf([&] { program = PdfSubsetFontProgram::parse(c.program); });
        if (!c.parseFailure.empty()) {
            EXPECT_EQ(parsed, c.parseFailure);
            continue;
        }
        // Stays empty if parsing threw, so the unexpected message is reported here and the
        // dereference below is not reached.
        ASSERT_TRUE(program) << parsed;
        EXPECT_EQ(failureOf([&] { (void)program->subset({ 1 }); }), c.subsetFailure);
    }
    // Directory records pointing into other tables or outside the file (records: DSIG, glyf, head).
    const auto withHeadAt = [](std::uint32_t offset) {
        Bytes font = fixtureFont();
        // Offset field of the third record, head: 12 for the header, 32 for two records, 8 for the
        // tag and checksum.
        const std::size_t at = 12 + 32 + 8;
        font[at] = static_cast<std::uint8_t>(offset >> 24);
        font[at + 1] = static_cast<std::uint8_t>(offset >> 16);
        font[at + 2] = static_cast<std::uint8_t>(offset >> 8);
        font[at + 3] = static_cast<std::uint8_t>(offset);
        return font;
    };
    // Offset field of the second record, glyf. Its data starts at 100, after the 92-byte directory
    // and the 8-byte DSIG, so moving head to 104 puts it inside glyf. Offset 20 falls within the
    // directory, and 10 bytes before the end leaves too little room for the 54 bytes of head.
    const std::uint32_t glyfOffset = get32(fixtureFont(), 12 + 16 + 8);
    EXPECT_EQ(failureOf([&] { (void)PdfSubsetFontProgram::parse(withHeadAt(glyfOffset + 4)); }), "overlapping sfnt tables");
    EXPECT_EQ(failureOf([&] { (void)PdfSubsetFontProgram::parse(withHeadAt(20)); }), "invalid sfnt table");
    EXPECT_EQ(failureOf([&] { (void)PdfSubsetFontProgram::parse(withHeadAt(static_cast<std::uint32_t>(fixtureFont().size()) - 10)); }),
        "invalid sfnt table");
}

// --- real fonts, checked by independent readers ---

Bytes fontFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, which the caller treats as a missing
    // font.
    return in ? Bytes(std::istreambuf_iterator<char>(in), {}) : Bytes();
}

// fontTools reads both files with every table checksum verified and compares each requested glyph's
// outline (components resolved) with the original; glyphs nobody needs must be empty.
const char* const kGlyphOracle = R"(
import sys, traceback
from fontTools.ttLib import TTFont
def check(old_path, new_path, wanted):
    old = TTFont(old_path)
    new = TTFont(new_path, checkChecksums=2)
    order = old.getGlyphOrder()
    assert new.getGlyphOrder() == order, 'glyph order changed'
    og, ng = old['glyf'], new['glyf']
    for gid in wanted:
        name = order[gid]
        assert og[name].getCoordinates(og)[0] == ng[name].getCoordinates(ng)[0], name
    empty = sum(1 for name in order if ng[name].numberOfContours == 0)
    assert empty > len(order) // 2, 'too few glyphs emptied'
    for tag in old.keys():
        if tag not in ('glyf', 'loca', 'head', 'DSIG', 'GlyphOrder'):
            assert old.reader[tag] == new.reader[tag], tag
try:
    check(sys.argv[1], sys.argv[2], [int(x) for x in sys.argv[3].split(',')])
    print('ok')
except Exception:
    traceback.print_exc(file=sys.stdout)
    sys.exit(1)
)";

// Compares the subsets with readers that share no code with the subsetter: a sanitizer for
// structure, fontTools for outlines and untouched tables, and ttx for a full dump.
TEST(FontSubsettingTest, RealFontsPassTheSanitizerAndKeepTheirGlyphs)
{
    if (!haveTool("ots-sanitize") && !runPeerTool({ "ots-sanitize", "--version" })) {
        GTEST_SKIP() << "ots-sanitize is needed (opentype-sanitizer)";
    }
    if (!runPeerTool({ "/usr/bin/python3", "-c", "import fontTools" })) {
        GTEST_SKIP() << "fontTools is needed (fonttools)";
    }
    const ScratchFolder folder;
    // Accented letters are composites in these fonts; Å and ǻ nest components.
    const std::u32string text = U"Hello, Ŵörld! ÅǺǻ ĳ ﬁ ffl Ǆ ∑ 0123 žÿ";
    for (const char* path : { "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
             "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
             "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf" }) {
        SCOPED_TRACE(path);
        const Bytes original = fontFile(path);
        if (original.empty()) {
            // Skipping returns from the whole test, so fonts later in the list are not tried
            // either.
            GTEST_SKIP() << path << " is needed (scripts/install-deps)";
        }
        const PdfEmbeddedFont reader = PdfEmbeddedFont::parse(original, "F0");
        std::vector<std::int64_t> glyphs;
        std::string list;
        for (const char32_t c : text) {
            // Glyph 0 stands for a character the font lacks, so it is left out. Repeated letters
            // are passed on as duplicates, which the subsetter has to accept.
            if (const auto glyph = reader.glyphForRune(c); glyph != 0) {
                glyphs.push_back(glyph);
                // The same ids as a comma-separated argument for the Python script, which checks
                // the outline of each.
                list += (list.empty() ? "" : ",") + std::to_string(glyph);
            }
        }
        const auto subset = PdfSubsetFontProgram::parse(original).subset(glyphs);
        ASSERT_TRUE(subset);
        EXPECT_LT(subset->size(), original.size() / 2);
        EXPECT_EQ(wholeFileSum(*subset), 0xB1B0AFBAu);
        const std::string name = std::filesystem::path(path).filename().string();
        const std::string oldFile = folder.write("old-" + name, original);
        const std::string newFile = folder.write(name, *subset);
        int status = -1;
        const auto sanitized = runPeerTool({ "ots-sanitize", newFile, newFile + ".ots" }, &status);
        EXPECT_EQ(status, 0) << (sanitized ? *sanitized : "");
        const auto oracle = runPeerTool({ "/usr/bin/python3", "-c", kGlyphOracle, oldFile, newFile, list }, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(oracle.value_or(""), "ok\n");
        EXPECT_TRUE(runPeerTool({ "ttx", "-q", "-o", newFile + ".ttx", newFile }, &status));
        EXPECT_EQ(status, 0);
    }
}

} // namespace
} // namespace pdf::testing
