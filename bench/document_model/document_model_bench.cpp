// Page lookup and a one-page edit, on files named by the environment:
//   VELMORA_FLAT_FILE      every page looked up in order (a flat tree of many pages)
//   VELMORA_BALANCED_FILE  every page looked up in a random order (a balanced tree)
//   VELMORA_LARGE_FILE     the first page turned by 90 degrees and the update section saved
//   VELMORA_SNAPSHOT_FILE  every page captured, pasted onto its own A4 page and flattened
//   VELMORA_MERGE_FILES    the files (separated by ':') merged into one
//   VELMORA_EXTRACT_FILE   its middle page, or page VELMORA_EXTRACT_PAGE, extracted into a new file
// Each run opens the bytes afresh, so opening is part of every measurement, as it is of the peer's.
// With "--work <sequential|random|rotate|snapshot|extract> <in> [out]" it does one run on a file mapped
// from disk (writing the opened bytes and the update section to `out`), for a whole-process
// comparison; "--work merge <out> <in>..." merges mapped files into `out`.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_blank_document.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_merger.h"
#include "pdf_document/pdf_vector_snapshot.h"

namespace {

pdf::Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    pdf::Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// A read-only mapping of a whole file, as the application hands a file's bytes to the engine
// without copying them.
class MappedFile {
public:
    explicit MappedFile(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
        size_ = static_cast<std::size_t>(info.st_size);
        data_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (data_ == MAP_FAILED) {
            std::perror("mmap");
            std::exit(1);
        }
        // A PDF is read where its cross-reference table points, not front to back: without this
        // the kernel maps the neighbours of every page touched, and the resident size becomes
        // the file's whatever was read.
        madvise(data_, size_, MADV_RANDOM);
    }
    ~MappedFile() { munmap(data_, size_); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    [[nodiscard]] pdf::ByteView bytes() const { return { static_cast<const std::uint8_t*>(data_), size_ }; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

void writeAll(int fd, pdf::ByteView bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) {
            std::perror("write");
            std::exit(1);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

std::int64_t lookUpInOrder(pdf::ByteView bytes)
{
    const auto document = pdf::PdfDocument::open(pdf::CosBytes(nullptr, bytes));
    const std::int64_t count = document->pageCount();
    for (std::int64_t i = 0; i < count; ++i) {
        benchmark::DoNotOptimize(document->page(i).get());
    }
    return count;
}

std::int64_t lookUpShuffled(pdf::ByteView bytes)
{
    const auto document = pdf::PdfDocument::open(pdf::CosBytes(nullptr, bytes));
    std::vector<std::int64_t> order(static_cast<std::size_t>(document->pageCount()));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(42));
    for (const std::int64_t index : order) {
        benchmark::DoNotOptimize(document->page(index).get());
    }
    return static_cast<std::int64_t>(order.size());
}

pdf::Bytes rotateFirstPage(pdf::ByteView bytes)
{
    pdf::PdfEditor editor(pdf::PdfDocument::open(pdf::CosBytes(nullptr, bytes)));
    editor.rotatePage(0, 90);
    return editor.saveTail();
}

// What an A4 print sheet does per page: capture the page's crop box, paste it onto an A4 page
// fitted into a 20-point margin, flatten.
pdf::Bytes snapshotEveryPage(pdf::ByteView bytes)
{
    pdf::PdfEditor source(pdf::PdfDocument::open(pdf::CosBytes(nullptr, bytes)));
    const std::int64_t count = source.document().pageCount();
    pdf::PdfEditor sheet(pdf::PdfDocument::open(pdf::PdfBlankDocument::create(pdf::PdfPageSize::a4, count)));
    for (std::int64_t i = 0; i < count; ++i) {
        const pdf::PdfVectorSnapshot snapshot = source.captureVectorSnapshot(i, source.document().page(i)->cropBox());
        const double scale = std::min(555.28 / snapshot.width, 801.89 / snapshot.height);
        sheet.pasteVectorSnapshot(i, { 20, 20, 20 + snapshot.width * scale, 20 + snapshot.height * scale }, snapshot);
        sheet.flattenAnnotations(i);
    }
    return sheet.save();
}

// The page VELMORA_EXTRACT_PAGE names (1-based), as the peer is given it; without it the middle
// page, which costs counting the pages first.
pdf::Bytes extractMiddlePage(pdf::ByteView bytes)
{
    const auto document = pdf::PdfDocument::open(pdf::CosBytes(nullptr, bytes));
    const char* named = std::getenv("VELMORA_EXTRACT_PAGE");
    return document->extractPages({ named != nullptr ? std::atoll(named) - 1 : document->pageCount() / 2 });
}

std::vector<pdf::CosBytes> mergeInputs(const std::vector<pdf::ByteView>& files)
{
    std::vector<pdf::CosBytes> inputs;
    for (const pdf::ByteView file : files) {
        inputs.emplace_back(nullptr, file);
    }
    return inputs;
}

pdf::Bytes mergeFiles(const std::vector<pdf::ByteView>& files) { return pdf::PdfMerger::merge(mergeInputs(files)); }

int createOutput(const std::string& out)
{
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(out.c_str());
        std::exit(1);
    }
    return fd;
}

void writeFile(const std::string& out, pdf::ByteView head, pdf::ByteView tail)
{
    const int fd = createOutput(out);
    writeAll(fd, head);
    writeAll(fd, tail);
    ::close(fd);
}

int mergeWork(const std::string& out, const std::vector<std::string>& paths)
{
    std::vector<std::unique_ptr<MappedFile>> files;
    std::vector<pdf::ByteView> views;
    for (const std::string& path : paths) {
        files.push_back(std::make_unique<MappedFile>(path));
        views.push_back(files.back()->bytes());
    }
    // Streamed into the output as the application publishes a merge, never whole in memory.
    const int fd = createOutput(out);
    pdf::PdfMerger::mergeTo(mergeInputs(views), [fd](pdf::ByteView piece) { writeAll(fd, piece); });
    ::close(fd);
    return 0;
}

void registerFile(const char* variable, const char* name, void (*run)(pdf::ByteView))
{
    const char* path = std::getenv(variable);
    if (path == nullptr) {
        return;
    }
    auto bytes = std::make_shared<pdf::Bytes>(readFile(path));
    benchmark::RegisterBenchmark(name, [bytes, run](benchmark::State& state) {
        for (auto _ : state) {
            run(*bytes);
        }
    })->Unit(benchmark::kMillisecond);
}

int work(const std::string& mode, const std::string& in, const std::string& out)
{
    const MappedFile file(in);
    const pdf::ByteView bytes = file.bytes();
    if (mode == "sequential" || mode == "random") {
        std::printf("pages=%lld\n", static_cast<long long>(mode == "sequential" ? lookUpInOrder(bytes) : lookUpShuffled(bytes)));
        return 0;
    }
    if ((mode == "snapshot" || mode == "rotate" || mode == "extract") && !out.empty()) {
        // The rotation writes the opened bytes and then the update section; the others are new files.
        if (mode == "rotate") {
            writeFile(out, bytes, rotateFirstPage(bytes));
        } else {
            writeFile(out, {}, mode == "snapshot" ? snapshotEveryPage(bytes) : extractMiddlePage(bytes));
        }
        return 0;
    }
    std::fprintf(stderr, "usage: --work sequential|random|rotate|snapshot|extract <in> [out] | --work merge <out> <in>...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--work") == 0 && std::strcmp(argv[2], "merge") == 0) {
        return mergeWork(argv[3], std::vector<std::string>(argv + 4, argv + argc));
    }
    if (argc >= 4 && std::strcmp(argv[1], "--work") == 0) {
        return work(argv[2], argv[3], argc >= 5 ? argv[4] : "");
    }
    registerFile("VELMORA_FLAT_FILE", "sequential_lookup_flat", [](pdf::ByteView b) { benchmark::DoNotOptimize(lookUpInOrder(b)); });
    registerFile("VELMORA_BALANCED_FILE", "random_lookup_balanced", [](pdf::ByteView b) { benchmark::DoNotOptimize(lookUpShuffled(b)); });
    registerFile("VELMORA_LARGE_FILE", "rotate_and_save_large", [](pdf::ByteView b) { benchmark::DoNotOptimize(rotateFirstPage(b).size()); });
    registerFile("VELMORA_FORM_FILE", "rotate_form_page", [](pdf::ByteView b) { benchmark::DoNotOptimize(rotateFirstPage(b).size()); });
    registerFile("VELMORA_SNAPSHOT_FILE", "snapshot_every_page", [](pdf::ByteView b) { benchmark::DoNotOptimize(snapshotEveryPage(b).size()); });
    registerFile("VELMORA_EXTRACT_FILE", "extract_middle_page", [](pdf::ByteView b) { benchmark::DoNotOptimize(extractMiddlePage(b).size()); });
    if (const char* list = std::getenv("VELMORA_MERGE_FILES")) {
        auto files = std::make_shared<std::vector<pdf::Bytes>>();
        std::string rest = list;
        for (std::size_t colon; !rest.empty(); rest = colon == std::string::npos ? "" : rest.substr(colon + 1)) {
            colon = rest.find(':');
            files->push_back(readFile(rest.substr(0, colon)));
        }
        benchmark::RegisterBenchmark("merge_files", [files](benchmark::State& state) {
            const std::vector<pdf::ByteView> views(files->begin(), files->end());
            for (auto _ : state) {
                benchmark::DoNotOptimize(mergeFiles(views).size());
            }
        })->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
