#pragma once

#include "pdf_cos/content_operation.h"
#include "pdf_cos/content_operation_cursor.h"

#include <vector>

namespace pdf {

// Reads decoded page and form content. Inline images (BI ... ID data EI) are one "BI" operation
// whose operands are the image dictionary and the raw data.
class ContentStreamParser {
public:
    [[nodiscard]] static std::vector<ContentOperation> parse(ByteView bytes);
    [[nodiscard]] static ContentOperationCursor cursor(ByteView bytes) { return ContentOperationCursor(bytes); }
};

} // namespace pdf
