// One cold start of the application library: `startup_bench run <library folder>` builds the
// window, runs the start-up sequence and prints "first-frame" once the library list has been
// painted, then ends. `startup_bench make <library folder> <count>` writes a library of `count`
// documents (index and store files) for the runs.
#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/data/library_index.h"
#include "palvex_pdf/main/app_startup.h"
#include "palvex_pdf/ui/library_page.h"
#include "palvex_pdf/ui/palvex_pdf_app.h"

#include <channels/binary_messenger.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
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

// Reports the first paint of the library list and ends the process.
class FirstFrame : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            std::printf("first-frame\n");
            std::fflush(stdout);
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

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
    if (arguments.size() != 3 || arguments[1] != QLatin1String("run")) {
        std::fprintf(stderr, "usage: startup_bench run <library> | make <library> <count>\n");
        return 2;
    }
    const QString library = arguments[2];
    channels::InProcessMessenger messenger;
    QWidget window;
    window.resize(1280, 820);
    auto* host = new QWidget(&window);
    (new QVBoxLayout(&window))->addWidget(host);
    app::StartupEnvironment environment = app::StartupEnvironment::system();
    environment.applicationSupportDirectory = [library] { return library; };
    app::AppStartup startup(host, messenger.application(), std::move(environment));
    FirstFrame firstFrame;
    QObject::connect(&startup, &app::AppStartup::screenShown, &startup, [&](QWidget* screen) {
        auto* root = qobject_cast<app::PalvexPdfApp*>(screen);
        if (root == nullptr) {
            std::fprintf(stderr, "the library did not open\n");
            QCoreApplication::exit(1);
            return;
        }
        // Where the time went: stderr carries the moment the root was built, after main began.
        std::fprintf(stderr, "root-shown-ms %lld\n", static_cast<long long>(sinceMain.elapsed()));
        auto* page = qobject_cast<app::LibraryPage*>(root->findChild<app::LibraryPage*>());
        QWidget* painted = page->documentList()->isVisible() ? page->documentList()->viewport() : static_cast<QWidget*>(page);
        painted->installEventFilter(&firstFrame);
    });
    window.show();
    startup.openLibrary();
    return QApplication::exec();
}
