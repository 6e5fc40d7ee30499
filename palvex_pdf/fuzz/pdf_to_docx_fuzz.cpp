// libFuzzer target for PDF to Word on the application side: the input is a PDF file, read as the
// layout conversion reads it (its text-free copy, then each page's size, text lines and text
// clips) and written as a Word package from what was read. The artwork is left out: QtPdf draws
// it. Damage may end a page or the package only with the application's and the engine's typed
// errors, never with another exception, a crash or a hang.
#include "first_pages.h"
#include "palvex_pdf/conversion/pdf_word_layout.h"
#include "palvex_pdf/conversion/pdf_word_layout_reading.h"

#include <pdf_document/pdf_text_stripper.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto document = velmora::fuzz::openedPdf(data, size);
    if (!document) {
        return 0;
    }
    try {
        const auto textFree = pdf::PdfDocument::open(pdf::PdfTextStripper::strip(pdf::CosBytes(pdf::Bytes(data, data + size))).bytes);
        (void)textFree->pageCount();
    } catch (const pdf::CosException&) {
    }
    std::vector<app::PdfWordLayoutPage> pages;
    velmora::fuzz::readFirstPages(*document, [&](pdf::PdfDocument& source, std::int64_t index) {
        app::detail::PdfWordLayoutPageReading reading = app::detail::readWordLayoutPage(source, index);
        pages.push_back({reading.width, reading.height, std::move(reading.texts), {}});
    });
    try {
        (void)app::buildPdfWordLayoutDocx(pages);
    } catch (const app::FormatException&) {
    }
    return 0;
}
