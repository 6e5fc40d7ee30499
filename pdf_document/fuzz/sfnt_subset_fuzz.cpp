// libFuzzer target for the font subsetter's sfnt side: any bytes parse or fail with the subsetter's
// own errors (ArgumentError naming what is wrong, RangeError for reads outside the data). A subset
// that is made must itself be a well-formed program: it parses again, its whole-file checksum is
// the one head's adjustment promises, and subsetting it again works.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_subset_font_program.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::uint32_t wholeFileSum(const pdf::Bytes& file)
{
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at + 4 <= file.size(); at += 4) {
        sum += (std::uint32_t { file[at] } << 24) | (std::uint32_t { file[at + 1] } << 16) | (std::uint32_t { file[at + 2] } << 8) | file[at + 3];
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::vector<std::int64_t>> glyphSets { { 1, 2, 3 }, { -1, 5, 36, 65535, 1 << 20 }, {} };
    try {
        const pdf::PdfSubsetFontProgram program = pdf::PdfSubsetFontProgram::parse(pdf::ByteView(data, size));
        for (const auto& glyphs : glyphSets) {
            const auto subset = program.subset(glyphs);
            if (!subset || program.hasCff()) {
                continue;
            }
            if (wholeFileSum(*subset) != 0xB1B0AFBA || subset->size() % 4 != 0) {
                std::abort();
            }
            try {
                (void)pdf::PdfSubsetFontProgram::parse(*subset).subset(glyphs);
            } catch (const pdf::ArgumentError&) {
                std::abort();
            }
        }
    } catch (const pdf::ArgumentError&) { // RangeError included
    }
    return 0;
}
