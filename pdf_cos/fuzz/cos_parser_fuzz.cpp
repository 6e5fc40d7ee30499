// libFuzzer target for the object-syntax readers: any input must end in a value or in
// CosParseException, never in a crash, a hang or another exception.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const pdf::ByteView bytes(data, size);
    const pdf::CosResolver resolver = [](const pdf::CosReference& reference) -> pdf::CosObjectPtr {
        return std::make_shared<pdf::CosInteger>(reference.objectNumber());
    };
    try {
        pdf::CosParser parser(bytes, 0, resolver);
        for (int i = 0; i < 64 && parser.peekToken().type() != pdf::CosTokenType::eof; ++i) {
            if (parser.peekToken().type() == pdf::CosTokenType::integer &&
                parser.peekToken(2).isKeyword("obj")) {
                (void)parser.parseIndirectObject().toString();
            } else {
                (void)parser.parseObject()->toString();
            }
        }
    } catch (const pdf::CosParseException&) {
    }
    try {
        pdf::CosLexer lexer(bytes);
        pdf::CosTokenBuffer token;
        while (lexer.nextToken(token).type() != pdf::CosTokenType::eof) {
        }
    } catch (const pdf::CosParseException&) {
    }
    return 0;
}
