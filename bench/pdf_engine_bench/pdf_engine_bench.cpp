// For each PDF file given: open, resolve every object, decode every stream, count the pages, write
// an incremental update changing one object, and write a compacted copy. One line per file (pages,
// objects, bytes in and out, milliseconds per step, the error kind if any) and a summary.
//
// Usage: pdf_engine_bench [--repeat N] [--keep FOLDER] [--json] [--recompress] [--only check|update|compact] FILE...
//   --repeat N     time every step N times and keep the fastest (default 1)
//   --keep FOLDER  write <name>.update.pdf and <name>.compact.pdf there for other tools to check
//   --json         one JSON object per file instead of the table (for compare_qpdf.py)
//   --recompress   the compacted copy also recompresses streams (as the optimiser's first pass)
//   --only WORK    do one piece of work once per file and print nothing, so that a script can time
//                  the whole process as it times a peer tool: check (open, resolve, decode, count
//                  pages), update or compact
// The update and compact steps each include their own open of the file, as a separate tool would.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine_error_kind.h"
#include "pdf_cos/cos_compactor.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_incremental_updater.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int repeat = 1;
    std::optional<std::filesystem::path> keep;
    bool json = false;
    bool recompress = false;
    std::string only;
    std::vector<std::string> files;
};

enum Step { open, resolve, decode, pages, update, compact, stepCount };
constexpr const char* kStepNames[stepCount] = { "open", "resolve", "decode", "pages", "update", "compact" };

struct FileResult {
    std::string path;
    std::size_t bytesIn = 0;
    std::size_t objects = 0;
    std::size_t streams = 0;
    std::size_t undecodable = 0;
    std::size_t pageCount = 0;
    std::size_t updateBytes = 0;
    std::size_t compactBytes = 0;
    double milliseconds[stepCount] = {};
    bool done[stepCount] = {};
    std::string error;
};

pdf::Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void writeFile(const std::filesystem::path& path, const pdf::Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The fastest of `repeat` runs of `work`, in milliseconds.
double bestOf(int repeat, const std::function<void()>& work)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// Leaves of the page tree below the catalogue; every node is visited once.
std::size_t countPages(pdf::CosDocument& document)
{
    std::size_t count = 0;
    std::unordered_set<const pdf::CosObject*> seen;
    std::vector<pdf::CosObjectPtr> pending { document.catalog()->get("Pages") };
    while (!pending.empty()) {
        const auto node = pdf::cosCast<pdf::CosDictionary>(document.resolve(pending.back()));
        pending.pop_back();
        if (!node || !seen.insert(node.get()).second) {
            continue;
        }
        if (const auto kids = pdf::cosCast<pdf::CosArray>(document.resolve(node->get("Kids")))) {
            pending.insert(pending.end(), kids->items().rbegin(), kids->items().rend());
        } else if (node->typeName() == "Page") {
            ++count;
        }
    }
    return count;
}

pdf::Bytes updateOnce(const pdf::Bytes& bytes)
{
    const auto document = pdf::CosDocument::open(bytes);
    pdf::CosIncrementalUpdater updater(document);
    const auto catalog = document->catalog();
    catalog->set("PageLayout", std::make_shared<pdf::CosName>("OneColumn"));
    updater.markChanged(catalog);
    return updater.save();
}

FileResult measure(const std::string& path, const Options& options)
{
    FileResult result;
    result.path = path;
    const pdf::Bytes bytes = readFile(path);
    result.bytesIn = bytes.size();
    std::shared_ptr<pdf::CosDocument> document;
    std::vector<std::shared_ptr<pdf::CosStream>> streams;
    pdf::Bytes updated;
    pdf::Bytes compacted;

    const std::function<void()> steps[stepCount] = {
        [&] { document = pdf::CosDocument::open(bytes); },
        [&] {
            // Every repetition resolves in a fresh document, so nothing comes from the cache.
            if (options.repeat > 1) {
                document = pdf::CosDocument::open(bytes);
            }
            streams.clear();
            result.objects = 0;
            for (const auto& [number, entry] : document->xrefEntries()) {
                const auto generation = entry.type == pdf::CosXrefEntryType::compressed ? 0 : entry.generation;
                const pdf::CosObjectPtr object = document->getObject(number, generation);
                ++result.objects;
                if (auto stream = pdf::cosCast<pdf::CosStream>(object)) {
                    streams.push_back(std::move(stream));
                }
            }
        },
        [&] {
            result.undecodable = 0;
            for (const auto& stream : streams) {
                try {
                    (void)document->decodeStreamUncached(*stream);
                } catch (const pdf::UnsupportedFilterException&) {
                    ++result.undecodable; // image codecs, as qpdf --check leaves them encoded
                } catch (const pdf::CosParseException&) {
                    ++result.undecodable;
                }
            }
            result.streams = streams.size();
        },
        [&] { result.pageCount = countPages(*document); },
        [&] { updated = updateOnce(bytes); },
        [&] { compacted = pdf::CosCompactor(pdf::CosDocument::open(bytes), 9, options.recompress).run().bytes; },
    };
    const auto wanted = [&](int step) {
        return options.only.empty() || (options.only == "check" && step <= pages)
            || (options.only == "update" && step == update) || (options.only == "compact" && step == compact);
    };
    for (int step = 0; step < stepCount; ++step) {
        if (!wanted(step)) {
            continue;
        }
        try {
            result.milliseconds[step] = bestOf(options.repeat, steps[step]);
            result.done[step] = true;
        } catch (...) {
            result.error = std::string(kStepNames[step]) + ":" + bench::engineErrorKind(std::current_exception());
            // Later steps that need the opened document cannot run; the writers open their own.
            if (step <= pages) {
                step = pages;
            }
        }
    }
    result.updateBytes = updated.size();
    result.compactBytes = compacted.size();
    if (options.keep) {
        const std::string stem = std::filesystem::path(path).stem().string();
        if (!updated.empty()) {
            writeFile(*options.keep / (stem + ".update.pdf"), updated);
        }
        if (!compacted.empty()) {
            writeFile(*options.keep / (stem + ".compact.pdf"), compacted);
        }
    }
    return result;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void printJson(const FileResult& r)
{
    std::printf("{\"file\": %s, \"pages\": %zu, \"objects\": %zu, \"streams\": %zu, \"undecodable\": %zu, "
                "\"bytes_in\": %zu, \"update_bytes\": %zu, \"compact_bytes\": %zu",
        jsonString(r.path).c_str(), r.pageCount, r.objects, r.streams, r.undecodable, r.bytesIn, r.updateBytes,
        r.compactBytes);
    for (int step = 0; step < stepCount; ++step) {
        if (r.done[step]) {
            std::printf(", \"%s_ms\": %.3f", kStepNames[step], r.milliseconds[step]);
        }
    }
    std::printf(", \"error\": %s}\n", jsonString(r.error).c_str());
}

void printRow(const FileResult& r)
{
    std::string name = std::filesystem::path(r.path).filename().string();
    if (name.size() > 36) {
        name = name.substr(0, 33) + "...";
    }
    std::printf("%-36s %6zu %7zu %10zu %10zu %10zu", name.c_str(), r.pageCount, r.objects, r.bytesIn, r.updateBytes,
        r.compactBytes);
    for (int step = 0; step < stepCount; ++step) {
        if (r.done[step]) {
            std::printf(" %8.2f", r.milliseconds[step]);
        } else {
            std::printf(" %8s", "-");
        }
    }
    std::printf(" %s\n", r.error.c_str());
}

std::optional<Options> parseArguments(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--repeat" && i + 1 < argc) {
            options.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--keep" && i + 1 < argc) {
            options.keep = std::filesystem::path(argv[++i]);
            std::filesystem::create_directories(*options.keep);
        } else if (argument == "--only" && i + 1 < argc) {
            options.only = argv[++i];
            if (options.only != "check" && options.only != "update" && options.only != "compact") {
                return std::nullopt;
            }
        } else if (argument == "--recompress") {
            options.recompress = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument.starts_with("--")) {
            return std::nullopt;
        } else {
            options.files.push_back(argument);
        }
    }
    if (options.files.empty()) {
        return std::nullopt;
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parseArguments(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: pdf_engine_bench [--repeat N] [--keep FOLDER] [--json] [--recompress] [--only check|update|compact] FILE...\n");
        return 2;
    }
    if (!options->only.empty()) {
        bool failed = false;
        for (const auto& path : options->files) {
            failed = !measure(path, *options).error.empty() || failed;
        }
        return failed ? 1 : 0;
    }
    if (!options->json) {
        std::printf("%-36s %6s %7s %10s %10s %10s", "file", "pages", "objects", "bytes in", "update", "compact");
        for (const char* step : kStepNames) {
            std::printf(" %8s", (std::string(step) + "ms").c_str());
        }
        std::printf(" error\n");
    }
    double totals[stepCount] = {};
    std::size_t failures = 0;
    std::size_t bytesIn = 0;
    std::size_t compactBytes = 0;
    std::size_t compactIn = 0;
    for (const auto& path : options->files) {
        const FileResult result = measure(path, *options);
        options->json ? printJson(result) : printRow(result);
        std::fflush(stdout);
        failures += result.error.empty() ? 0 : 1;
        bytesIn += result.bytesIn;
        for (int step = 0; step < stepCount; ++step) {
            totals[step] += result.milliseconds[step];
        }
        if (result.done[compact]) {
            compactBytes += result.compactBytes;
            compactIn += result.bytesIn;
        }
    }
    if (!options->json) {
        std::printf("\n%zu files, %zu with errors, %zu bytes in; compacted copies %.1f%% of their sources\n",
            options->files.size(), failures, bytesIn, compactIn == 0 ? 0.0 : 100.0 * static_cast<double>(compactBytes) / static_cast<double>(compactIn));
        std::printf("total ms:");
        for (int step = 0; step < stepCount; ++step) {
            std::printf(" %s %.1f", kStepNames[step], totals[step]);
        }
        std::printf("\n");
    }
    return failures == 0 ? 0 : 1;
}
