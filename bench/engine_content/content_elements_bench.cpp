// Opens one PDF from memory and reads every page into content elements (fonts decoded, text
// decoded), several times; prints the best time and pages per second.
// Usage: engine_content_bench <file.pdf> [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "pdf_document/content_elements.h"
#include "pdf_document/pdf_document.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.pdf> [repetitions]\n", argv[0]);
        return 2;
    }
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    std::ifstream in(argv[1], std::ios::binary);
    const pdf::Bytes file { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    double best = 1e300;
    std::int64_t pages = 0;
    std::size_t characters = 0;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Opening is part of the work, as it is for pdftotext.
        const auto document = pdf::PdfDocument::open(file);
        pages = document->pageCount();
        characters = 0;
        for (std::int64_t page = 0; page < pages; ++page) {
            const pdf::PdfPageElements elements = pdf::PdfPageElements::of(*document, page);
            for (const auto& element : elements.elements()) {
                characters += element.text ? element.text->size() : 0;
            }
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    std::printf("pages=%lld seconds=%.3f pages_per_second=%.1f text_bytes=%zu\n", static_cast<long long>(pages), best,
        static_cast<double>(pages) / best, characters);
    return 0;
}
