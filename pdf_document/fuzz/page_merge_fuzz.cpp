// libFuzzer target for page import and merge: the input is a PDF file, merged after a small file of
// our own and before it (pages, annotations, form fields, named destinations, optional content and
// outlines imported). Damage may end a merge only with the engine's own exceptions; what it writes
// must open again with the pages of both.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_merger.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

pdf::Bytes ownFile()
{
    const std::string text = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /AcroForm << /Fields [6 0 R] >> >>\nendobj\n"
                             "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                             "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [6 0 R] >>\nendobj\n"
                             "4 0 obj\n<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>\nendobj\n"
                             "5 0 obj\n<< /Title (own) /Parent 4 0 R /Dest [3 0 R /Fit] >>\nendobj\n"
                             "6 0 obj\n<< /T (name) /FT /Tx /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>\nendobj\n"
                             "trailer\n<< /Root 1 0 R >>\n";
    return { text.begin(), text.end() };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const pdf::Bytes input(data, data + size);
    std::size_t pages = 0;
    try {
        pages = pdf::PdfDocument::open(input)->pages().size();
    } catch (const pdf::CosException&) {
        return 0;
    }
    for (const bool inputFirst : { false, true }) {
        pdf::Bytes merged;
        try {
            merged = inputFirst ? pdf::PdfMerger::merge(std::vector<pdf::Bytes> { input, ownFile() })
                                : pdf::PdfMerger::merge(std::vector<pdf::Bytes> { ownFile(), input });
        } catch (const pdf::CosException&) {
            continue;
        }
        const auto reopened = pdf::PdfDocument::open(std::move(merged));
        if (reopened->pages().size() != pages + 1) {
            __builtin_trap();
        }
    }
    return 0;
}
