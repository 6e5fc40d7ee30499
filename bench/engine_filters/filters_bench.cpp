// Decode throughput of the stream filters. With VELMORA_FLATE_FILE set, the Flate case inflates that
// zlib file (the one compare_flate.py also gives to zlib-flate); otherwise a generated sample. The
// CCITT case runs only with VELMORA_CCITT_FILE (raw G4 rows, as compare_ccitt.py extracts them) and
// VELMORA_CCITT_COLUMNS.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "filters/ccitt_decoder.h"
#include "filters/filter_decoders.h"

namespace {

pdf::Bytes sampleText(std::size_t size)
{
    pdf::Bytes out;
    out.reserve(size);
    unsigned seed = 1;
    while (out.size() < size) {
        seed = seed * 1103515245 + 12345;
        const std::string line = std::to_string(seed % 600) + " " + std::to_string(seed % 800) + " Td (word"
            + std::to_string(seed % 97) + ") Tj\n";
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(size);
    return out;
}

pdf::Bytes deflated(const pdf::Bytes& plain)
{
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    pdf::Bytes out(size);
    compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 6);
    out.resize(size);
    return out;
}

pdf::Bytes flateInput()
{
    if (const char* path = std::getenv("VELMORA_FLATE_FILE")) {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }
    return deflated(sampleText(std::size_t { 32 } << 20));
}

void inflateFlate(benchmark::State& state)
{
    static const pdf::Bytes input = flateInput();
    std::size_t produced = 0;
    for (auto _ : state) {
        const pdf::FilterOutput out = pdf::inflateZlib(input);
        produced = out.bytes.size();
        benchmark::DoNotOptimize(out.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(produced * state.iterations()));
}
BENCHMARK(inflateFlate)->Unit(benchmark::kMillisecond);

void decodeLzwSample(benchmark::State& state)
{
    // Built from the literal codes only: a worst case for the table walk is not the point here,
    // the per-code cost is.
    static const pdf::Bytes plain = sampleText(std::size_t { 4 } << 20);
    static const pdf::Bytes encoded = [] {
        pdf::Bytes out;
        std::uint32_t bits = 0;
        int count = 0;
        std::size_t sinceClear = 0;
        auto put = [&](unsigned code) {
            bits = (bits << 9) | code;
            count += 9;
            while (count >= 8) {
                count -= 8;
                out.push_back(static_cast<std::uint8_t>(bits >> count));
            }
        };
        for (const auto b : plain) {
            // Clear before the table would widen codes past 9 bits.
            if (++sinceClear == 250) {
                put(256);
                sinceClear = 0;
            }
            put(b);
        }
        put(257);
        if (count > 0)
            out.push_back(static_cast<std::uint8_t>(bits << (8 - count)));
        return out;
    }();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pdf::decodeLzw(encoded, {}).bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(plain.size() * state.iterations()));
}
BENCHMARK(decodeLzwSample)->Unit(benchmark::kMillisecond);

void decodeCcittG4(benchmark::State& state)
{
    const char* path = std::getenv("VELMORA_CCITT_FILE");
    const char* columns = std::getenv("VELMORA_CCITT_COLUMNS");
    if (path == nullptr || columns == nullptr) {
        state.SkipWithError("VELMORA_CCITT_FILE and VELMORA_CCITT_COLUMNS are not set");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    const pdf::Bytes input { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    std::size_t produced = 0;
    for (auto _ : state) {
        pdf::CcittDecoder decoder(false, false, std::atoll(columns), input, -1, 0);
        const pdf::Bytes out = decoder.decode();
        produced = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(produced * state.iterations()));
}
BENCHMARK(decodeCcittG4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
