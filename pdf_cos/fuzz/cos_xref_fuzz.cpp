// libFuzzer target for the cross-reference data and the recovery that stands in for it: the chain
// from the last startxref, a section at a position the input names, and a rebuild from the object
// headers of the whole input, which runs every time, also when the chain reads. Reading the chain
// ends in a result or in the failures bad input causes (which send opening to recovery); the
// rebuild ends in a document or the layer's own exceptions, and every object of the document then
// resolves or fails the same way.
#include "cos_recovery.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_xref_reader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const pdf::CosBytes bytes(pdf::Bytes(data, data + size));
    const std::size_t header = bytes.asStringView().find("%PDF-");
    const auto headerOffset = static_cast<std::int64_t>(header == std::string_view::npos ? 0 : header);
    const pdf::CosXrefReader reader(bytes, headerOffset);
    try {
        (void)reader.read();
    } catch (const pdf::CosParseException&) {
    } catch (const pdf::UnsupportedFilterException&) {
    }
    if (size >= 2) {
        try {
            (void)reader.parseSection(static_cast<std::int64_t>((data[0] << 8U | data[1]) % size));
        } catch (const pdf::CosParseException&) {
        } catch (const pdf::UnsupportedFilterException&) {
        }
    }
    try {
        const auto document = pdf::CosRecovery::recover(bytes, headerOffset, pdf::CosDocumentOptions {});
        for (const auto& [number, entry] : document->xrefEntries()) {
            try {
                (void)document->resolve(document->getObject(number, entry.generation));
            } catch (const pdf::CosParseException&) {
            } catch (const pdf::UnsupportedFilterException&) {
            }
        }
        (void)document->catalog();
    } catch (const pdf::CosParseException&) {
    } catch (const pdf::CosPasswordException&) {
    } catch (const pdf::UnsupportedEncryptionException&) {
    } catch (const pdf::CosWorkLimitException&) {
    }
    return 0;
}
