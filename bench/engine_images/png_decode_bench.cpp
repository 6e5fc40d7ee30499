// Decodes one PNG file held in memory with PngImage::decode, several times, and prints the best
// time, the peak memory the decoding added above the loaded file, and the decoded size.
// Usage: engine_png_bench <file.png> [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "pdf_document/png.h"
#include "process_memory.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.png> [repetitions]\n", argv[0]);
        return 2;
    }
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::vector<unsigned char> file = bench::readWholeFile(argv[1]);
    const double baseline = bench::residentMiB();
    double best = 1e300;
    double decodedMiB = 0;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const pdf::PngImage image = pdf::PngImage::decode(file);
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
        decodedMiB = static_cast<double>(image.pixels.size() + (image.alpha ? image.alpha->size() : 0)) / (1024.0 * 1024.0);
    }
    std::printf("decode_ms=%.1f extra_peak_MiB=%.1f decoded_MiB=%.1f\n", best, bench::peakResidentMiB() - baseline, decodedMiB);
    return 0;
}
