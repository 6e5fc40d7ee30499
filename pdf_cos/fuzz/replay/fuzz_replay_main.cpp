// Runs the engine's fuzz targets without libFuzzer, so that the ordinary (GCC, sanitized) test build
// replays them on every test run: each file of the seed folders as it is, then a fixed number of
// inputs mutated from them by a seeded generator. The same seed gives the same inputs on every
// machine, so a failure found here is found again by running the same command.
//
//   engine_fuzz_replay <target> <runs> <seed> [--time=S] [--memory=MB] [file or folder]...
//
// Seed files may be gzip-compressed (the PDFs of /usr/share/doc mostly are). Each input has a
// budget: S seconds (default 20) and MB mebibytes of heap live at once beyond what was live before
// it (default 1024; counted in the sanitized build only). An input that crashes the program or
// exceeds its budget is written to "<target>-failed-input" in the working folder (the test build's
// folder under ctest) to be replayed or added to the seeds.

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
// GCC ships no allocator_interface.h; its sanitizer runtime has these functions all the same.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*));
std::size_t __sanitizer_get_current_allocated_bytes();
}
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

void writeMessage(std::string_view text)
{
    (void)!::write(2, text.data(), text.size());
}

// An input past its budget ends the run like a crash: where it was, and the input on disk.
[[noreturn]] void failOverBudget(std::string_view what)
{
    writeMessage(what);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_print_stack_trace();
#endif
    writeCurrentInput();
    ::_exit(70);
}

void onTimeBudget(int)
{
    failOverBudget("fuzz replay: an input ran past its time budget\n");
}

#if defined(__SANITIZE_ADDRESS__)
// Heap live before the current input, and what the input may add; 0 while no input runs.
std::size_t liveBeforeInput = 0;
std::size_t memoryBudget = 0;

void onMalloc(const volatile void*, std::size_t)
{
    if (memoryBudget != 0 && __sanitizer_get_current_allocated_bytes() > liveBeforeInput + memoryBudget) {
        memoryBudget = 0;
        failOverBudget("fuzz replay: an input went past its memory budget\n");
    }
}

void onFree(const volatile void*) {}
#endif

// Starts and ends the budget of one input.
void beginInput(const Input& input, unsigned seconds, std::size_t memoryBytes)
{
    currentInput = &input;
    ::alarm(seconds);
#if defined(__SANITIZE_ADDRESS__)
    liveBeforeInput = __sanitizer_get_current_allocated_bytes();
    memoryBudget = memoryBytes;
#else
    (void)memoryBytes;
#endif
}

void endInput()
{
    ::alarm(0);
#if defined(__SANITIZE_ADDRESS__)
    memoryBudget = 0;
#endif
}

// Plain or gzip-compressed: zlib reads both.
Input readFile(const std::filesystem::path& path)
{
    Input bytes;
    gzFile file = ::gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    std::array<std::uint8_t, 1U << 16U> buffer {};
    int n = 0;
    while ((n = ::gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    ::gzclose(file);
    return bytes;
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

using ByteSpan = std::pair<std::size_t, std::size_t>;

bool isReplayDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The "N G obj ... endobj" spans of the input, found by their text as a damaged file keeps them.
std::vector<ByteSpan> objectSpans(const Input& data)
{
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const auto skipBack = [&text](std::size_t at, auto wanted) {
        while (at > 0 && wanted(text[at - 1])) {
            --at;
        }
        return at;
    };
    const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    std::vector<ByteSpan> spans;
    std::size_t at = 0;
    while ((at = text.find(" obj", at)) != std::string_view::npos) {
        const std::size_t generation = skipBack(at, isReplayDigit);
        const std::size_t gap = skipBack(generation, isSpace);
        const std::size_t number = skipBack(gap, isReplayDigit);
        const std::size_t end = text.find("endobj", at);
        if (end == std::string_view::npos) {
            break;
        }
        if (generation < at && gap < generation && number < gap) {
            spans.emplace_back(number, end + 6);
        }
        at = end + 6;
    }
    return spans;
}

// A number the file states (an offset, a length, an object number) moved by a small or a large
// step; a zero-padded one keeps its width, as cross-reference rows need.
void shiftNumber(Input& data, ReplayRandom& random)
{
    std::size_t start = random.below(data.size());
    while (start < data.size() && !isReplayDigit(static_cast<char>(data[start]))) {
        ++start;
    }
    std::size_t end = start;
    while (end < data.size() && end - start < 18 && isReplayDigit(static_cast<char>(data[end]))) {
        ++end;
    }
    if (start == end) {
        return;
    }
    std::int64_t value = 0;
    for (std::size_t i = start; i < end; ++i) {
        value = value * 10 + (data[i] - '0');
    }
    static constexpr std::array<std::int64_t, 4> kSteps = { 1, 16, 512, 65536 };
    const std::int64_t step = 1 + static_cast<std::int64_t>(random.below(static_cast<std::size_t>(kSteps[random.below(kSteps.size())])));
    value = std::max<std::int64_t>(0, random.below(2) == 0 ? value + step : value - step);
    std::string text = std::to_string(value);
    if (data[start] == '0' && end - start > 1 && text.size() < end - start) {
        text.insert(0, end - start - text.size(), '0');
    }
    data.erase(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(end));
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(start), text.begin(), text.end());
}

// Mutations a damaged PDF shows: cut short, offsets that no longer match, objects lost or written
// twice. Each falls back to a plain truncation when the input has no object to work on.
void mutateStructure(Input& data, ReplayRandom& random)
{
    const std::vector<ByteSpan> spans = objectSpans(data);
    const std::size_t kind = random.below(4);
    if (kind == 1 && !data.empty()) {
        shiftNumber(data, random);
    } else if (kind == 2 && !spans.empty()) { // every later object moves
        const std::size_t at = spans[random.below(spans.size())].first;
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), 1 + random.below(64), static_cast<std::uint8_t>('\n'));
    } else if (kind == 3 && !spans.empty()) {
        const ByteSpan span = spans[random.below(spans.size())];
        if (random.below(2) == 0) {
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(span.first), data.begin() + static_cast<std::ptrdiff_t>(span.second));
        } else {
            const Input copy(data.begin() + static_cast<std::ptrdiff_t>(span.first), data.begin() + static_cast<std::ptrdiff_t>(span.second));
            const std::size_t at = spans[random.below(spans.size())].second;
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>('\n'));
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at + 1), copy.begin(), copy.end());
        }
    } else {
        // Mostly near the end, where the cross-reference data lies.
        data.resize(random.below(2) == 0 ? random.below(data.size() + 1) : data.size() - random.below(data.size() / 8 + 1));
    }
}

void mutate(Input& data, const std::vector<Input>& seeds, ReplayRandom& random, std::size_t maxSize)
{
    switch (random.below(11)) {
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
    case 7:
    case 8:
        mutateStructure(data, random);
        break;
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
    if (data.size() > maxSize) {
        data.resize(maxSize);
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

#if defined(__SANITIZE_ADDRESS__)
// A single allocation past this ends the run before it can take the machine's memory; the budget
// above catches what many smaller ones add up to.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=2048";
}
#endif

extern "C" void velmoraFuzzReplayDeath()
{
    writeCurrentInput();
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <target> <runs> <seed> [--time=S] [--memory=MB] [file or folder]...\n", argv[0]);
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
    unsigned seconds = 20;
    std::size_t memoryBytes = std::size_t { 1024 } << 20U;
    std::vector<std::string> places;
    for (int i = 4; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--time=")) {
            seconds = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
        } else if (argument.starts_with("--memory=")) {
            memoryBytes = static_cast<std::size_t>(std::strtoull(argv[i] + 9, nullptr, 10)) << 20U;
        } else {
            places.emplace_back(argument);
        }
    }
    std::vector<Input> seeds = readSeeds(places);
    if (seeds.empty()) {
        // A target without seeds of its own still gets mutations, grown from nothing.
        seeds.emplace_back();
    }
    // Room to grow, and whole seeds larger than the usual cap stay whole.
    std::size_t maxSize = kMaxReplayInput;
    for (const Input& seed : seeds) {
        maxSize = std::max(maxSize, seed.size() + (seed.size() >> 3U));
    }
    std::snprintf(failedInputPath, sizeof failedInputPath, "%s-failed-input", argv[1]);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(velmoraFuzzReplayDeath);
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#endif
    for (const int signal : { SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGTRAP }) {
        std::signal(signal, onFatalSignal);
    }
    std::signal(SIGALRM, onTimeBudget);

    for (const Input& seed : seeds) {
        beginInput(seed, seconds, memoryBytes);
        (void)run(seed.data(), seed.size());
        endInput();
    }
    Input data;
    for (std::uint64_t i = 0; i < runs; ++i) {
        // Mostly build on the previous input, so that mutations pile up; now and then start afresh.
        if (i % 16 == 0 || data.empty()) {
            data = seeds[random.below(seeds.size())];
        }
        const std::size_t steps = 1 + random.below(4);
        for (std::size_t step = 0; step < steps; ++step) {
            mutate(data, seeds, random, maxSize);
        }
        beginInput(data, seconds, memoryBytes);
        (void)run(data.data(), data.size());
        endInput();
    }
    currentInput = nullptr;
    std::printf("fuzz replay %s: %zu seeds and %llu mutated inputs passed\n", argv[1], seeds.size(),
        static_cast<unsigned long long>(runs));
    return 0;
}
