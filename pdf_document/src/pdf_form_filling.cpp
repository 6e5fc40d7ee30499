// Form appearances drawn by the editor.
#include "pdf_document/pdf_editor.h"

namespace pdf {

// Form field appearances are not drawn by this engine yet, so there is nothing to follow the
// rotation; the call stays in place for when they are.
void PdfEditor::regenerateFormAppearancesOnPage(std::int64_t /*pageIndex*/) { }

} // namespace pdf
