// libFuzzer target for replacing text with a document's own fonts: the input is a PDF file; on its
// first pages, the first characters of each of the first text elements are replaced, in the
// element's own font where it can draw them. Damage may end a replacement only with the engine's
// own exceptions; the saved update must open again.
#include "edit_and_reopen.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/content_elements.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_editor.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::int64_t kPages = 2;
constexpr std::size_t kElements = 4;

void replaceOnPage(pdf::PdfEditor& editor, pdf::PdfDocument& document, std::int64_t page)
{
    pdf::PdfPageElements elements = pdf::PdfPageElements::of(document, page);
    std::size_t tried = 0;
    for (std::size_t i = 0; i < elements.elements().size() && tried < kElements; ++i) {
        const pdf::PdfContentElement element = elements.elements()[i];
        if (element.kind != pdf::PdfElementKind::text || !element.text || element.text->empty()) {
            continue;
        }
        ++tried;
        const std::string find = element.text->substr(0, 2);
        // The element's own glyphs, then a letter it may lack.
        (void)editor.replaceElementText(elements, element, find, element.text->substr(0, 1) + "Q");
        // Each replacement reads the page afresh: the snapshot's elements changed.
        elements = pdf::PdfPageElements::of(document, page);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<pdf::PdfDocument> document;
    try {
        document = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
    } catch (const pdf::CosException&) {
        return 0;
    }
    const bool readable = velmora::fuzz::pagesReadable(*document);
    pdf::PdfEditor editor(document);
    for (std::int64_t page = 0; page < kPages; ++page) {
        try {
            if (page < document->pageCount()) {
                replaceOnPage(editor, *document, page);
            }
        } catch (const pdf::CosException&) {
        }
    }
    velmora::fuzz::expectReopens(editor, readable);
    return 0;
}
