// libFuzzer target for the content-stream reader on its own: each operation read from the cursor
// reads the same from the bytes the cursor says it spans (what editors cut out and keep), and
// writing the operations out and reading them back gives the same bytes again. Only
// CosParseException may end a read.
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/content_stream_serializer.h"
#include "pdf_cos/cos_exceptions.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const pdf::ByteView bytes(data, size);
    std::vector<pdf::ContentOperation> operations;
    try {
        pdf::ContentOperationCursor cursor = pdf::ContentStreamParser::cursor(bytes);
        std::size_t start = 0;
        while (cursor.nextOperator()) {
            operations.push_back(cursor.takeOperation());
            const std::vector<pdf::ContentOperation> alone
                = pdf::ContentStreamParser::parse(bytes.subspan(start, cursor.position() - start));
            if (alone.size() != 1 || alone.front().toString() != operations.back().toString()) {
                __builtin_trap();
            }
            start = cursor.position();
        }
    } catch (const pdf::CosParseException&) {
        return 0;
    }
    const pdf::Bytes written = pdf::ContentStreamSerializer::serialize(operations);
    if (pdf::ContentStreamSerializer::serialize(pdf::ContentStreamParser::parse(written)) != written) {
        __builtin_trap();
    }
    return 0;
}
