// libFuzzer target for page content and the fonts it names: the input is split into a content
// stream and a ToUnicode CMap (at the first NUL), placed in a one-page file whose fonts use that
// CMap and a W array from the same bytes. Interpreting the page must finish or fail with the
// layer's own errors; a CMap on its own must parse or fail with CosParseException.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/content_elements.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/type0_font.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string streamObject(int number, const std::string& data)
{
    return std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data
        + "\nendstream\nendobj\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string content = input.substr(0, split);
    const std::string cmap = split == std::string::npos ? std::string() : input.substr(split + 1);
    try {
        (void)pdf::parseToUnicodeCmap(pdf::byteView(cmap));
    } catch (const pdf::CosParseException&) {
    }
    // Numbers of the CMap text double as a W array, so hostile widths come from the input too.
    std::string file = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                       "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                       "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
                       "/Font << /F1 5 0 R /F2 6 0 R >> /XObject << /X 8 0 R >> >> >>\nendobj\n"
        + streamObject(4, content)
        + "5 0 obj\n<< /Type /Font /Subtype /Type0 /ToUnicode 7 0 R /DescendantFonts [<< /W [" + cmap.substr(0, 200)
        + "] >>] >>\nendobj\n6 0 obj\n<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 0 "
          "/Widths [1 2 3] /Encoding << /Differences [0 /A /uni0041 /f_i] >> /ToUnicode 7 0 R >>\nendobj\n"
        + streamObject(7, cmap) + "8 0 obj\n<< /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream\nendobj\n"
        + "trailer\n<< /Root 1 0 R >>\n";
    try {
        const auto document = pdf::PdfDocument::open(pdf::Bytes(file.begin(), file.end()));
        const pdf::PdfPageElements page = pdf::PdfPageElements::of(*document, 0);
        (void)page.serialize();
    } catch (const pdf::CosParseException&) {
    } catch (const pdf::PdfError&) {
    } catch (const pdf::CosWorkLimitException&) {
    }
    return 0;
}
