// Opens one PDF from memory, interprets one page, replaces the whole text of its first text
// element with two words or more by the same text reversed (the same glyphs, so every font can
// draw it) and saves the editor as an incremental update, several times; prints the best time,
// the file's size and the update's size.
// Usage: text_replacement_bench <file.pdf> [page index] [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "pdf_document/content_elements.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_editor.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.pdf> [page index] [repetitions]\n", argv[0]);
        return 2;
    }
    const std::int64_t pageIndex = argc > 2 ? std::atoll(argv[2]) : 0;
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 5;
    std::ifstream in(argv[1], std::ios::binary);
    const pdf::Bytes file { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    double best = 1e300;
    std::size_t saved = 0;
    std::int64_t count = 0;
    std::string replaced;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto document = pdf::PdfDocument::open(file);
        pdf::PdfEditor editor(document);
        pdf::PdfPageElements elements = pdf::PdfPageElements::of(*document, pageIndex);
        const auto element = std::find_if(elements.elements().begin(), elements.elements().end(), [](const pdf::PdfContentElement& e) {
            return e.kind == pdf::PdfElementKind::text && e.text && e.text->find(' ') != std::string::npos && e.text->size() >= 8
                && static_cast<unsigned char>(e.text->front()) < 0x80 && static_cast<unsigned char>(e.text->back()) < 0x80;
        });
        if (element == elements.elements().end()) {
            std::fprintf(stderr, "no text element of two words on page %lld\n", static_cast<long long>(pageIndex));
            return 1;
        }
        replaced = *element->text;
        std::string reversed(replaced.rbegin(), replaced.rend());
        count = editor.replaceElementText(elements, *element, replaced, reversed);
        saved = editor.save().size();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    std::printf("pages_seen=%lld count=%lld seconds=%.4f file_bytes=%zu update_bytes=%zu\n", static_cast<long long>(pageIndex + 1),
        static_cast<long long>(count), best, file.size(), saved - file.size());
    return count == 1 ? 0 : 1;
}
