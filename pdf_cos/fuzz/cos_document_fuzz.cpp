// libFuzzer target for opening files: any bytes must open (possibly through recovery) or fail with
// the layer's own exceptions; every object must then resolve and every stream decode or fail the
// same way, never crash, hang or recurse without bound. A file that needs more work than its budget
// ends the run with the budget's error.
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The default decode cap, so that what it lets through in memory shows here too.
    const pdf::CosDocumentOptions options;
    std::shared_ptr<pdf::CosDocument> document;
    try {
        document = pdf::CosDocument::open(pdf::Bytes(data, data + size), options);
    } catch (const pdf::CosParseException&) {
        return 0;
    } catch (const pdf::UnsupportedEncryptionException&) {
        return 0;
    } catch (const pdf::CosPasswordException&) {
        return 0;
    } catch (const pdf::CosWorkLimitException&) {
        return 0;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> numbers;
    for (const auto& [number, entry] : document->xrefEntries()) {
        numbers.emplace_back(number, entry.generation);
    }
    try {
        for (const auto& [number, generation] : numbers) {
            try {
                const auto object = document->resolve(document->getObject(number, generation));
                if (const auto stream = pdf::cosCast<pdf::CosStream>(object)) {
                    (void)document->decodeStreamData(stream);
                }
            } catch (const pdf::CosParseException&) {
            } catch (const pdf::UnsupportedFilterException&) {
            }
        }
        try {
            (void)document->catalog();
        } catch (const pdf::CosParseException&) {
        }
    } catch (const pdf::CosWorkLimitException&) {
    }
    return 0;
}
