#include "pdf_document/pdf_blank_document.h"

#include <cmath>
#include <string>

#include "new_page_tree_file.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf {

Bytes PdfBlankDocument::create(const PdfPageSize& pageSize, std::int64_t pageCount)
{
    const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
    if (!usable(pageSize.width) || !usable(pageSize.height)) {
        throw ArgumentError("pageSize", "dimensions must be finite and positive", pageSize.toString());
    }
    if (pageCount < 1) {
        throw ArgumentError("pageCount", "must be positive", std::to_string(pageCount));
    }
    detail::NewPageTreeFile file;
    for (std::int64_t i = 0; i < pageCount; ++i) {
        auto page = file.newPage(pageSize);
        page->set("Resources", std::make_shared<CosDictionary>());
        file.addPage(std::move(page));
    }
    return file.build();
}

} // namespace pdf
