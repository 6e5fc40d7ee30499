// Opens one PDF from memory and reads every page's text page (characters with boxes, fonts,
// colours, generated white space) and its text as UTF-8, several times; then writes the
// document's text-free copy. Prints the best times and pages per second.
// Usage: engine_text_bench <file.pdf> [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine_error_kind.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_text_page.h"
#include "pdf_document/pdf_text_stripper.h"

namespace {

// The best times of `repetitions` runs of the text pages of every page, and of the text-free copy.
void measure(const pdf::Bytes& file, int repetitions, double& best, double& bestStrip, std::int64_t& pages,
    std::size_t& characters, std::size_t& removed)
{
    for (int i = 0; i < repetitions; ++i) {
        auto start = std::chrono::steady_clock::now();
        // Opening is part of the work, as it is for pdftotext.
        const auto document = pdf::PdfDocument::open(file);
        pages = document->pageCount();
        characters = 0;
        for (std::int64_t page = 0; page < pages; ++page) {
            const pdf::PdfTextPage text = pdf::PdfTextPage::of(*document, page);
            characters += text.characters().size() + text.text().size() / 1000;
        }
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());

        start = std::chrono::steady_clock::now();
        removed = pdf::PdfTextStripper::strip(pdf::CosBytes(file)).removedOperations;
        elapsed = std::chrono::steady_clock::now() - start;
        bestStrip = std::min(bestStrip, elapsed.count());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.pdf> [repetitions]\n", argv[0]);
        return 2;
    }
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::ifstream in(argv[1], std::ios::binary);
    const pdf::Bytes file { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    double best = 1e300;
    double bestStrip = 1e300;
    std::int64_t pages = 0;
    std::size_t characters = 0;
    std::size_t removed = 0;
    // A file the engine refuses (a password, damage beyond reading, the work budget) is reported
    // by its kind, as the other engine benches report it.
    try {
        measure(file, repetitions, best, bestStrip, pages, characters, removed);
    } catch (...) {
        std::printf("pages=0 error=%s\n", bench::engineErrorKind(std::current_exception()).c_str());
        return 1;
    }
    std::printf("pages=%lld seconds=%.3f pages_per_second=%.1f characters=%zu strip_seconds=%.3f strip_pages_per_second=%.1f "
                "removed_operations=%zu\n",
        static_cast<long long>(pages), best, static_cast<double>(pages) / best, characters, bestStrip,
        static_cast<double>(pages) / bestStrip, removed);
    return 0;
}
