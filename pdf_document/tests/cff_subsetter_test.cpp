// Guards the CFF subsetter: subsets of real name-keyed and CID-keyed programs, wrapped back into
// their OpenType files, read by fontTools and passed by the OpenType sanitizer; the offset rules on
// small hand-made programs that each show one of them; and malformed programs refused without a
// read outside the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine_write_support.h"
#include "fonts/cff_subsetter.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf {
namespace {

using detail::CffSubsetter;

// ---------------------------------------------------------------------------------------------
// The OpenType side of the real-font cases: the `CFF ` table taken out of a file (or a
// collection's first member) and a file written back around a new one.

std::uint32_t cffTestBe32(const Bytes& data, std::size_t at)
{
    return (std::uint32_t { data.at(at) } << 24) | (std::uint32_t { data.at(at + 1) } << 16)
        | (std::uint32_t { data.at(at + 2) } << 8) | data.at(at + 3);
}

void cffTestPut(Bytes& out, std::uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

struct CffTestSfnt {
    std::uint32_t version = 0;
    std::map<std::string, Bytes> tables;
};

CffTestSfnt readCffTestSfnt(const Bytes& file)
{
    // A collection's first member; its table offsets count from the start of the collection.
    const std::size_t directory = cffTestBe32(file, 0) == 0x74746366 ? cffTestBe32(file, 12) : 0;
    CffTestSfnt font;
    font.version = cffTestBe32(file, directory);
    const std::size_t count = (file.at(directory + 4) << 8) | file.at(directory + 5);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = directory + 12 + 16 * i;
        const std::string tag(file.begin() + static_cast<std::ptrdiff_t>(record), file.begin() + static_cast<std::ptrdiff_t>(record) + 4);
        const std::size_t offset = cffTestBe32(file, record + 8);
        const std::size_t length = cffTestBe32(file, record + 12);
        font.tables[tag] = Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
            file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    return font;
}

std::uint32_t cffTestChecksum(const Bytes& data)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            word = (word << 8) | (i + b < data.size() ? data[i + b] : 0);
        }
        sum += word;
    }
    return sum;
}

// Tables in tag order, each on a four-byte boundary with its checksum; no DSIG; the head's
// checksum adjustment made right for the new file.
Bytes writeCffTestSfnt(CffTestSfnt font)
{
    font.tables.erase("DSIG");
    const auto head = font.tables.find("head");
    if (head != font.tables.end()) {
        std::fill(head->second.begin() + 8, head->second.begin() + 12, 0);
    }
    const auto count = static_cast<std::uint32_t>(font.tables.size());
    std::uint32_t power = 1;
    int log2 = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    Bytes out;
    cffTestPut(out, font.version, 4);
    cffTestPut(out, count, 2);
    cffTestPut(out, 16 * power, 2);
    cffTestPut(out, static_cast<std::uint32_t>(log2), 2);
    cffTestPut(out, 16 * count - 16 * power, 2);
    std::size_t offset = 12 + 16 * std::size_t { count };
    std::size_t headOffset = 0;
    for (const auto& [tag, data] : font.tables) {
        out.insert(out.end(), tag.begin(), tag.end());
        cffTestPut(out, cffTestChecksum(data), 4);
        cffTestPut(out, static_cast<std::uint32_t>(offset), 4);
        cffTestPut(out, static_cast<std::uint32_t>(data.size()), 4);
        headOffset = tag == "head" ? offset : headOffset;
        offset += (data.size() + 3) / 4 * 4;
    }
    for (const auto& [tag, data] : font.tables) {
        out.insert(out.end(), data.begin(), data.end());
        out.resize((out.size() + 3) / 4 * 4, 0);
    }
    if (head != font.tables.end()) {
        const std::uint32_t adjustment = 0xB1B0AFBA - cffTestChecksum(out);
        for (int i = 0; i < 4; ++i) {
            out[headOffset + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(adjustment >> (8 * (3 - i)));
        }
    }
    return out;
}

Bytes cffTestFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : Bytes {};
}

struct RealCffCase {
    const char* path;
    bool cidKeyed;
    std::vector<std::size_t> glyphs;
    // The subset is at least this many times smaller.
    std::size_t shrink;
};

// A subset of NimbusSans (name-keyed) and of the Noto Sans CJK collection's first member
// (CID-keyed, 65535 glyphs in many font DICTs): fontTools reads it with every kept charstring
// byte for byte and drawable and every other one an endchar, ots-sanitize passes the file, and the
// ttx dump of its CFF succeeds.
TEST(CffSubsetterTest, RealProgramsSubsetIntoFilesTheOracleAndSanitizerAccept)
{
    // Name-keyed programs keep their standard-encoding glyphs as well, CID-keyed ones their large
    // subroutine sets.
    const std::vector<RealCffCase> cases = {
        { "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", false, { 36, 200, 300, 500, 854 }, 2 },
        { "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", true, { 1, 34, 1000, 20000, 40000, 65534 }, 5 },
    };
    if (!testing::haveTool("ots-sanitize") || !std::filesystem::exists("/usr/bin/ttx")) {
        GTEST_SKIP() << "ots-sanitize and ttx are needed (scripts/install-deps)";
    }
    const testing::ScratchFolder scratch;
    for (const RealCffCase& real : cases) {
        SCOPED_TRACE(real.path);
        const Bytes file = cffTestFile(real.path);
        if (file.empty()) {
            GTEST_SKIP() << real.path << " is needed (scripts/install-deps)";
        }
        CffTestSfnt font = readCffTestSfnt(file);
        const Bytes cff = font.tables.at("CFF ");
        const std::optional<CffSubsetter> subsetter = CffSubsetter::parse(cff);
        ASSERT_TRUE(subsetter);
        EXPECT_EQ(subsetter->cidKeyed(), real.cidKeyed);
        std::vector<bool> keep(subsetter->glyphCount(), false);
        std::string ids;
        for (const std::size_t glyph : real.glyphs) {
            keep.at(glyph) = true;
            ids += std::to_string(glyph) + ",";
        }
        const std::optional<Bytes> subset = subsetter->subset(keep);
        ASSERT_TRUE(subset);
        EXPECT_LT(subset->size(), cff.size() / real.shrink);

        const std::string original = scratch.write("original.otf", writeCffTestSfnt(font));
        font.tables["CFF "] = *subset;
        const std::string subsetFile = scratch.write("subset.otf", writeCffTestSfnt(font));
        int status = -1;
        const auto oracle = testing::runPeerTool(
            { "/usr/bin/python3", VELMORA_SOURCE_DIR "/pdf_document/tests/cff_subset_oracle.py", original, subsetFile, ids }, &status);
        ASSERT_TRUE(oracle);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(oracle->substr(0, 3), "ok ") << *oracle;
        status = -1;
        (void)testing::runPeerTool({ "ots-sanitize", subsetFile }, &status);
        EXPECT_EQ(status, 0) << "ots-sanitize refused the subset";
        status = -1;
        const std::string dump = (std::filesystem::path(subsetFile).parent_path() / (real.cidKeyed ? "cid.ttx" : "name.ttx")).string();
        (void)testing::runPeerTool({ "/usr/bin/ttx", "-q", "-t", "CFF ", "-o", dump, subsetFile }, &status);
        EXPECT_EQ(status, 0) << "ttx could not dump the subset's CFF";
    }
}

// ---------------------------------------------------------------------------------------------
// Hand-made programs. The builder lays a program out from scratch with the number forms it is
// told, so a subset made in place must equal the same program built with the emptied charstrings.

enum class CffForm { Auto, OneByte, TwoByte, Short, Long };

void cffTestNumber(Bytes& out, std::int64_t value, CffForm form)
{
    const std::int64_t magnitude = value < 0 ? -value : value;
    if (form == CffForm::Auto) {
        form = magnitude <= 107 ? CffForm::OneByte : magnitude <= 1131 ? CffForm::TwoByte
            : magnitude <= 32767 ? CffForm::Short : CffForm::Long;
    }
    switch (form) {
    case CffForm::OneByte:
        out.push_back(static_cast<std::uint8_t>(value + 139));
        break;
    case CffForm::TwoByte:
        out.push_back(static_cast<std::uint8_t>((value > 0 ? 247 : 251) + (magnitude - 108) / 256));
        out.push_back(static_cast<std::uint8_t>((magnitude - 108) % 256));
        break;
    case CffForm::Short:
        out.push_back(28);
        cffTestPut(out, static_cast<std::uint32_t>(value), 2);
        break;
    default:
        out.push_back(29);
        cffTestPut(out, static_cast<std::uint32_t>(value), 4);
        break;
    }
}

Bytes cffTestIndex(const std::vector<Bytes>& items)
{
    Bytes out;
    cffTestPut(out, static_cast<std::uint32_t>(items.size()), 2);
    if (items.empty()) {
        return out;
    }
    std::size_t total = 0;
    for (const Bytes& item : items) {
        total += item.size();
    }
    const int offSize = total + 1 <= 0xFF ? 1 : total + 1 <= 0xFFFF ? 2 : total + 1 <= 0xFFFFFF ? 3 : 4;
    out.push_back(static_cast<std::uint8_t>(offSize));
    std::uint32_t offset = 1;
    cffTestPut(out, offset, offSize);
    for (const Bytes& item : items) {
        offset += static_cast<std::uint32_t>(item.size());
        cffTestPut(out, offset, offSize);
    }
    for (const Bytes& item : items) {
        out.insert(out.end(), item.begin(), item.end());
    }
    return out;
}

Bytes cffTestCharstring(std::size_t length)
{
    Bytes charstring(length - 1, 139);
    charstring.push_back(14);
    return charstring;
}

struct CffTestProgram {
    bool cidKeyed = false;
    // Name-keyed: glyph 1 is A (SID 34), 2 germandbls (149, the last standard-encoding name),
    // 3 onesuperior (150), 4 a custom name (391). CID-keyed: CIDs 5, 9, 9, 300.
    std::vector<Bytes> charStrings = { cffTestCharstring(12), cffTestCharstring(20), cffTestCharstring(30),
        cffTestCharstring(40), cffTestCharstring(50) };
    CffForm privateForm = CffForm::Short;
    CffForm charsetForm = CffForm::Long;
    bool charsetAfterCharStrings = false;
    // Operators put first in the Top DICT (after ROS).
    Bytes extraTop;
    // Changes made to the finished bytes.
    std::function<void(Bytes&, const struct CffTestLayout&)> damage;
};

struct CffTestLayout {
    std::size_t topDict = 0;
    std::size_t charset = 0;
    std::size_t charStrings = 0;
    std::size_t fdArray = 0;
    std::size_t privateDict = 0;
    std::size_t subrs = 0;
};

Bytes buildCffTestProgram(const CffTestProgram& program, CffTestLayout* layoutOut = nullptr)
{
    const std::size_t glyphs = program.charStrings.size();
    const std::vector<std::uint16_t> ids = program.cidKeyed ? std::vector<std::uint16_t> { 5, 9, 9, 300 }
                                                            : std::vector<std::uint16_t> { 34, 149, 150, 391 };
    Bytes charset = { 0 };
    for (std::size_t glyph = 1; glyph < glyphs; ++glyph) {
        cffTestPut(charset, ids.at((glyph - 1) % ids.size()), 2);
    }
    const Bytes charStrings = cffTestIndex(program.charStrings);
    const Bytes fdSelect = { 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(glyphs >> 8), static_cast<std::uint8_t>(glyphs) };
    const Bytes privateDict = { 139, 21, 4 + 139, 19 }; // nominalWidthX 0, Subrs right after it
    const Bytes subrs = cffTestIndex({ { 11 } });
    const Bytes prefix = { 1, 0, 4, 1 };
    const Bytes names = cffTestIndex({ { 'F', 'x' } });
    const Bytes strings = cffTestIndex({ { 'A', 'd', 'o', 'b', 'e' }, { 'I', 'd', 'e', 'n', 't', 'i', 't', 'y' } });
    const Bytes globalSubrs = cffTestIndex({});

    CffTestLayout layout;
    Bytes out;
    // The Top DICT's size depends on the offsets only through Auto forms: lay out until stable.
    for (int pass = 0; pass < 4; ++pass) {
        Bytes top;
        if (program.cidKeyed) {
            top.insert(top.end(), { 0xF8, 0x1B, 0xF8, 0x1C, 139, 12, 30 }); // ROS Adobe Identity 0
        }
        top.insert(top.end(), program.extraTop.begin(), program.extraTop.end());
        cffTestNumber(top, static_cast<std::int64_t>(layout.charset), program.charsetForm);
        top.push_back(15);
        cffTestNumber(top, static_cast<std::int64_t>(layout.charStrings), CffForm::Long);
        top.push_back(17);
        Bytes privateEntry;
        cffTestNumber(privateEntry, static_cast<std::int64_t>(privateDict.size()), CffForm::Auto);
        cffTestNumber(privateEntry, static_cast<std::int64_t>(layout.privateDict), program.privateForm);
        privateEntry.push_back(18);
        if (program.cidKeyed) {
            cffTestNumber(top, static_cast<std::int64_t>(layout.fdArray), CffForm::Long);
            top.insert(top.end(), { 12, 36 });
            cffTestNumber(top, static_cast<std::int64_t>(layout.charset + charset.size()), CffForm::Long);
            top.insert(top.end(), { 12, 37 });
        } else {
            top.insert(top.end(), privateEntry.begin(), privateEntry.end());
        }
        out = prefix;
        out.insert(out.end(), names.begin(), names.end());
        const Bytes topIndex = cffTestIndex({ top });
        layout.topDict = out.size() + topIndex.size() - top.size();
        out.insert(out.end(), topIndex.begin(), topIndex.end());
        out.insert(out.end(), strings.begin(), strings.end());
        out.insert(out.end(), globalSubrs.begin(), globalSubrs.end());
        const auto append = [&out](const Bytes& chunk) {
            const std::size_t at = out.size();
            out.insert(out.end(), chunk.begin(), chunk.end());
            return at;
        };
        CffTestLayout next = layout;
        if (!program.charsetAfterCharStrings) {
            next.charset = append(charset);
        }
        if (program.cidKeyed) {
            append(fdSelect);
        }
        next.charStrings = append(charStrings);
        if (program.charsetAfterCharStrings) {
            next.charset = append(charset);
        }
        if (program.cidKeyed) {
            next.fdArray = append(cffTestIndex({ privateEntry }));
        }
        next.privateDict = append(privateDict);
        next.subrs = append(subrs);
        const bool stable = next.charset == layout.charset && next.charStrings == layout.charStrings
            && next.fdArray == layout.fdArray && next.privateDict == layout.privateDict;
        layout = next;
        if (stable) {
            break;
        }
    }
    if (program.damage) {
        program.damage(out, layout);
    }
    if (layoutOut != nullptr) {
        *layoutOut = layout;
    }
    return out;
}

// The program as the subset should be: the given glyphs emptied to endchar.
Bytes emptiedCffTestProgram(CffTestProgram program, const std::vector<std::size_t>& emptied)
{
    for (const std::size_t glyph : emptied) {
        program.charStrings.at(glyph) = { 14 };
    }
    return buildCffTestProgram(program);
}

std::vector<bool> cffTestKeep(std::size_t glyphs, const std::vector<std::size_t>& kept)
{
    std::vector<bool> keep(glyphs, false);
    for (const std::size_t glyph : kept) {
        keep.at(glyph) = true;
    }
    return keep;
}

struct InPlaceCase {
    const char* name;
    CffTestProgram program;
    std::vector<std::size_t> requested;
    std::vector<std::size_t> emptied;
};

// Offsets into the moved region (Private in the Top DICT or a font DICT, FDArray, a charset after
// the CharStrings) go down by the bytes saved in their own width; offsets before it, the Subrs
// offset relative to its Private DICT, glyph ids and every other byte stay.
TEST(CffSubsetterTest, SubsetIsTheSameProgramLaidOutWithEmptiedCharstrings)
{
    CffTestProgram wideGlyph;
    wideGlyph.charStrings.at(3) = cffTestCharstring(70000); // offsets of three bytes before, one after
    wideGlyph.privateForm = CffForm::Long;
    CffTestProgram charsetAfter;
    charsetAfter.charsetAfterCharStrings = true;
    charsetAfter.charsetForm = CffForm::TwoByte;
    charsetAfter.charStrings.at(4) = cffTestCharstring(900);
    CffTestProgram cid;
    cid.cidKeyed = true;
    CffTestProgram cidLong = cid;
    cidLong.privateForm = CffForm::Long;
    cidLong.charStrings.at(1) = cffTestCharstring(300);
    const std::vector<InPlaceCase> cases = {
        // Only A requested: .notdef and germandbls (SID 149) stay, SIDs 150 and 391 go.
        { "name-keyed, Private offset in three bytes", {}, { 1 }, { 3, 4 } },
        { "name-keyed, a charstring of 70000 bytes emptied", wideGlyph, {}, { 3, 4 } },
        { "name-keyed, charset after the CharStrings in two bytes", charsetAfter, { 3 }, { 4 } },
        { "CID-keyed, Private in the font DICT", cid, { 2 }, { 1, 3, 4 } },
        { "CID-keyed, Private offset in five bytes", cidLong, { 4, 7 }, { 1, 2, 3 } },
    };
    for (const InPlaceCase& row : cases) {
        SCOPED_TRACE(row.name);
        const Bytes program = buildCffTestProgram(row.program);
        const std::optional<CffSubsetter> subsetter = CffSubsetter::parse(program);
        ASSERT_TRUE(subsetter);
        ASSERT_EQ(subsetter->glyphCount(), row.program.charStrings.size());
        const std::optional<Bytes> subset = subsetter->subset(cffTestKeep(10, row.requested));
        ASSERT_TRUE(subset);
        EXPECT_EQ(*subset, emptiedCffTestProgram(row.program, row.emptied));
        EXPECT_TRUE(CffSubsetter::parse(*subset));
    }
    CffTestLayout layout;
    const Bytes wide = buildCffTestProgram(wideGlyph, &layout);
    ASSERT_EQ(wide.at(layout.charStrings + 2), 3);
    const std::optional<Bytes> narrowed = CffSubsetter::parse(wide)->subset({});
    ASSERT_TRUE(narrowed);
    EXPECT_EQ(narrowed->at(layout.charStrings + 2), 1);
}

// A subset that saves nothing is not made: every glyph kept, or the dropped ones already endchar.
TEST(CffSubsetterTest, NothingWhenTheSubsetIsNotSmaller)
{
    CffTestProgram program;
    const std::optional<CffSubsetter> whole = CffSubsetter::parse(buildCffTestProgram(program));
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->subset(cffTestKeep(5, { 0, 1, 2, 3, 4 })));
    EXPECT_FALSE(CffSubsetter::parse(emptiedCffTestProgram(program, { 3, 4 }))->subset({}));
    EXPECT_TRUE(whole->subset({}));
}

// CIDs map through the charset, the later glyph winning a shared CID; name-keyed ids pass.
TEST(CffSubsetterTest, GlyphForCidReadsTheCharset)
{
    CffTestProgram cid;
    cid.cidKeyed = true;
    const std::optional<CffSubsetter> cidKeyed = CffSubsetter::parse(buildCffTestProgram(cid));
    ASSERT_TRUE(cidKeyed);
    EXPECT_TRUE(cidKeyed->cidKeyed());
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        { 0, 0 }, { 5, 1 }, { 9, 3 }, { 300, 4 }, { 6, 0 }, { 301, 0 }, { 70000, 0 }
    };
    for (const auto& [cidValue, glyph] : expected) {
        EXPECT_EQ(cidKeyed->glyphForCid(cidValue), glyph) << cidValue;
    }
    const std::optional<CffSubsetter> nameKeyed = CffSubsetter::parse(buildCffTestProgram({}));
    ASSERT_TRUE(nameKeyed);
    EXPECT_FALSE(nameKeyed->cidKeyed());
    EXPECT_EQ(nameKeyed->glyphForCid(3), 3u);
}

void cffTestSet16(Bytes& data, std::size_t at, std::uint32_t value)
{
    data.at(at) = static_cast<std::uint8_t>(value >> 8);
    data.at(at + 1) = static_cast<std::uint8_t>(value);
}

struct RefusedCase {
    const char* message;
    CffTestProgram program;
    // Refused when subsetting, not already when parsing.
    bool atSubset = false;
};

// Malformed or unsupported programs are refused with the reason, never read outside their data
// (the test build runs under AddressSanitizer); parse and subset then give nothing.
TEST(CffSubsetterTest, MalformedAndUnsupportedProgramsAreRefused)
{
    const auto damaged = [](std::function<void(Bytes&, const CffTestLayout&)> damage, CffTestProgram program = {}) {
        program.damage = std::move(damage);
        return program;
    };
    const auto withTop = [](Bytes extraTop, bool cidKeyed = false) {
        CffTestProgram program;
        program.extraTop = std::move(extraTop);
        program.cidKeyed = cidKeyed;
        return program;
    };
    CffTestProgram cid;
    cid.cidKeyed = true;
    // Offsets of two bytes (108 to 1131) that would fall below 108.
    CffTestProgram narrowPrivate;
    narrowPrivate.privateForm = CffForm::TwoByte;
    narrowPrivate.charStrings = { cffTestCharstring(12), cffTestCharstring(2), cffTestCharstring(2), cffTestCharstring(60) };
    CffTestProgram narrowCharset = narrowPrivate;
    narrowCharset.privateForm = CffForm::Short;
    narrowCharset.charsetAfterCharStrings = true;
    narrowCharset.charsetForm = CffForm::TwoByte;
    const std::vector<RefusedCase> cases = {
        { "unsupported CFF version", damaged([](Bytes& data, const CffTestLayout&) { data[0] = 2; }) },
        { "unsupported CFF version", damaged([](Bytes& data, const CffTestLayout&) { data.resize(3); }) },
        { "CFF font collections are not subset", damaged([](Bytes& data, const CffTestLayout&) { data[5] = 2; }) },
        { "invalid CFF offSize",
            damaged([](Bytes& data, const CffTestLayout& at) { data[at.charStrings + 2] = 0; }) },
        { "invalid CFF offSize",
            damaged([](Bytes& data, const CffTestLayout& at) { data[at.charStrings + 2] = 5; }) },
        { "short CFF offsets",
            damaged([](Bytes& data, const CffTestLayout& at) { data.resize(at.charStrings + 6); }) },
        { "invalid CFF INDEX range", damaged([](Bytes& data, const CffTestLayout& at) { data.resize(at.charStrings + 12); }) },
        { "invalid CFF INDEX range",
            damaged([](Bytes& data, const CffTestLayout& at) { data[at.charStrings + 3] = 2; }) }, // first offset 2
        { "invalid CFF INDEX range",
            damaged([](Bytes& data, const CffTestLayout& at) { data[at.charStrings + 5] = 200; }) }, // descending
        { "invalid CFF INDEX offset",
            damaged([](Bytes& data, const CffTestLayout& at) { cffTestSet16(data, at.topDict + 9, 0xFFFF); }) },
        { "invalid CFF DICT byte", withTop({ 255 }) },
        { "unterminated CFF real", damaged([](Bytes& data, const CffTestLayout& at) {
              data[at.topDict] = 30; // a real nibble run that never ends
              std::fill(data.begin() + static_cast<std::ptrdiff_t>(at.topDict) + 1,
                  data.begin() + static_cast<std::ptrdiff_t>(at.topDict) + 17, 0x11);
          }) },
        { "trailing CFF operands", damaged([](Bytes& data, const CffTestLayout& at) {
              data[at.topDict + 16] = 139; // the Private operator becomes an operand
          }) },
        { "short CFF DICT", damaged([](Bytes& data, const CffTestLayout& at) {
              data[at.topDict + 16] = 28; // the Private operator becomes a cut number
          }) },
        { "CFF has no CharStrings",
            damaged([](Bytes& data, const CffTestLayout& at) { data[at.topDict + 11] = 13; }) }, // 17 → UniqueID
        { "CFF Type 1 charstrings are not subset", withTop({ 140, 12, 6 }) },
        { "predefined Expert CFF charset is not subset", damaged([](Bytes& data, const CffTestLayout& at) {
              cffTestSet16(data, at.topDict + 1, 0);
              cffTestSet16(data, at.topDict + 3, 1);
          }) },
        { "invalid predefined CFF charset", damaged([](Bytes& data, const CffTestLayout& at) {
              cffTestSet16(data, at.topDict + 8, 0);
              cffTestSet16(data, at.topDict + 10, 0);
          }, cid) },
        { "invalid CFF charset", damaged([](Bytes& data, const CffTestLayout& at) { data[at.charset] = 3; }) },
        { "invalid CFF charset range", damaged([](Bytes& data, const CffTestLayout& at) {
              data[at.charset] = 2; // one range of 4 + 1 ids for 4 glyphs
              cffTestSet16(data, at.charset + 1, 1);
              cffTestSet16(data, at.charset + 3, 4);
          }) },
        { "invalid CFF charset range", damaged([](Bytes& data, const CffTestLayout& at) {
              data[at.charset] = 1; // ids past 65535
              cffTestSet16(data, at.charset + 1, 0xFFFE);
              data[at.charset + 3] = 3;
          }) },
        { "CFF offset cannot retain its operand width", narrowPrivate, true },
        { "CFF offset cannot retain its operand width", narrowCharset, true },
        { "invalid CFF Private range", damaged([](Bytes& data, const CffTestLayout& at) {
              data[at.topDict + 12] = 246; // Private size beyond the data
          }), true },
        { "invalid CFF Private range", damaged([](Bytes& data, const CffTestLayout& at) {
              const std::uint32_t inside = static_cast<std::uint32_t>(at.charStrings + 20);
              cffTestSet16(data, at.topDict + 14, inside); // Private inside the CharStrings
          }), true },
        { "invalid CFF INDEX offset", damaged([](Bytes& data, const CffTestLayout& at) {
              data[at.privateDict + 2] = 246; // Subrs 107 bytes on, past the end
          }), true },
        { "CFF FDArray overlaps CharStrings", damaged([](Bytes& data, const CffTestLayout& at) {
              // After ROS (7 bytes), charset and CharStrings (6 each): the FDArray offset's low bytes.
              cffTestSet16(data, at.topDict + 22, static_cast<std::uint32_t>(at.charStrings));
          }, cid), true },
        { "synthetic or PostScript CFF is not subset", withTop({ 139, 12, 21 }), true },
        { "synthetic or PostScript CFF is not subset", withTop({ 139, 12, 20 }, true), true },
    };
    for (const RefusedCase& row : cases) {
        SCOPED_TRACE(row.message);
        const Bytes program = buildCffTestProgram(row.program);
        const std::vector<bool> keep = cffTestKeep(program.size(), { 1 });
        try {
            const CffSubsetter subsetter = CffSubsetter::parseChecked(program);
            EXPECT_TRUE(row.atSubset) << "parsed";
            (void)subsetter.subsetChecked(keep);
            ADD_FAILURE() << "subset made";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.message(), row.message);
        }
        const std::optional<CffSubsetter> parsed = CffSubsetter::parse(program);
        EXPECT_EQ(parsed.has_value(), row.atSubset);
        if (parsed) {
            EXPECT_FALSE(parsed->subset(keep));
        }
    }
}

} // namespace
} // namespace pdf
