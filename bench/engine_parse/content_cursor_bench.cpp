// Reading a 20 MB content stream built from the page contents of real files (Apache FOP, pdfTeX
// and ghostscript output, as installed): the operator cursor alone, the cursor taking every operation, and the full parse. The
// allocation counter shows that the cursor allocates nothing per token.
#include "bench_inputs.h"
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/cos_parser.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

namespace {

// Plain counter: the benchmarks run on one thread, and an atomic would tax every allocation.
std::size_t allocations = 0;

} // namespace

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace pdf;

constexpr std::size_t kContentSize = 20 * 1024 * 1024;

// The page contents that qpdf marked in its QDF output, repeated up to 20 MB.
const Bytes& bigContent()
{
    static const Bytes content = [] {
        Bytes pages;
        for (const char* name : {"contents_fop.qdf", "contents_pdftex.qdf", "contents_gs.qdf"}) {
            if (!bench::hasInput(name)) {
                continue;
            }
            const CosBytes file = bench::loadInput(name);
            const std::string_view text = file.asStringView();
            for (std::size_t at = text.find("%% Contents for page"); at != std::string_view::npos;
                 at = text.find("%% Contents for page", at + 1)) {
                CosParser parser(file, text.find('\n', at) + 1);
                const auto object = parser.parseIndirectObject();
                if (const auto* stream = object.object->as<CosStream>()) {
                    pages.insert(pages.end(), stream->data().begin(), stream->data().end());
                    pages.push_back('\n');
                }
            }
        }
        Bytes out;
        out.reserve(kContentSize + pages.size());
        while (out.size() < kContentSize) {
            out.insert(out.end(), pages.begin(), pages.end());
        }
        return out;
    }();
    return content;
}

void cursorOperators(benchmark::State& state)
{
    const Bytes& content = bigContent();
    std::size_t operators = 0;
    std::size_t allocated = 0;
    for (auto _ : state) {
        operators = 0;
        const std::size_t before = allocations;
        ContentOperationCursor cursor(content);
        while (cursor.nextOperator()) {
            ++operators;
        }
        allocated = allocations - before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    state.counters["operators"] = static_cast<double>(operators);
    state.counters["allocations"] = static_cast<double>(allocated);
}

void cursorTakeEveryOperation(benchmark::State& state)
{
    const Bytes& content = bigContent();
    for (auto _ : state) {
        ContentOperationCursor cursor(content);
        while (cursor.nextOperator()) {
            benchmark::DoNotOptimize(cursor.takeOperation());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

void parseToList(benchmark::State& state)
{
    const Bytes& content = bigContent();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ContentStreamParser::parse(content).size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

} // namespace

BENCHMARK(cursorOperators)->Unit(benchmark::kMillisecond);
BENCHMARK(cursorTakeEveryOperation)->Unit(benchmark::kMillisecond);
BENCHMARK(parseToList)->Unit(benchmark::kMillisecond);
