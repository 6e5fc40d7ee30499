#pragma once

// The one reading of a page's content behind the text page and the page objects: the page's
// content and every form XObject it draws, with the graphics state (matrices, clip, colours,
// alphas, text state) followed through q/Q, text objects and forms.

#include <cstdint>

#include "pdf_document/pdf_page_objects.h"
#include "pdf_document/pdf_text_page.h"

namespace pdf {
class PdfDocument;
}

namespace pdf::detail {

[[nodiscard]] PdfPageContent readPageContent(PdfDocument& document, std::int64_t pageIndex, const PdfContentBudget& budget);

} // namespace pdf::detail
