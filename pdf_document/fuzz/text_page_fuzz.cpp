// libFuzzer target for the text page, the page objects and the text-free copy: the input is split
// at NUL bytes into a page content stream, a form's content (the form names itself and a second
// form), an Encoding CMap of a composite font and the samples of a Separation's tint function.
// Reading the page must finish or fail with the layer's own errors; the text-free copy must be
// written and read again.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_page_objects.h"
#include "pdf_document/pdf_text_stripper.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string streamObject(int number, const std::string& entries, const std::string& data)
{
    return std::to_string(number) + " 0 obj\n<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data
        + "\nendstream\nendobj\n";
}

std::vector<std::string> parts(const std::string& input, std::size_t count)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = i + 1 == count ? std::string::npos : input.find('\0', at);
        out.push_back(at <= input.size() ? input.substr(at, end == std::string::npos ? std::string::npos : end - at) : std::string());
        at = end == std::string::npos ? input.size() + 1 : end + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> input = parts(std::string(reinterpret_cast<const char*>(data), size), 4);
    const std::string resources = "<< /Font << /F1 5 0 R /F2 6 0 R >> /XObject << /X 8 0 R /Y 9 0 R >> "
                                  "/ColorSpace << /CS1 [/Separation /Spot /DeviceRGB 10 0 R] >> "
                                  "/ExtGState << /G << /ca 0.5 /Font [6 0 R 9] >> >> >>";
    const std::string file = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                             "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                             "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources "
        + resources + " >>\nendobj\n" + streamObject(4, "", input[0])
        + "5 0 obj\n<< /Type /Font /Subtype /Type0 /Encoding 7 0 R /DescendantFonts [<< /Subtype /CIDFontType0 /DW2 [880 -1000] "
          "/W [1 [500 600] 10 20 700] >>] >>\nendobj\n"
          "6 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Times-BoldItalic /Encoding << /Differences [1 /A /space] >> >>\nendobj\n"
        + streamObject(7, "/WMode 1", input[2])
        + streamObject(8, "/Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 0 1 5 5] /Resources " + resources, input[1])
        + streamObject(9, "/Subtype /Form /BBox [0 0 1 1]", "BT /F1 1 Tf (x) Tj ET")
        + streamObject(10, "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [4] /BitsPerSample 8", input[3])
        + "trailer\n<< /Root 1 0 R >>\n";
    const pdf::Bytes bytes(file.begin(), file.end());
    try {
        const auto document = pdf::PdfDocument::open(bytes);
        const pdf::PdfPageContent page = pdf::PdfPageContent::read(*document, 0);
        (void)page.text.text();
        (void)page.text.fragments();
        (void)page.objects.childrenOf(std::nullopt);
    } catch (const pdf::CosParseException&) {
    } catch (const pdf::PdfError&) {
    } catch (const pdf::CosWorkLimitException&) {
    }
    try {
        const pdf::PdfTextStripResult stripped = pdf::PdfTextStripper::strip(pdf::CosBytes(bytes));
        const auto copy = pdf::PdfDocument::open(stripped.bytes);
        (void)pdf::PdfPageContent::read(*copy, 0);
    } catch (const pdf::CosParseException&) {
    } catch (const pdf::PdfError&) {
    } catch (const pdf::CosWorkLimitException&) {
    }
    return 0;
}
