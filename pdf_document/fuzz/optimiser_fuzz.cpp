// libFuzzer target for the optimiser pipeline: the input is a PDF file, optimised losslessly (fonts,
// images, resources, object streams). Damage may end the optimisation only with the engine's own
// exceptions; what it writes must open again with its pages.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_document.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pdf::Bytes optimised;
    try {
        const auto document = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
        optimised = pdf::PdfCompressor::optimize(*document, pdf::PdfCompressionOptions::normal()).bytes;
    } catch (const pdf::CosException&) {
        return 0;
    }
    (void)pdf::PdfDocument::open(std::move(optimised))->pages();
    return 0;
}
