// Opens one encrypted file, then decrypts and decodes every stream once; prints the counts so the
// comparison script can check that the work was done. Timing is the script's (whole process, as
// for the peer tool).

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: engine_crypto_bench file.pdf\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    pdf::Bytes bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    const auto document = pdf::CosDocument::open(std::move(bytes));
    std::size_t streams = 0;
    std::size_t decodedBytes = 0;
    std::size_t undecodable = 0;
    for (const auto& [number, entry] : document->xrefEntries()) {
        const auto generation = entry.type == pdf::CosXrefEntryType::compressed ? 0 : entry.generation;
        if (const auto stream = pdf::cosCast<pdf::CosStream>(document->getObject(number, generation))) {
            ++streams;
            try {
                decodedBytes += document->decodeStreamUncached(*stream).bytes.size();
            } catch (const pdf::UnsupportedFilterException&) {
                ++undecodable;
            }
        }
    }
    std::printf("streams %zu decoded_bytes %zu undecodable %zu encrypted %d\n", streams, decodedBytes, undecodable,
        document->securityHandler() ? 1 : 0);
    return 0;
}
