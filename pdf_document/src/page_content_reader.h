#pragma once

// The one reading of a page's content behind the text page and the page objects: the page's
// content and every form XObject it draws, with the graphics state (matrices, clip, colours,
// alphas, text state) followed through q/Q, text objects and forms.

#include <cstddef>
#include <cstdint>

#include "pdf_document/pdf_page_objects.h"
#include "pdf_document/pdf_text_page.h"

namespace pdf {
class PdfDocument;
}

namespace pdf::detail {

// Graphics states saved at once by the readers of content: q nested deeper are counted, not saved,
// and their Q restore nothing, so a page of a million q costs its reading, not a copy of each state.
inline constexpr std::size_t kMaxSavedGraphicsStates = 4096;

[[nodiscard]] PdfPageContent readPageContent(PdfDocument& document, std::int64_t pageIndex, const PdfContentBudget& budget);

} // namespace pdf::detail
