// libFuzzer target for the compactor: any file that opens compacts or fails with the layer's own
// exceptions, and what it writes must open again without recovery.
#include "pdf_cos/cos_compactor.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pdf::Bytes compacted;
    try {
        const auto document = pdf::CosDocument::open(pdf::Bytes(data, data + size));
        compacted = pdf::CosCompactor(document, 9, (size & 1) != 0, (size & 2) != 0).run().bytes;
    } catch (const pdf::RangeError&) {
        __builtin_trap(); // a usage error of the engine itself, never bad input
    } catch (const pdf::CosException&) {
        return 0;
    }
    if (pdf::CosDocument::open(std::move(compacted))->startxref() == 0) {
        __builtin_trap();
    }
    return 0;
}
