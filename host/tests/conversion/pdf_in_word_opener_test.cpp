// Handing a file to the desktop's program for its type: the checks, the real xdg-open with a
// recording desktop entry, and fake xdg-open programs for the timing rule.

#include "child_process.h"
#include "conversion/pdf_in_word_opener.h"
#include "support/conversion_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace host {
namespace {

using namespace std::chrono_literals;
using OpenError = PdfInWordOpener::OpenError;

// What one launch answered; an empty description is success.
struct Answers {
    std::vector<QString> received;
    // A null pointer means success and is stored as an empty string. An error is stored as its
    // message, which can only be reached by throwing it again. Every call adds an entry, so a
    // second answer to the same launch shows up as a longer list.
    void add(const std::exception_ptr& error)
    {
        if (!error) {
            received.emplace_back();
            return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            received.push_back(QString::fromUtf8(e.what()));
        }
    }
};

// Tests compare this text with the message in the answer, so what() must carry the same
// description in UTF-8.
QString description(OpenError::Case kind) { return OpenError(kind).description(); }

class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        for (const char* folder : {"bin", "data/applications", "config", "sysdata", "sysconfig"}) {
            QDir().mkpath(path(QString::fromLatin1(folder)));
        }
        testing::writeFile(pdf_, testing::minimalPdf());
        // The XDG folders all lie inside the temporary folder, so the programs and defaults of the
        // machine's real user cannot change the result. PATH still reaches the installed xdg-utils
        // for the tests that use them.
        settings_.environment = QStringList{
            QStringLiteral("PATH=/usr/bin:/bin"),
            QStringLiteral("HOME=") + dir_.path(),
            QStringLiteral("DISPLAY=:99"),
            QStringLiteral("XDG_DATA_HOME=") + path(QStringLiteral("data")),
            QStringLiteral("XDG_CONFIG_HOME=") + path(QStringLiteral("config")),
            QStringLiteral("XDG_DATA_DIRS=") + path(QStringLiteral("sysdata")),
            QStringLiteral("XDG_CONFIG_DIRS=") + path(QStringLiteral("sysconfig")),
        };
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // A fake xdg-mime that names a handler, and a fake xdg-open with the given body.
    void useFakes(const QByteArray& openBody)
    {
        // The script names a handler whatever it is asked, so the check for an installed program
        // passes for both PDF and DOCX.
        settings_.xdgMime = testing::writeScript(path(QStringLiteral("bin/xdg-mime")), "echo recorder.desktop");
        settings_.xdgOpen = testing::writeScript(path(QStringLiteral("bin/xdg-open")), openBody);
    }

    // Launches and waits for the first answer.
    Answers launch(const QString& file, const QString& extension)
    {
        Answers answers;
        // The opener is a temporary and is gone when this statement ends, so the pending launch
        // must not depend on it.
        PdfInWordOpener(settings_).launch(file, extension, [&answers](const std::exception_ptr& e) { answers.add(e); });
        // Waiting runs the event loop, through which the answer arrives. After 20 seconds without
        // one the test is marked as failed and the empty list is returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.received.empty(); }, 20000));
        return answers;
    }

    QTemporaryDir dir_;
    // The initialiser calls path(), which reads dir_, so dir_ must stay declared above this
    // member. The capital ending also makes each launch of this file check that the extension is
    // compared without regard to case.
    QString pdf_ = path(QStringLiteral("Handout.PDF"));
    PdfInWordOpener::Settings settings_;
};

TEST_F(OpenerTest, ChecksAnswerAtOnceWithoutStartingAnything)
{
    // The fake opener leaves a file behind if it is ever run, which the end of the test looks for.
    useFakes("touch '" + path(QStringLiteral("started")).toUtf8() + "'");
    QDir().mkpath(path(QStringLiteral("folder.pdf")));
    testing::writeFile(path(QStringLiteral("a.docx")), "docx");
    const struct {
        QString file;
        const char* extension;
        OpenError::Case expected;
    } cases[] = {
        {path(QStringLiteral("a.docx")), "pdf", OpenError::Case::invalidPdf},
        {QStringLiteral("a.docx"), "docx", OpenError::Case::invalidDocx},
        {pdf_, "docx", OpenError::Case::invalidDocx},
        {path(QStringLiteral("folder.pdf")), "pdf", OpenError::Case::sourceMissing},
        {path(QStringLiteral("gone.docx")), "docx", OpenError::Case::sourceMissing},
    };
    for (const auto& c : cases) {
        Answers answers;
        PdfInWordOpener(settings_).launch(c.file, QString::fromLatin1(c.extension),
                                          [&answers](const std::exception_ptr& e) { answers.add(e); });
        // No event loop runs between the launch and this line, so the callback must have been
        // called before launch() returned.
        EXPECT_EQ(answers.received, std::vector<QString>{description(c.expected)}) << c.file.toStdString();
    }
    // The wording speaks of a PDF even when the missing file is a .docx, as in the last row above.
    EXPECT_EQ(description(OpenError::Case::sourceMissing), QStringLiteral("No se encuentra el PDF de origen."));
    // A program started by mistake gets 100 ms to leave its mark before the check.
    QTest::qWait(100);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("started"))));
}

TEST_F(OpenerTest, TheDesktopsDefaultProgramReceivesTheFile)
{
    const auto xdgOpen = testing::tool("xdg-open");
    // xdg-utils may rely on the `file` program to find a document's type, so both are required.
    if (!xdgOpen || !testing::tool("file")) {
        GTEST_SKIP() << "xdg-utils and file are not installed (scripts/install-deps installs them)";
    }
    // The recorder stores its first argument without a line break, so the file can be compared
    // with the path as it is.
    const QString recorder = testing::writeScript(path(QStringLiteral("bin/record")),
                                                  "printf '%s' \"$1\" > '" + path(QStringLiteral("received")).toUtf8() + "'");
    testing::writeFile(path(QStringLiteral("data/applications/recorder.desktop")),
                       "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.toUtf8() +
                           " %f\nMimeType=application/pdf;\n");
    testing::writeFile(path(QStringLiteral("config/mimeapps.list")),
                       "[Default Applications]\napplication/pdf=recorder.desktop\n");

    EXPECT_EQ(launch(path(QStringLiteral("sub/../Handout.PDF")), QStringLiteral("pdf")).received, std::vector<QString>{QString()});
    // Success is answered for the launch, not for the work of the program behind it, so the
    // recorder's file needs a wait of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path(QStringLiteral("received"))); }, 60'000));
    EXPECT_EQ(QString::fromUtf8(testing::readFile(path(QStringLiteral("received")))), pdf_);
}

TEST_F(OpenerTest, NoProgramForTheTypeIsReportedAsMissing)
{
    if (!testing::tool("xdg-mime")) {
        GTEST_SKIP() << "xdg-utils is not installed";
    }
    // This opener would succeed if it were run, so the error has to come from asking xdg-mime,
    // which finds no handler in the empty XDG folders.
    settings_.xdgOpen = testing::writeScript(path(QStringLiteral("bin/xdg-open")), "exit 0");
    const auto answers = launch(pdf_, QStringLiteral("pdf"));
    EXPECT_EQ(answers.received, std::vector<QString>{description(OpenError::Case::wordMissing)});
    EXPECT_TRUE(answers.received[0].contains(QStringLiteral("no está instalado")));
}

TEST_F(OpenerTest, TheFirstOfExitAndSuccessMarkAnswers)
{
    const struct {
        const char* name;
        QByteArray body;
        std::chrono::milliseconds mark;
        QString expected;
    } cases[] = {
        {"fails before the mark", "sleep 0.3; exit 1", 5s, description(OpenError::Case::wordLaunchFailed)},
        {"ends well before the mark", "exit 0", 5s, QString()},
        {"still running at the mark", "sleep 1.5; exit 1", 200ms, QString()},
    };
    // With a mark of 5 s, an exit with status 1 after 0.3 s is a failure and an exit with status 0
    // is a success at once. With a mark of 200 ms, a script that sleeps 1.5 s is already a success
    // at 0.2 s, and its later status 1 must change nothing.
    for (const auto& c : cases) {
        useFakes(c.body);
        settings_.successMark = c.mark;
        QElapsedTimer clock;
        clock.start();
        Answers answers = launch(pdf_, QStringLiteral("pdf"));
        // The limit of 4 s lies below the 5 s mark, so the first two rows can only pass if the
        // exit itself brings the answer.
        EXPECT_LT(clock.elapsed(), 4000) << c.name;
        // Whatever happens later is not answered again.
        QTest::qWait(1800);
        // The wait of 1.8 s outlasts the script's sleep of 1.5 s, so the late failure has happened
        // by now and would appear as a second entry.
        EXPECT_EQ(answers.received, std::vector<QString>{c.expected}) << c.name;
    }
}

TEST_F(OpenerTest, EachLaunchIsAnsweredOnce)
{
    // The short sleep keeps the first launch running while the second one starts, so a mix-up of
    // their answers could show.
    useFakes("sleep 0.2");
    const QString docx = path(QStringLiteral("b.docx"));
    testing::writeFile(docx, "docx");
    Answers first;
    Answers second;
    PdfInWordOpener(settings_).launch(pdf_, QStringLiteral("pdf"), [&first](const std::exception_ptr& e) { first.add(e); });
    PdfInWordOpener(settings_).launch(docx, QStringLiteral("docx"), [&second](const std::exception_ptr& e) { second.add(e); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first.received.empty() && !second.received.empty(); }, 60'000));
    // Both answers are in; this extra time would let a repeated one arrive.
    QTest::qWait(500);
    EXPECT_EQ(first.received, std::vector<QString>{QString()});
    EXPECT_EQ(second.received, std::vector<QString>{QString()});
}

TEST_F(OpenerTest, AnOpenerThatCannotStartPassesTheStartError)
{
    useFakes("exit 0");
    // The fake xdg-mime still names a handler, so the launch gets as far as starting a program
    // that does not exist.
    settings_.xdgOpen = path(QStringLiteral("bin/no-such-program"));
    const auto answers = launch(pdf_, QStringLiteral("pdf"));
    ASSERT_EQ(answers.received.size(), 1u);
    // The caller receives the start error with its own text, including the program and ENOENT, and
    // not the general wordLaunchFailed description.
    EXPECT_EQ(answers.received[0], QString::fromUtf8(ProcessStartError(settings_.xdgOpen, ENOENT).what()));
}

} // namespace
} // namespace host
