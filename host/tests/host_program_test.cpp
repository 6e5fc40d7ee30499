// Guards launching the real program twice: the second launch's files reach the first as absolute PDF paths, once, announced only when there is a PDF, and the second launch ends.
#include "engine_view.h"
#include "host_program.h"
#include "host_test_support.h"

#include <channels/method_channel.h>

#include "support/run_task.h"

#include <palvex_pdf/ui/home/library_page.h>
#include <palvex_pdf/ui/kit/snack_bar_queue.h>
#include <palvex_pdf/ui/reader/reader_page.h>
#include <pdf_document/pdf_blank_document.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace host {
namespace {

using testing::patienceMs;

// A private runtime folder and home for the launches of one test.
class LaunchEnvironment {
public:
    LaunchEnvironment() { EXPECT_TRUE(QDir().mkpath(documents())); }

    [[nodiscard]] QString runtime() const { return runtime_.path(); }
    [[nodiscard]] QString documents() const { return home_.path() + QStringLiteral("/Documentos"); }
    [[nodiscard]] QString instanceFolder() const { return runtime() + QStringLiteral("/palvex_pdf-instance"); }

    // Starts the real program in the documents folder.
    std::unique_ptr<QProcess> launch(const QStringList& arguments) const
    {
        auto program = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home_.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/data"));
        program->setProcessEnvironment(env);
        program->setWorkingDirectory(documents());
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program->start(QStringLiteral(VELMORA_HOST_BINARY), arguments);
        EXPECT_TRUE(program->waitForStarted(patienceMs));
        return program;
    }

    // Runs a launch that is expected to hand its files over and end; events keep flowing so a
    // first instance inside this test can answer it.
    static int finish(QProcess& program)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, patienceMs));
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

private:
    QTemporaryDir runtime_;
    QTemporaryDir home_;
};

// Whether a program listens on the socket (a stale socket file refuses the connection).
bool listening(const QString& path)
{
    QLocalSocket probe;
    probe.connectToServer(path);
    return probe.waitForConnected(1000);
}

using testing::ApplicationSide;

// The first instance runs in this test process, built by the same start-up the program's main
// uses, so its queue can be read over the real document-open channel; every second launch is
// the real program.
TEST(HostProgram, ASecondLaunchHandsItsPdfsToTheFirst)
{
    const LaunchEnvironment env;
    SingleInstance::Claim claim = SingleInstance::claim(env.instanceFolder(), {});
    ASSERT_EQ(claim.outcome, SingleInstance::Outcome::primary);
    HostProgram first(std::move(claim.listener), {});
    ApplicationSide application(first.window());
    QTest::qWait(0); // "did finish launching"
    const QString informe = env.documents() + QStringLiteral("/Informe.PDF");

    // A relative path through a folder and a dot-dot, a text file and the same PDF twice.
    auto second = env.launch({QStringLiteral("sub/../Informe.PDF"), QStringLiteral("notas.txt"), informe});
    EXPECT_EQ(LaunchEnvironment::finish(*second), 0);
    EXPECT_EQ(application.take(), QStringList{informe});
    EXPECT_EQ(application.announcements, 1);

    auto withoutPdf = env.launch({QStringLiteral("notas.txt")});
    EXPECT_EQ(LaunchEnvironment::finish(*withoutPdf), 0);
    auto noArguments = env.launch({});
    EXPECT_EQ(LaunchEnvironment::finish(*noArguments), 0);
    QTest::qWait(0);
    EXPECT_EQ(application.announcements, 1);
    EXPECT_EQ(application.take(), QStringList{});
}

// The running program's own home opens what a later launch hands over: the PDFs as view-only tabs
// of one reader window in the order given, the last one selected, and one message for the file
// that only looks like a PDF; the library is not touched.
TEST(HostProgram, ASecondLaunchOpensItsPdfsInTheRunningHome)
{
    const LaunchEnvironment env;
    SingleInstance::Claim claim = SingleInstance::claim(env.instanceFolder(), {});
    ASSERT_EQ(claim.outcome, SingleInstance::Outcome::primary);
    HostProgram first(std::move(claim.listener), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.window().findChild<app::LibraryPage*>() != nullptr; }, patienceMs));
    auto* home = first.window().findChild<app::LibraryPage*>();
    const int documentsBefore = static_cast<int>(home->browser()->view().documents.size());
    const pdf::Bytes blank = pdf::PdfBlankDocument::create(pdf::PdfPageSize::a4, 1);
    for (const char* name : {"/Uno.pdf", "/Dos.pdf"}) {
        QFile file(env.documents() + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(blank.data()), static_cast<qint64>(blank.size()));
    }
    {
        QFile notes(env.documents() + QStringLiteral("/notas.pdf"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("solo unas notas de texto\n");
    }

    // Messages are counted as they appear: a bar's time runs out while a loaded machine is still
    // opening the tabs.
    QStringList shown;
    QObject::connect(&app::SnackBarQueue::of(home), &app::SnackBarQueue::barShown, home,
                     [&shown](const QString& text) { shown.append(text); });

    auto second = env.launch({QStringLiteral("Uno.pdf"), QStringLiteral("notas.pdf"), QStringLiteral("Dos.pdf")});
    EXPECT_EQ(LaunchEnvironment::finish(*second), 0);
    app::ReaderPage* reader = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            reader = first.window().findChild<app::ReaderPage*>();
            return reader != nullptr && !home->isBusy();
        },
        patienceMs));
    ASSERT_EQ(reader->tabs().size(), 2U);
    EXPECT_EQ(reader->tabs()[0].document.name(), QStringLiteral("Uno.pdf"));
    EXPECT_EQ(reader->tabs()[1].document.name(), QStringLiteral("Dos.pdf"));
    EXPECT_TRUE(reader->tabs()[0].preview && reader->tabs()[1].preview) << "view-only";
    EXPECT_EQ(reader->selectedId(), reader->tabs()[1].document.id());
    app::SnackBarQueue& messages = app::SnackBarQueue::of(home);
    EXPECT_EQ(shown.size() + messages.waitingCount(), 1) << "one message only: " << shown.join(u'|').toStdString();
    EXPECT_FALSE(shown.value(0).isEmpty()) << "the text file is told apart";
    EXPECT_EQ(static_cast<int>(home->browser()->view().documents.size()), documentsBefore);
}

TEST(HostProgram, ASecondLaunchWithoutFilesBringsTheRunningWindowToTheFront)
{
    const LaunchEnvironment env;
    SingleInstance::Claim claim = SingleInstance::claim(env.instanceFolder(), {});
    ASSERT_EQ(claim.outcome, SingleInstance::Outcome::primary);
    HostProgram first(std::move(claim.listener), {});
    QTest::qWait(0);
    first.window().showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.window().isMinimized(); }, patienceMs));

    auto second = env.launch({});
    EXPECT_EQ(LaunchEnvironment::finish(*second), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first.window().isMinimized() && first.window().isVisible(); }, patienceMs));
}

// Both instances are the real program: the first keeps running and the second ends at once; a
// first instance that was killed leaves nothing that stops the next launch from starting.
TEST(HostProgram, TheRealProgramRunsOncePerUser)
{
    const LaunchEnvironment env;
    auto first = env.launch({});
    const QString socket = env.instanceFolder() + QStringLiteral("/socket");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, patienceMs));

    auto second = env.launch({QStringLiteral("a.pdf")});
    EXPECT_EQ(LaunchEnvironment::finish(*second), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    first->kill();
    ASSERT_TRUE(first->waitForFinished(patienceMs));
    ASSERT_FALSE(listening(socket));
    auto third = env.launch({QStringLiteral("b.pdf")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return listening(socket); }, patienceMs));
    // The third became the running program: a fourth launch hands off to it.
    auto fourth = env.launch({QStringLiteral("c.pdf")});
    EXPECT_EQ(LaunchEnvironment::finish(*fourth), 0);
    EXPECT_EQ(third->state(), QProcess::Running);
    third->kill();
    third->waitForFinished(patienceMs);
}

// The road a file manager takes: the desktop entry ./run installs names the built program, gio
// opens a PDF through it, and the launch it starts hands the file to the instance already running.
TEST(HostProgram, OpeningAPdfFromTheDesktopReachesTheRunningInstance)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) {
        GTEST_SKIP() << "gio is missing";
    }
    const LaunchEnvironment env;
    SingleInstance::Claim claim = SingleInstance::claim(env.instanceFolder(), {});
    ASSERT_EQ(claim.outcome, SingleInstance::Outcome::primary);
    HostProgram first(std::move(claim.listener), {});
    ApplicationSide application(first.window());
    QTest::qWait(0);

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment desktop;
    desktop.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    desktop.insert(QStringLiteral("HOME"), home.path());
    desktop.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
    desktop.insert(QStringLiteral("XDG_RUNTIME_DIR"), env.runtime());
    desktop.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const auto run = [&](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(desktop);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(patienceMs));
        EXPECT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
    };
    run(QStringLiteral(VELMORA_SOURCE_DIR "/scripts/install-desktop-entry"), {QStringLiteral(VELMORA_HOST_BINARY)});
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".config"))));
    {
        QFile choices(home.filePath(QStringLiteral(".config/mimeapps.list")));
        ASSERT_TRUE(choices.open(QIODevice::WriteOnly));
        choices.write("[Default Applications]\napplication/pdf=palvex_pdf.desktop\n");
    }
    const QString pdf = env.documents() + QStringLiteral("/Factura de marzo.pdf");
    {
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n%%EOF\n");
    }

    run(gio, {QStringLiteral("open"), pdf});
    QStringList received;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            received += application.take();
            return !received.isEmpty();
        },
        patienceMs));
    EXPECT_EQ(received, QStringList{pdf});
    EXPECT_EQ(application.announcements, 1);
}

} // namespace
} // namespace host
