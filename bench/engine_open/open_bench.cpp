// Open + resolve every object + decode every stream, one benchmark per file named in
// VELMORA_OPEN_FILES (colon-separated). With "--work <file>" it does the work once and prints the
// counts and the peak resident memory, for the memory comparison.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"

namespace {

// Counts from one pass over a file. Each stream is also counted in objects, and undecodable is the
// part of streams whose decoding threw one of the two caught exceptions.
struct WorkCounts {
    std::size_t objects = 0;
    std::size_t streams = 0;
    std::size_t undecodable = 0;
};

pdf::Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Errors from open or getObject are not caught here and end the whole pass; only a stream that
// fails to decode is counted and passed over.
WorkCounts openResolveDecode(const pdf::Bytes& bytes)
{
    WorkCounts counts;
    const auto document = pdf::CosDocument::open(bytes);
    // The keys are copied first, so the resolving loop does not depend on xrefEntries() staying
    // unchanged while getObject runs.
    std::vector<std::pair<std::int64_t, std::int64_t>> numbers;
    for (const auto& [number, entry] : document->xrefEntries()) {
        // An object held in an object stream has generation 0 by definition, so entry.generation
        // is not used for it.
        numbers.emplace_back(number, entry.type == pdf::CosXrefEntryType::compressed ? 0 : entry.generation);
    }
    for (const auto& [number, generation] : numbers) {
        const pdf::CosObjectPtr object = document->getObject(number, generation);
        ++counts.objects;
        if (const auto stream = pdf::cosCast<pdf::CosStream>(object)) {
            ++counts.streams;
            try {
                benchmark::DoNotOptimize(document->decodeStreamUncached(*stream).bytes.data());
            } catch (const pdf::UnsupportedFilterException&) {
                ++counts.undecodable; // images kept in their own codecs, as qpdf --check leaves them
            } catch (const pdf::CosParseException&) {
                ++counts.undecodable;
            }
        }
    }
    return counts;
}

void registerFiles()
{
    const char* list = std::getenv("VELMORA_OPEN_FILES");
    if (list == nullptr) {
        return;
    }
    std::stringstream paths(list);
    std::string path;
    // A list such as "a.pdf::b.pdf" yields an empty middle piece, which is skipped.
    while (std::getline(paths, path, ':')) {
        if (path.empty()) {
            continue;
        }
        // The lambda's copy of the shared pointer keeps the bytes alive after this function
        // returns, and loading here keeps file reading out of the timed loop.
        auto bytes = std::make_shared<pdf::Bytes>(readFile(path));
        benchmark::RegisterBenchmark(path.c_str(), [bytes](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(openResolveDecode(*bytes).objects);
            }
            // Throughput counts file bytes, not decoded ones: a 2 MiB file over 10 iterations
            // counts as 20 MiB.
            state.SetBytesProcessed(static_cast<std::int64_t>(bytes->size() * state.iterations()));
        })->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--work") == 0) {
        const WorkCounts counts = openResolveDecode(readFile(argv[2]));
        // The peak covers the whole process, including the loaded file.
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("objects=%zu streams=%zu undecodable=%zu maxrss_kb=%ld\n", counts.objects, counts.streams,
            counts.undecodable, usage.ru_maxrss);
        return 0;
    }
    // Must come before RunSpecifiedBenchmarks, which runs only what is already registered.
    registerFiles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
