// libFuzzer target for form appearance regeneration: the input is a PDF file whose first pages are
// turned, which draws every field's widgets on them again (text, comb, list, choice and button
// appearances, in the form's own fonts where it embeds them). Damage may end a turn only with the
// engine's own exceptions; the saved update must open again.
#include "edit_and_reopen.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_editor.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::int64_t kPages = 3;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<pdf::PdfDocument> document;
    try {
        document = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
        if (!pdf::PdfAcroForm::of(*document)) {
            return 0;
        }
    } catch (const pdf::CosException&) {
        return 0;
    }
    const bool readable = velmora::fuzz::pagesReadable(*document);
    pdf::PdfEditor editor(document);
    for (std::int64_t page = 0; page < kPages; ++page) {
        try {
            if (page < document->pageCount()) {
                editor.rotatePage(page, page % 2 == 0 ? 90 : 270);
            }
        } catch (const pdf::CosException&) {
        }
    }
    velmora::fuzz::expectReopens(editor, readable);
    return 0;
}
