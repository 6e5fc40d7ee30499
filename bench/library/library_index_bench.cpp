// Write and load of a library index with 10,000 documents in 50 folders: the index text, the
// crash-safe replacement of "library.json", and a full load that checks every listed PDF.
#include "peak_memory.h"
#include "support/run_task.h"

#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_index.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace app;

// Documents are dealt out to the folders in turn, so each folder gets 200.
constexpr int kDocuments = 10'000;
constexpr int kFolders = 50;

// Completes at once without opening the file, so the check handed to the repository adds next to
// nothing to the load time.
QCoro::Task<> acceptAll(QString) { co_return; }

struct Library {
    QList<LibraryDocument> documents;
    QList<LibraryFolder> folders;
};

// Everything derives from the loop counters and a fixed base time, so each call builds the same
// library and runs can be compared.
Library makeLibrary()
{
    Library library;
    for (int f = 0; f < kFolders; ++f) {
        // The "folder" prefix makes the hashed text differ from that of the document with the same
        // number.
        library.folders.append(LibraryFolder(Sha256::hexOf("folder" + QByteArray::number(f)).left(32), QStringLiteral("Carpeta %1").arg(f)));
    }
    const DateTime base = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, true);
    for (int d = 0; d < kDocuments; ++d) {
        const QString id = Sha256::hexOf(QByteArray::number(d));
        // The LL suffix makes the product 64-bit: for the last document it is 10,000,229,877
        // microseconds, too large for a 32-bit int.
        const DateTime when = DateTime::fromMicrosecondsSinceEpoch(base.microsecondsSinceEpoch() + d * 1'000'123LL, true);
        // Every seventh document, from 0 on, gets the flag, and document 53 lands in folder 3.
        library.documents.append(LibraryDocument(id, id, QStringLiteral("Documento número %1.pdf").arg(d), when, when, d % 7 == 0,
                                                 library.folders[d % kFolders].id(), true));
    }
    return library;
}

// A library root with the index and one small PDF per document.
class SeededRoot {
public:
    explicit SeededRoot(const Library& library)
    {
        // The folder has to exist before the loop, as opening a QFile for writing does not create
        // missing parent folders.
        QDir().mkpath(dir_.filePath(QStringLiteral("documents")));
        for (const LibraryDocument& d : library.documents) {
            QFile pdf(dir_.filePath(QStringLiteral("documents/") + d.id() + QStringLiteral(".pdf")));
            pdf.open(QIODevice::WriteOnly);
            pdf.write("%PDF-1.4\n");
        }
        // The index is closed, and so flushed, when this QFile goes out of scope at the end of the
        // constructor, before a load can read it.
        QFile index(dir_.filePath(QStringLiteral("library.json")));
        index.open(QIODevice::WriteOnly);
        index.write(LibraryIndex::text(library.documents, library.folders));
    }
    [[nodiscard]] QString path() const { return dir_.path(); }

private:
    // Deletes the folder with everything in it on destruction, so a SeededRoot must outlive the
    // repositories opened on its path.
    QTemporaryDir dir_;
};

void BM_IndexText(benchmark::State& state)
{
    const Library library = makeLibrary();
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray text = LibraryIndex::text(library.documents, library.folders);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["index_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["peak_rss_MiB"] = bench::peakResidentMiB();
}

void BM_IndexRead(benchmark::State& state)
{
    const Library library = makeLibrary();
    // The text is produced once outside the loop, so only reading it is timed.
    const QByteArray text = LibraryIndex::text(library.documents, library.folders);
    for (auto _ : state) {
        const LibraryIndex index = LibraryIndex::read(text);
        benchmark::DoNotOptimize(index.documents.size());
    }
    state.counters["peak_rss_MiB"] = bench::peakResidentMiB();
}

// Text plus the crash-safe replacement with its three flushes, as every save does.
void BM_IndexWrite(benchmark::State& state)
{
    const Library library = makeLibrary();
    // The folder and the work object are declared before the file built from them, and so are
    // destroyed after it.
    QTemporaryDir dir;
    LibraryFileWork work;
    LibraryIndexFile file(dir.path(), work);
    for (auto _ : state) {
        testing::run(file.write(LibraryIndex::text(library.documents, library.folders)));
    }
    state.counters["peak_rss_MiB"] = bench::peakResidentMiB();
}

// A whole load: read, validate, check every PDF, look for unfinished removals and orphans.
void BM_Load(benchmark::State& state)
{
    const Library library = makeLibrary();
    const SeededRoot root(library);
    for (auto _ : state) {
        // A new repository for each iteration makes every load start from the files on disk; its
        // construction and destruction are timed too.
        DocumentRepository repository(root.path(), acceptAll);
        testing::run(repository.load());
        // A load that dropped entries would do less work and look faster, so a wrong count is
        // reported as an error instead of a time.
        if (repository.documents().size() != kDocuments) {
            state.SkipWithError("load lost documents");
        }
    }
    state.counters["peak_rss_MiB"] = bench::peakResidentMiB();
}

// The peak memory counter covers the whole process and never falls, so a benchmark that runs later
// reports at least the peak of those before it. To see one benchmark's own peak, run it alone.
BENCHMARK(BM_IndexText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Has to precede the run, as it parses the command-line flags that select the benchmarks.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
