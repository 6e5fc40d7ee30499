// Lexing and parsing the object syntax of whole real files. Throughput counts the bytes of object
// syntax only (file size less stream payloads, which the parser steps over by /Length).
#include "bench_inputs.h"
#include "pdf_cos/cos_parser.h"

#include <benchmark/benchmark.h>

namespace {

using namespace pdf;

struct Walk {
    std::size_t objects = 0;
    std::size_t streamBytes = 0;
};

// Every indirect object from the start of the file to the cross-reference table.
Walk parseAll(const CosBytes& file)
{
    Walk walk;
    CosParser parser(file);
    while (parser.peekToken().type() == CosTokenType::integer) {
        const CosIndirectObject object = parser.parseIndirectObject();
        if (const auto* stream = object.object->as<CosStream>()) {
            walk.streamBytes += stream->data().size();
        }
        ++walk.objects;
    }
    return walk;
}

// Every token of the file into one reused buffer, stepping over stream payloads.
std::size_t lexAll(const CosBytes& file)
{
    CosLexer lexer(file.view());
    CosTokenBuffer token;
    std::size_t tokens = 0;
    const std::string_view text = file.asStringView();
    while (lexer.nextToken(token).type() != CosTokenType::eof) {
        ++tokens;
        if (token.isKeyword("stream")) {
            lexer.skipEol();
            const std::size_t end = text.find("endstream", lexer.offset());
            lexer.setOffset(end == std::string_view::npos ? text.size() : end + 9);
        }
    }
    return tokens;
}

void parseFile(benchmark::State& state, const std::string& name)
{
    const CosBytes file = bench::loadInput(name);
    const Walk first = parseAll(file);
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseAll(file).objects);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (file.size() - first.streamBytes)));
    state.counters["objects"] = static_cast<double>(first.objects);
    state.counters["syntax_bytes"] = static_cast<double>(file.size() - first.streamBytes);
}

void lexFile(benchmark::State& state, const std::string& name)
{
    const CosBytes file = bench::loadInput(name);
    const Walk walk = parseAll(file);
    for (auto _ : state) {
        benchmark::DoNotOptimize(lexAll(file));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (file.size() - walk.streamBytes)));
}


// Registered for the inputs that exist: the Debian manuals are used only where installed.
const bool registered = [] {
    for (const char* name : {"fop_valgrind", "pdftex_merged", "gs_valgrind", "gs_generated"}) {
        const std::string file = std::string(name) + ".pdf";
        if (!bench::hasInput(file)) {
            continue;
        }
        benchmark::RegisterBenchmark(("parseFile/" + std::string(name)).c_str(),
            [file](benchmark::State& state) { parseFile(state, file); })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("lexFile/" + std::string(name)).c_str(),
            [file](benchmark::State& state) { lexFile(state, file); })->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
