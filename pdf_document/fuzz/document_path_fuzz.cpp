// libFuzzer target for the whole path a file takes through the application: open, every object
// resolved and every stream decoded, each page (boxes, content, annotations; the first pages'
// text and objects interpreted), the form, the outline, then an edit saved as an update that must
// open again. Damage may end a step only with the engine's own exceptions, never a crash, a hang,
// a leak or another exception; the mutation run replays it over real files.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_annotation.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_outline.h"
#include "pdf_document/pdf_page_objects.h"

#include <cstddef>
#include <cstdint>

namespace {

// Interpreting content is the costly step; a few pages show its faults.
constexpr std::size_t kInterpretedPages = 2;

void walkObjects(pdf::CosDocument& cos)
{
    for (const auto& [number, entry] : cos.xrefEntries()) {
        try {
            const auto object = cos.resolve(cos.getObject(number, entry.generation));
            if (const auto stream = pdf::cosCast<pdf::CosStream>(object)) {
                (void)cos.decodeStreamData(stream);
            }
        } catch (const pdf::CosParseException&) {
        } catch (const pdf::UnsupportedFilterException&) {
        }
    }
}

void walkPage(pdf::PdfDocument& document, const pdf::PdfPage& page, std::size_t index)
{
    (void)page.mediaBox();
    (void)page.cropBox();
    (void)page.rotation();
    (void)page.contentBytes();
    for (const auto& annotation : *page.annotations()) {
        (void)annotation->normalAppearance();
        (void)annotation->stateModel();
        (void)annotation->replyType();
    }
    if (index < kInterpretedPages) {
        const pdf::PdfPageContent content = pdf::PdfPageContent::read(document, static_cast<std::int64_t>(index));
        (void)content.text.text();
    }
}

void editAndSave(const std::shared_ptr<pdf::PdfDocument>& document)
{
    pdf::PdfEditor editor(document);
    if (!document->pages().empty()) {
        editor.rotatePage(0, 90);
        editor.addNote(0, "note", 10, 10);
    }
    const auto reopened = pdf::PdfDocument::open(editor.save());
    (void)reopened->pages();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<pdf::PdfDocument> document;
    try {
        document = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
        walkObjects(document->cos());
    } catch (const pdf::CosException&) {
        return 0;
    }
    // Each part on its own, so that a failure of one leaves the later ones tried.
    try {
        const auto& pages = document->pages();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            walkPage(*document, *pages[i], i);
        }
    } catch (const pdf::CosException&) {
    }
    try {
        if (const auto form = pdf::PdfAcroForm::of(*document)) {
            for (const auto& field : form->fields()) {
                (void)field->value();
                (void)field->widgetPageIndex(0);
            }
        }
    } catch (const pdf::CosException&) {
    }
    try {
        (void)pdf::PdfOutline::of(*document).isEmpty();
    } catch (const pdf::CosException&) {
    }
    try {
        editAndSave(document);
    } catch (const pdf::CosException&) {
    }
    return 0;
}
