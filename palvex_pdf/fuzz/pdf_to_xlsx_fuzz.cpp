// libFuzzer target for PDF to Excel: the input is a PDF file; each page's words are read from the
// engine's text page, the first regular table of each is found and the tables are written into a
// workbook, as the conversion does. Damage may end a page only with the engine's typed errors.
#include "first_pages.h"
#include "palvex_pdf/conversion/pdf_to_xlsx.h"

#include <pdf_document/pdf_text_page.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto document = velmora::fuzz::openedPdf(data, size);
    if (!document) {
        return 0;
    }
    std::vector<app::PdfXlsxPageTable> tables;
    velmora::fuzz::readFirstPages(*document, [&](pdf::PdfDocument& source, std::int64_t index) {
        const pdf::PdfTextPage page = pdf::PdfTextPage::of(source, index);
        if (auto table = app::PdfToXlsxConverter::regularTable(app::PdfToXlsxConverter::wordsOf(page))) {
            tables.push_back({static_cast<int>(index + 1), std::move(*table)});
        }
    });
    if (!tables.empty()) {
        (void)app::PdfToXlsxConverter::workbook(tables);
    }
    return 0;
}
