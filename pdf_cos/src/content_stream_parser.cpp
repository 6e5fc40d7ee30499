/*
 * Collects the operations of a content stream in order, taking each before the cursor advances and
 * resets its operands.
 */
#include "pdf_cos/content_stream_parser.h"

namespace pdf {

std::vector<ContentOperation> ContentStreamParser::parse(ByteView bytes)
{
    std::vector<ContentOperation> operations;
    ContentOperationCursor reader(bytes);
    while (reader.nextOperator()) {
        operations.push_back(reader.takeOperation());
    }
    return operations;
}

} // namespace pdf
