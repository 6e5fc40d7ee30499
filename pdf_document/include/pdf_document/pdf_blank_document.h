#pragma once

#include <cstdint>

#include "pdf_cos/cos_bytes.h"
#include "pdf_document/pdf_page_size.h"

namespace pdf {

// New files of empty pages.
class PdfBlankDocument {
public:
    // A complete file of `pageCount` pages of one size, with empty resources and no content. A
    // size that is not finite and positive, or a count below 1, is an ArgumentError.
    [[nodiscard]] static Bytes create(const PdfPageSize& pageSize, std::int64_t pageCount = 1);
};

} // namespace pdf
