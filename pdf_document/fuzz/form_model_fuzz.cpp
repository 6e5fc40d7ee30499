// libFuzzer target for the form, attachment and signature read models: the input is a PDF file.
// Every getter of every field is read; reading may fail only with the object layer's own errors.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_attachments.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_signature.h"

#include <cstddef>
#include <cstdint>

namespace {

void readField(const pdf::PdfFormField& field)
{
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(field.widgets().size()); ++i) {
        (void)field.widgetPageIndex(i);
    }
    (void)field.type();
    (void)field.value();
    (void)field.values();
    (void)field.selectedIndices();
    (void)field.topIndex();
    (void)field.onStates();
    (void)field.isComb();
    (void)field.isPassword();
    (void)field.textVerticalAlignment();
    (void)field.defaultAppearance();
    (void)field.displayFor("1234.5");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto document = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
        if (const auto form = pdf::PdfAcroForm::of(*document)) {
            (void)form->hasXfa();
            for (const auto& field : form->fields()) {
                readField(*field);
            }
        }
        (void)pdf::PdfSignature::of(*document);
        (void)pdf::PdfAttachments::of(*document);
    } catch (const pdf::CosException&) {
    }
    return 0;
}
