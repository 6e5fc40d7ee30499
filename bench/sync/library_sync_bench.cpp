// The cloud library engine's durable memory with 10,000 known document revisions, for
// compare_library_sync.sh:
//   BM_StateWrite         the state as every recorded change writes it: the text taken from the
//                         state, then the crash-safe replacement (".next" written and flushed,
//                         ".bak" linked, renamed, folder flushed) with its steps on a worker
//   BM_RecordThroughHook  one user change through the library's journal hook of a started
//                         engine, awaited as the library awaits it (applied, state written)
// Counters: the state file's bytes; changes per second of the hook as items_per_second.
#include "support/manual_timer_source.h"
#include "support/run_task.h"
#include "sync/offline_backend.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/sync/library_sync_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace app;

constexpr int kRevisions = 10'000;
// Changes cycle over this many known documents, so the pending set stays small and every write
// is the same size.
constexpr int kChanged = 100;

QCoro::Task<> acceptAll(QString) { co_return; }

QString documentId(int n) { return Sha256::hexOf(QByteArray("document ") + QByteArray::number(n)); }

// A state as a long-used library leaves it: every document known to the cloud at some revision.
LibrarySyncState knownLibrary()
{
    LibrarySyncState state;
    state.generation = 1;
    for (int n = 0; n < kRevisions; ++n) {
        state.documentRevisions[documentId(n)] = 1 + n % 17;
    }
    return state;
}

void BM_StateWrite(benchmark::State& bench)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(LibrarySyncState::fileName(testing::engineOwner));
    LibrarySyncState state = knownLibrary();
    qint64 bytes = 0;
    for (auto _ : bench) {
        ++state.generation;
        QByteArray json = state.encode(testing::engineOwner);
        bytes = json.size();
        testing::run(DurableFile::replaceAsync(path, std::move(json)));
    }
    bench.counters["state_bytes"] = static_cast<double>(bytes);
}

void BM_RecordThroughHook(benchmark::State& bench)
{
    QTemporaryDir root;
    QDir().mkpath(root.filePath(QStringLiteral("documents")));
    DocumentRepository repository(root.path(), acceptAll);
    testing::run(repository.load());
    // The known revisions are on disk before the engine starts, as after an earlier session.
    const QString stateFolder = root.filePath(QStringLiteral("account-library-sync"));
    QDir().mkpath(stateFolder);
    DurableFile::replace(stateFolder + QLatin1Char('/') + LibrarySyncState::fileName(testing::engineOwner),
                         knownLibrary().encode(testing::engineOwner));
    testing::OfflineBackend backend;
    VelmoraLibrarySyncService service(backend.client, backend.accounts, repository, testing::engineOwner);
    testing::ManualTimerSource timers;
    const auto engine = testing::offlineEngine(service, repository, timers, std::make_shared<testing::CountingSignal::Counts>());
    testing::run(engine->start());
    if (!engine->started() || engine->state().documentRevisions.size() != kRevisions) {
        bench.SkipWithError("the engine did not start with the known revisions");
        return;
    }
    const std::shared_ptr<const DocumentRepository::JournalHook> hook = repository.journalHook();
    int n = 0;
    for (auto _ : bench) {
        testing::run((*hook)(LibraryChange(LibraryChangeKind::documentChanged, documentId(n++ % kChanged), LibraryChangeOrigin::user)));
    }
    bench.SetItemsProcessed(bench.iterations());
    bench.counters["state_bytes"] = static_cast<double>(QFileInfo(engine->stateFilePath()).size());
    engine->dispose();
}

BENCHMARK(BM_StateWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordThroughHook)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
