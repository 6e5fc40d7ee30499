/*
 * Gives a page size a readable text form, width before height.
 */
#include "pdf_document/pdf_page_size.h"

#include "pdf_cos/cos_object.h"

namespace pdf {

std::string PdfPageSize::toString() const
{
    return "PdfPageSize(" + shortestRealText(width) + ", " + shortestRealText(height) + ")";
}

} // namespace pdf
