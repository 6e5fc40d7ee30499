#pragma once

#include "pdf_cos/content_operation.h"
#include "pdf_cos/cos_bytes.h"

#include <vector>

namespace pdf {

// Writes operations back as content bytes: operands through the object writer (short reals), one
// space after each, then the operator and a line feed; inline images as BI, raw keys, ID, data, EI.
class ContentStreamSerializer {
public:
    [[nodiscard]] static Bytes serialize(const std::vector<ContentOperation>& operations);
    // ArgumentError ("operation") for a BI without a dictionary and a string as its operands.
    static void writeOperation(const ContentOperation& operation, Bytes& out);
};

} // namespace pdf
