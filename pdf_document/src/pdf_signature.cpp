/*
 * Lists one entry for each signature field that has been filled in, recognised by a V entry that
 * resolves to a dictionary; a document without a form gives an empty list.
 */
#include "pdf_document/pdf_signature.h"

#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_document.h"

namespace pdf {

std::vector<PdfSignature> PdfSignature::of(PdfDocument& document)
{
    std::vector<PdfSignature> signatures;
    const auto form = PdfAcroForm::of(document);
    if (!form) {
        return signatures;
    }
    for (const auto& field : form->fields()) {
        if (field->type() == PdfFieldType::signature && document.cos().resolve(field->dictionary()->get("V"))->is<CosDictionary>()) {
            signatures.emplace_back();
        }
    }
    return signatures;
}

} // namespace pdf
