// libFuzzer target for the CFF subsetter: any bytes parse or give nothing, and a program that
// parses subsets (to glyphs picked by the input's last byte) without reading outside its data; a
// subset that parses again keeps every glyph id. An OpenType input is searched for its `CFF `
// table, so whole font files serve as seeds.
#include "fonts/cff_subsetter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

namespace {

std::uint32_t fuzzBe32(std::span<const std::uint8_t> data, std::size_t at)
{
    return (std::uint32_t { data[at] } << 24) | (std::uint32_t { data[at + 1] } << 16) | (std::uint32_t { data[at + 2] } << 8)
        | data[at + 3];
}

// The `CFF ` table of an sfnt file, or the input itself when it is none.
std::span<const std::uint8_t> cffOfInput(std::span<const std::uint8_t> data)
{
    if (data.size() < 12 || fuzzBe32(data, 0) != 0x4F54544F) { // OTTO
        return data;
    }
    const std::size_t count = (std::size_t { data[4] } << 8) | data[5];
    for (std::size_t i = 0; i < count && 12 + 16 * (i + 1) <= data.size(); ++i) {
        const std::size_t record = 12 + 16 * i;
        if (fuzzBe32(data, record) == 0x43464620) { // "CFF "
            const std::size_t offset = fuzzBe32(data, record + 8);
            const std::size_t length = fuzzBe32(data, record + 12);
            return offset <= data.size() && length <= data.size() - offset ? data.subspan(offset, length) : data.first(0);
        }
    }
    return data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    const std::optional<pdf::detail::CffSubsetter> cff = pdf::detail::CffSubsetter::parse(cffOfInput(input));
    if (!cff) {
        return 0;
    }
    const unsigned stride = size == 0 ? 1 : data[size - 1] % 7 + 1;
    std::vector<bool> keep(cff->glyphCount() + 2, false);
    for (std::size_t glyph = 0; glyph < keep.size(); glyph += stride) {
        keep[glyph] = true;
    }
    (void)cff->glyphForCid(size);
    const std::optional<std::vector<std::uint8_t>> subset = cff->subset(keep);
    if (subset) {
        const std::optional<pdf::detail::CffSubsetter> again = pdf::detail::CffSubsetter::parse(*subset);
        if (again && again->glyphCount() != cff->glyphCount()) {
            std::abort();
        }
    }
    return 0;
}
