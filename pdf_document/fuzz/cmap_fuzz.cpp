// libFuzzer target for the two CMap readers of fonts: the ToUnicode reader (bfchar, bfrange) and
// the code space and CIDs of an Encoding CMap. The first reads or fails with CosParseException; the
// second never fails, and cutting the input itself into codes with what it read must move forward
// by one to four bytes at a time and end exactly at the end.
#include "glyph_font.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/type0_font.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const pdf::ByteView bytes(data, size);
    try {
        const pdf::ToUnicodeMap map = pdf::parseToUnicodeCmap(bytes);
        for (std::uint64_t code = 0; code < 512; ++code) {
            (void)map.find(code);
        }
    } catch (const pdf::CosParseException&) {
    }
    const pdf::detail::CodeSpace space = pdf::detail::CodeSpace::parse(bytes);
    std::size_t position = 0;
    while (position < size) {
        const std::size_t before = position;
        const pdf::detail::FontCode code = space.next(bytes, position);
        if (position <= before || position - before > 4 || position > size || code.length != position - before) {
            __builtin_trap();
        }
    }
    return 0;
}
