// cff_subset_bench FONT GLYPHS OUTPUT: takes the `CFF ` table of an OpenType file (of a
// collection's first member), keeps the comma-separated glyph ids and writes the subset CFF (the
// table itself when the subset would not be smaller).

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/cff_subsetter.h"

namespace {

// Each byte goes through at(), so a read past the end throws std::out_of_range. The bytes are
// widened to 32 bits before shifting, which keeps a high first byte out of a signed int's sign
// bit.
std::uint32_t benchBe32(const std::vector<std::uint8_t>& data, std::size_t at)
{
    return (std::uint32_t { data.at(at) } << 24) | (std::uint32_t { data.at(at + 1) } << 16)
        | (std::uint32_t { data.at(at + 2) } << 8) | data.at(at + 3);
}

// The result is a view into `file`, not a copy, so the vector must outlive it. Without a matching
// record whose range fits the file, the span is empty.
std::span<const std::uint8_t> cffTable(const std::vector<std::uint8_t>& file)
{
    // A collection holds its first member's directory offset at byte 12; a plain font's directory
    // starts at byte 0.
    const std::size_t directory = benchBe32(file, 0) == 0x74746366 ? benchBe32(file, 12) : 0; // ttcf
    const std::size_t count = (std::size_t { file.at(directory + 4) } << 8) | file.at(directory + 5);
    for (std::size_t i = 0; i < count; ++i) {
        // Records of 16 bytes follow a 12-byte header: with the directory at 0, record 2 starts at
        // 44.
        const std::size_t record = directory + 12 + 16 * i;
        if (benchBe32(file, record) == 0x43464620) { // "CFF "
            const std::size_t offset = benchBe32(file, record + 8);
            const std::size_t length = benchBe32(file, record + 12);
            // Testing the offset first keeps the subtraction from wrapping. In a file of 1000
            // bytes, offset 900 allows length 100 but not 101.
            if (offset <= file.size() && length <= file.size() - offset) {
                return std::span(file).subspan(offset, length);
            }
        }
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: cff_subset_bench FONT GLYPHS OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> file { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    const std::span<const std::uint8_t> cff = cffTable(file);
    const auto subsetter = pdf::detail::CffSubsetter::parse(cff);
    if (!subsetter) {
        std::fprintf(stderr, "cff_subset_bench: %s has no CFF program that can be subset\n", argv[1]);
        return 1;
    }
    std::vector<bool> keep(subsetter->glyphCount(), false);
    std::stringstream list(argv[2]);
    for (std::string id; std::getline(list, id, ',');) {
        const std::size_t glyph = std::stoul(id);
        // Ids past the last glyph are ignored, and a repeated id sets the same flag again.
        if (glyph < keep.size()) {
            keep[glyph] = true;
        }
    }
    const auto subset = subsetter->subset(keep);
    std::ofstream out(argv[3], std::ios::binary);
    if (subset) {
        out.write(reinterpret_cast<const char*>(subset->data()), static_cast<std::streamsize>(subset->size()));
    } else {
        out.write(reinterpret_cast<const char*>(cff.data()), static_cast<std::streamsize>(cff.size()));
    }
    return out ? 0 : 1;
}
