// One cold start of the application library: `startup_bench run <library folder>` builds the
// window, runs the start-up sequence and prints "first-frame" once the home's folder browser has
// been painted, then ends. `startup_bench change <library folder>` does the same, then reports on
// stderr how long the home takes to rebuild for one change notification ("rebuild-ms") and how
// long a real change (the newest document made a favourite) takes until the home is painted again
// ("change-frame-ms"). `startup_bench make <library folder> <count>` writes a library of `count`
// documents (index and store files) for the runs.
#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_index.h"
#include "palvex_pdf/main/app_startup.h"
#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/shell/palvex_pdf_app.h"

#include <channels/binary_messenger.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QVBoxLayout>

#include <cstdio>

namespace {

int makeLibrary(const QString& folder, int count)
{
    const QString documents = QDir(folder).filePath(QStringLiteral("documents"));
    QDir().mkpath(documents);
    QList<app::LibraryDocument> records;
    const app::DateTime when = app::DateTime::nowUtc();
    for (int i = 0; i < count; ++i) {
        const QString id = app::secureRandomHex(32);
        QFile file(QDir(documents).filePath(id + QStringLiteral(".pdf")));
        if (!file.open(QIODevice::WriteOnly)) {
            return 1;
        }
        file.write("%PDF-1.4\n%%EOF\n");
        records.append(app::LibraryDocument(id, id, QStringLiteral("Documento %1.pdf").arg(i), when, when, false, std::nullopt, true));
    }
    QFile index(QDir(folder).filePath(QStringLiteral("library.json")));
    if (!index.open(QIODevice::WriteOnly)) {
        return 1;
    }
    index.write(app::LibraryIndex::text(records, {}));
    return 0;
}

// Runs `onPaint` once, at the next paint of the watched widget.
class NextPaint : public QObject {
public:
    explicit NextPaint(std::function<void()> onPaint) : onPaint_(std::move(onPaint)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && onPaint_) {
            watched->removeEventFilter(this);
            // After this paint, so the whole frame is drawn first.
            QMetaObject::invokeMethod(this, std::exchange(onPaint_, {}), Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onPaint_;
};

void quitWith(int code)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

// After the first frame: one change notification timed alone, then a real change, whose next
// paint `afterChange` reports against `changeClock`.
void measureChange(app::PalvexPdfApp* root, QWidget* painted, NextPaint* afterChange, QElapsedTimer& changeClock)
{
    app::DocumentRepository& repository = root->repository();
    QElapsedTimer rebuild;
    rebuild.start();
    emit repository.changed();
    std::fprintf(stderr, "rebuild-ms %.3f\n", static_cast<double>(rebuild.nsecsElapsed()) / 1e6);
    const QList<app::LibraryDocument> documents = repository.documents();
    if (documents.isEmpty()) {
        quitWith(0);
        return;
    }
    changeClock.start();
    painted->installEventFilter(afterChange);
    QCoro::Task<> favorite = repository.toggleFavorite(documents.first().id());
    (void)favorite;
}

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("make")) {
        return makeLibrary(arguments[2], arguments[3].toInt());
    }
    if (arguments.size() != 3 || (arguments[1] != QLatin1String("run") && arguments[1] != QLatin1String("change"))) {
        std::fprintf(stderr, "usage: startup_bench run|change <library> | make <library> <count>\n");
        return 2;
    }
    const bool change = arguments[1] == QLatin1String("change");
    const QString library = arguments[2];
    channels::InProcessMessenger messenger;
    QWidget window;
    window.resize(1280, 820);
    auto* host = new QWidget(&window);
    (new QVBoxLayout(&window))->addWidget(host);
    app::StartupEnvironment environment = app::StartupEnvironment::system();
    environment.applicationSupportDirectory = [library] { return library; };
    app::AppStartup startup(host, messenger.application(), std::move(environment));
    app::PalvexPdfApp* root = nullptr;
    QWidget* painted = nullptr;
    QElapsedTimer changeClock;
    NextPaint afterChange([&changeClock] {
        std::fprintf(stderr, "change-frame-ms %.3f\n", static_cast<double>(changeClock.nsecsElapsed()) / 1e6);
        quitWith(0);
    });
    NextPaint firstFrame([&] {
        std::printf("first-frame\n");
        std::fflush(stdout);
        if (!change) {
            quitWith(0);
            return;
        }
        measureChange(root, painted, &afterChange, changeClock);
    });
    QObject::connect(&startup, &app::AppStartup::screenShown, &startup, [&](QWidget* screen) {
        root = qobject_cast<app::PalvexPdfApp*>(screen);
        if (root == nullptr) {
            std::fprintf(stderr, "the library did not open\n");
            QCoreApplication::exit(1);
            return;
        }
        // Where the time went: stderr carries the moment the root was built, after main began.
        std::fprintf(stderr, "root-shown-ms %lld\n", static_cast<long long>(sinceMain.elapsed()));
        auto* page = root->findChild<app::LibraryPage*>();
        painted = page->browser();
        painted->installEventFilter(&firstFrame);
    });
    window.show();
    startup.openLibrary();
    return QApplication::exec();
}
