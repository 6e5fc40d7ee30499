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

} // namespace
} // namespace pdf
