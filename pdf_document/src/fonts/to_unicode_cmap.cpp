/*
 * Builds the text that maps font codes to UTF-16 and wraps it in a stream object. The overload
 * taking single code points only converts them and hands them on, so the CMap text is written in
 * one place. Mappings are neither sorted nor checked for duplicates: what the caller passes is
 * what gets written.
 */
#include "fonts/to_unicode_cmap.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "utf8_text.h"

namespace pdf::detail {
namespace {

// The digit count is a minimum and cuts nothing off: 0x41 with 4 gives 0041, while 0x12345 gives
// all five digits. A 32-bit value needs at most eight, so the buffer is large enough for the width
// of 4 used here.
void appendHex(std::string& out, std::uint32_t value, int minimumDigits)
{
    char digits[16];
    const int written = std::snprintf(digits, sizeof digits, "%0*x", minimumDigits, value);
    out.append(digits, static_cast<std::size_t>(written));
}

} // namespace

std::shared_ptr<CosStream> toUnicodeCMapStream(std::span<const ToUnicodeMapping> mappings)
{
    std::vector<ToUnicodeText> texts;
    texts.reserve(mappings.size());
    for (const ToUnicodeMapping& mapping : mappings) {
        // One code point may need two units: U+1F600 becomes D83D DE00 and is written as d83dde00.
        std::u16string units;
        appendUtf16(units, mapping.unicode);
        texts.push_back({ mapping.code, std::move(units) });
    }
    return toUnicodeCMapStream(texts);
}

std::shared_ptr<CosStream> toUnicodeCMapStream(std::span<const ToUnicodeText> mappings)
{
    std::string text = "/CIDInit /ProcSet findresource begin\n"
                       "12 dict begin\n"
                       "begincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n"
                       "/CMapType 2 def\n"
                       "1 begincodespacerange\n"
                       "<0000> <FFFF>\n"
                       "endcodespacerange\n";
    constexpr std::size_t kBlock = 100;
    // 250 mappings give blocks of 100, 100 and 50; an empty span writes no block.
    for (std::size_t start = 0; start < mappings.size(); start += kBlock) {
        const std::size_t count = std::min(kBlock, mappings.size() - start);
        text += std::to_string(count) + " beginbfchar\n";
        for (const ToUnicodeText& mapping : mappings.subspan(start, count)) {
            text += '<';
            appendHex(text, mapping.code, 4);
            text += "> <";
            for (const char16_t unit : mapping.units) {
                appendHex(text, unit, 4);
            }
            text += ">\n";
        }
        text += "endbfchar\n";
    }
    text += "endcmap\n"
            "CMapName currentdict /CMap defineresource pop\n"
            "end\n"
            "end\n";
    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(text.size())));
    return std::make_shared<CosStream>(dictionary, Bytes(text.begin(), text.end()));
}

} // namespace pdf::detail
