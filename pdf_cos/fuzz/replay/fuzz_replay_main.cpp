// Runs the engine's fuzz targets without libFuzzer, so that the ordinary (GCC, sanitized) test build
// replays them on every test run: each file of the seed folders as it is, then a fixed number of
// inputs mutated from them by a seeded generator. The same seed gives the same inputs on every
// machine, so a failure found here is found again by running the same command.
//
//   engine_fuzz_replay <target> <runs> <seed> [file or folder]...
//
// When an input crashes the program, it is written to "<target>-failed-input" in the working folder
// (the test build's folder under ctest) to be replayed or added to the seeds.

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "fuzz_replay_registry.h"

namespace {

using Input = std::vector<std::uint8_t>;

std::map<std::string, velmora::fuzz::TargetFunction>& replayTargets()
{
    static std::map<std::string, velmora::fuzz::TargetFunction> targets;
    return targets;
}

// What the crash handlers write: set before each run, so it is never allocated inside a handler.
const Input* currentInput = nullptr;
char failedInputPath[512] = {};

void writeCurrentInput()
{
    if (currentInput == nullptr || failedInputPath[0] == '\0') {
        return;
    }
    const int fd = ::open(failedInputPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return;
    }
    std::size_t written = 0;
    while (written < currentInput->size()) {
        const ssize_t n = ::write(fd, currentInput->data() + written, currentInput->size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    static constexpr char note[] = "fuzz replay: the failing input was written to the working folder\n";
    (void)!::write(2, note, sizeof note - 1);
}

void onFatalSignal(int signal)
{
    writeCurrentInput();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

Input readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Seeds in name order, so that the mutation sequence does not depend on the file system's order.
std::vector<Input> readSeeds(const std::vector<std::string>& places)
{
    std::vector<std::filesystem::path> files;
    for (const auto& place : places) {
        if (std::filesystem::is_directory(place)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(place)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        } else if (std::filesystem::is_regular_file(place)) {
            files.emplace_back(place);
        } else {
            std::fprintf(stderr, "fuzz replay: no seed file or folder %s\n", place.c_str());
            std::exit(2);
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<Input> seeds;
    for (const auto& file : files) {
        seeds.push_back(readFile(file));
    }
    return seeds;
}

// A small generator with a fixed algorithm (the standard distributions differ between libraries).
class ReplayRandom {
public:
    explicit ReplayRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(next() % bound); }

private:
    std::uint64_t state_;
};

// Tokens that move a PDF reader onto its rarer paths: structure keywords, extreme numbers, nesting.
constexpr std::array<std::string_view, 28> kReplayTokens = { " obj ", "endobj", "stream\n", "\nendstream", " R ",
    "<<", ">>", "[", "]", "(", ")", "\\", "/", "xref\n", "trailer", "startxref\n", "9223372036854775807",
    "-9223372036854775808", "8388607", "4294967296", "-1", "0", "1e308", "/Length 99999999", "/ObjStm",
    "/Filter /FlateDecode", "/Prev 0", "%%EOF" };

constexpr std::size_t kMaxReplayInput = 1U << 20U;

void mutate(Input& data, const std::vector<Input>& seeds, ReplayRandom& random)
{
    switch (random.below(8)) {
    case 0: // flip one bit
        if (!data.empty()) {
            data[random.below(data.size())] ^= static_cast<std::uint8_t>(1U << random.below(8));
        }
        break;
    case 1: // replace one byte
        if (!data.empty()) {
            data[random.below(data.size())] = static_cast<std::uint8_t>(random.next());
        }
        break;
    case 2: { // insert a few random bytes
        const std::size_t at = random.below(data.size() + 1);
        const std::size_t count = 1 + random.below(4);
        for (std::size_t i = 0; i < count; ++i) {
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random.next()));
        }
        break;
    }
    case 3: { // erase a range
        if (data.empty()) {
            break;
        }
        const std::size_t at = random.below(data.size());
        const std::size_t count = 1 + random.below(std::min<std::size_t>(data.size() - at, 64));
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + count));
        break;
    }
    case 4: { // repeat a chunk of the input in place
        if (data.empty()) {
            break;
        }
        const std::size_t from = random.below(data.size());
        const std::size_t count = 1 + random.below(std::min<std::size_t>(data.size() - from, 256));
        const Input chunk(data.begin() + static_cast<std::ptrdiff_t>(from),
            data.begin() + static_cast<std::ptrdiff_t>(from + count));
        const std::size_t times = 1 + random.below(8);
        for (std::size_t i = 0; i < times; ++i) {
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(from), chunk.begin(), chunk.end());
        }
        break;
    }
    case 5: { // splice in a chunk of another seed
        const Input& other = seeds[random.below(seeds.size())];
        if (other.empty()) {
            break;
        }
        const std::size_t from = random.below(other.size());
        const std::size_t count = 1 + random.below(std::min<std::size_t>(other.size() - from, 512));
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(random.below(data.size() + 1)),
            other.begin() + static_cast<std::ptrdiff_t>(from), other.begin() + static_cast<std::ptrdiff_t>(from + count));
        break;
    }
    case 6: { // insert a token
        const std::string_view token = kReplayTokens[random.below(kReplayTokens.size())];
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(random.below(data.size() + 1)), token.begin(), token.end());
        break;
    }
    default: { // change a decimal digit
        if (data.empty()) {
            break;
        }
        const std::size_t start = random.below(data.size());
        for (std::size_t i = start; i < data.size() && i < start + 256; ++i) {
            if (data[i] >= '0' && data[i] <= '9') {
                data[i] = static_cast<std::uint8_t>('0' + random.below(10));
                break;
            }
        }
        break;
    }
    }
    if (data.size() > kMaxReplayInput) {
        data.resize(kMaxReplayInput);
    }
}

} // namespace

namespace velmora::fuzz {

bool registerTarget(const char* name, TargetFunction function)
{
    replayTargets()[name] = function;
    return true;
}

} // namespace velmora::fuzz

extern "C" void velmoraFuzzReplayDeath()
{
    writeCurrentInput();
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <target> <runs> <seed> [file or folder]...\n", argv[0]);
        return 2;
    }
    const auto found = replayTargets().find(argv[1]);
    if (found == replayTargets().end()) {
        std::fprintf(stderr, "fuzz replay: unknown target %s\n", argv[1]);
        return 2;
    }
    const velmora::fuzz::TargetFunction run = found->second;
    const std::uint64_t runs = std::strtoull(argv[2], nullptr, 10);
    ReplayRandom random(std::strtoull(argv[3], nullptr, 10));
    std::vector<Input> seeds = readSeeds(std::vector<std::string>(argv + 4, argv + argc));
    if (seeds.empty()) {
        // A target without seeds of its own still gets mutations, grown from nothing.
        seeds.emplace_back();
    }
    std::snprintf(failedInputPath, sizeof failedInputPath, "%s-failed-input", argv[1]);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(velmoraFuzzReplayDeath);
#endif
    for (const int signal : { SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGTRAP }) {
        std::signal(signal, onFatalSignal);
    }

    for (const Input& seed : seeds) {
        currentInput = &seed;
        (void)run(seed.data(), seed.size());
    }
    Input data;
    for (std::uint64_t i = 0; i < runs; ++i) {
        // Mostly build on the previous input, so that mutations pile up; now and then start afresh.
        if (i % 16 == 0 || data.empty()) {
            data = seeds[random.below(seeds.size())];
        }
        const std::size_t steps = 1 + random.below(4);
        for (std::size_t step = 0; step < steps; ++step) {
            mutate(data, seeds, random);
        }
        currentInput = &data;
        (void)run(data.data(), data.size());
    }
    currentInput = nullptr;
    std::printf("fuzz replay %s: %zu seeds and %llu mutated inputs passed\n", argv[1], seeds.size(),
        static_cast<unsigned long long>(runs));
    return 0;
}
