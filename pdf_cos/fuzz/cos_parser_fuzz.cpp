// libFuzzer target for the object-syntax and content-stream readers: any input must end in a value
// or in CosParseException, never in a crash, a hang or another exception; whatever is read can be
// written again.
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/content_stream_serializer.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_parser.h"
#include "pdf_cos/cos_serializer.h"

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
                (void)pdf::CosSerializer::serialize(*parser.parseIndirectObject().object, true);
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
    try {
        (void)pdf::ContentStreamSerializer::serialize(pdf::ContentStreamParser::parse(bytes));
    } catch (const pdf::CosParseException&) {
    }
    return 0;
}
