// libFuzzer target for the TrueType/OpenType reader: any bytes parse or fail with the reader's own
// errors (ArgumentError naming what is wrong, RangeError for a table pointing outside the data);
// a font that parses maps, measures and encodes text without reading outside its program.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_embedded_font.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        pdf::PdfEmbeddedFont font = pdf::PdfEmbeddedFont::parse(pdf::ByteView(data, size), "F1");
        for (const char32_t codePoint : std::u32string_view(U"A a0\u00e9\u20ac\U0001F600\uFFFF")) {
            (void)font.advanceForGlyph(font.glyphForRune(codePoint));
        }
        (void)font.measure("Hola \u20ac", 12);
        (void)font.encodeHex("Hola \u20ac");
    } catch (const pdf::ArgumentError&) { // RangeError included
    }
    return 0;
}
