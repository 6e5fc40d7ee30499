// The library's folder browser on 10,000 documents in 500 folders: the first build, one
// keystroke of a search (goal: at most 16 ms, one frame), and scrolling the whole list from top to
// bottom a screen at a time. The rows in existence are reported: they stay bounded by the band in
// sight, whatever the size of the library.
#include "peak_memory.h"
#include "support/folder_browser_home.h"
#include "support/run_task.h"

#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_index.h"
#include "palvex_pdf/ui/home/document_row.h"
#include "palvex_pdf/ui/home/folder_browser.h"
#include "palvex_pdf/ui/home/folder_browser_widgets.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace app;

constexpr int kDocuments = 10'000;
constexpr int kFolders = 500;

QCoro::Task<> acceptEveryFile(QString) { co_return; }

// A loaded library of kDocuments documents spread over kFolders folders, 50 of them at the top and
// the others nested one level below; every document is in one big folder as well as in its own,
// so one folder lists 2,000 and a search can match all 10,000.
class BenchLibrary {
public:
    BenchLibrary()
    {
        QList<LibraryFolder> folders;
        for (int f = 0; f < kFolders; ++f) {
            const QString id = Sha256::hexOf("folder" + QByteArray::number(f)).left(32);
            std::optional<QString> parent;
            if (f >= 50) {
                parent = folders.at(f % 50).id();
            }
            folders.append(LibraryFolder(id, QStringLiteral("Carpeta %1").arg(f), parent));
        }
        QList<LibraryDocument> documents;
        const DateTime base = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, true);
        QDir().mkpath(dir_.filePath(QStringLiteral("documents")));
        for (int d = 0; d < kDocuments; ++d) {
            const QString id = Sha256::hexOf(QByteArray::number(d));
            const DateTime when = DateTime::fromMicrosecondsSinceEpoch(base.microsecondsSinceEpoch() + d * 1'000'123LL, true);
            // A fifth of them in the first folder, the rest spread over all.
            const QString folder = d % 5 == 0 ? folders.first().id() : folders.at(d % kFolders).id();
            documents.append(LibraryDocument(id, id, QStringLiteral("Documento número %1 del archivo.pdf").arg(d), when, when, d % 7 == 0,
                                             folder, true));
            QFile pdf(dir_.filePath(QStringLiteral("documents/") + id + QStringLiteral(".pdf")));
            pdf.open(QIODevice::WriteOnly);
            pdf.write("%PDF-1.4\n");
        }
        QFile index(dir_.filePath(QStringLiteral("library.json")));
        index.open(QIODevice::WriteOnly);
        index.write(LibraryIndex::text(documents, folders));
        index.close();
        repository_ = std::make_unique<DocumentRepository>(dir_.path(), acceptEveryFile);
        testing::run(repository_->load());
        firstFolder_ = folders.first().id();
    }
    DocumentRepository& repository() { return *repository_; }
    const QString& firstFolder() const { return firstFolder_; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<DocumentRepository> repository_;
    QString firstFolder_;
};

BenchLibrary& library()
{
    static BenchLibrary shared;
    return shared;
}

// A shown window of 1280 x 800 scrolling the browser.
struct Shown {
    Shown()
    {
        window.resize(1280, 800);
        auto* layout = new QHBoxLayout(&window);
        scroll = new QScrollArea(&window);
        scroll->setWidgetResizable(true);
        layout->addWidget(scroll);
        window.show();
    }
    FolderBrowser* open(const QString& search = {})
    {
        auto* browser = new FolderBrowser(library().repository(), testing::quietFolderBrowserParameters(search), scroll);
        scroll->setWidget(browser);
        QApplication::processEvents();
        return browser;
    }
    QWidget window;
    QScrollArea* scroll;
};

void BM_FirstBuild(benchmark::State& state)
{
    library(); // written and loaded before the clock runs
    Shown shown;
    qsizetype rows = 0;
    for (auto _ : state) {
        FolderBrowser* browser = shown.open(QStringLiteral("documento"));
        rows = browser->documentColumn()->rows().size();
        state.PauseTiming();
        delete shown.scroll->takeWidget();
        state.ResumeTiming();
    }
    state.counters["rows_in_existence"] = static_cast<double>(rows);
    state.counters["peak_rss_MiB"] = bench::peakResidentMiB();
}
BENCHMARK(BM_FirstBuild)->Unit(benchmark::kMillisecond);

// Typing "documento número 12" one character at a time, each character one rebuild, as the home
// hands it over: the time per keystroke.
void BM_SearchKeystroke(benchmark::State& state)
{
    Shown shown;
    FolderBrowser* browser = shown.open();
    const QString typed = QStringLiteral("documento número 12");
    int position = 0;
    for (auto _ : state) {
        position = position % typed.size() + 1;
        browser->setParameters(testing::quietFolderBrowserParameters(typed.left(position)));
        QApplication::processEvents();
    }
    state.counters["rows_in_existence"] = static_cast<double>(browser->documentColumn()->rows().size());
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// The 2,000 documents of the first folder, scrolled from top to bottom a screen at a time.
void BM_ScrollWholeFolder(benchmark::State& state)
{
    Shown shown;
    FolderBrowser* browser = shown.open();
    browser->browseFolder(library().firstFolder());
    QApplication::processEvents();
    QScrollBar* bar = shown.scroll->verticalScrollBar();
    qsizetype mostRows = 0;
    int screens = 0;
    for (auto _ : state) {
        screens = 0;
        for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
            bar->setValue(value);
            QApplication::processEvents();
            mostRows = std::max(mostRows, browser->documentColumn()->rows().size());
            ++screens;
        }
        bar->setValue(0);
    }
    state.counters["documents"] = static_cast<double>(browser->documentColumn()->documents().size());
    state.counters["screens"] = screens;
    state.counters["most_rows_in_existence"] = static_cast<double>(mostRows);
}
BENCHMARK(BM_ScrollWholeFolder)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    AppTheme::install(application);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
