// The LibreOffice route driven through fake `soffice` scripts: what the program is given, how its
// end is read, the time limit, the log's reason codes, and what is left behind.

#include "conversion/office_to_pdf_converter.h"
#include "conversion/valid_pdf.h"
#include "data/crash_child.h"
#include "support/conversion_fixtures.h"
#include "support/test_support.h"

#include <palvex_pdf/core/errors.h>
#include <palvex_pdf/core/private_temp.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace host {
namespace {

using namespace std::chrono_literals;
using Case = OfficeToPdfError::Case;

// Gives each test a folder of its own: bin holds the fake program, out receives the result, and
// record keeps what the script notes down. The notes must lie outside the converter's work folder,
// which is gone by the time a test reads them.
class LibreOfficeRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        for (const char* folder : {"bin", "out", "record"}) {
            QDir().mkpath(path(QString::fromLatin1(folder)));
        }
        // The fake program copies this small PDF to where LibreOffice would have written its
        // result, so a conversion can succeed without LibreOffice.
        testing::writeFile(path(QStringLiteral("fixture.pdf")), testing::minimalPdf());
        testing::writeFile(source_, "docx bytes");
    }

    QString path(const QString& name) const { return dir_.filePath(name); }
    QString record(const QString& name) const { return path(QStringLiteral("record/") + name); }
    // Hidden entries count because the work folder's name starts with a dot. An empty string means
    // nothing at all was left.
    QString outFolderEntries() const { return QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u','); }

    // Runs one conversion with a fake soffice whose script ends in `body`. The bodies rely on
    // $outdir, $stem and $source being set for them.
    void convertWith(const QByteArray& body)
    {
        OfficeToPdfConverter::Settings settings;
        settings.libreOfficeLocations = {testing::writeFakeSoffice(path(QStringLiteral("bin")), body)};
        settings.libreOfficeLimit = limit_;
        // A short grace, so that a script ignoring the polite request does not hold up the tests.
        settings.terminationGrace = 300ms;
        OfficeToPdfConverter(settings).convert(source_, output_);
    }

    // Returns the error so that a test can compare its details as well as its type. An exception
    // of another type passes through and fails the test.
    OfficeToPdfError failureWith(const QByteArray& body)
    {
        try {
            convertWith(body);
        } catch (const OfficeToPdfError& e) {
            return e;
        }
        // FAIL cannot be used in a function that returns a value, so the failure is recorded and
        // an error that no test here expects is returned.
        ADD_FAILURE() << "no OfficeToPdfError";
        return OfficeToPdfError(Case::cleanupFailed);
    }

    // Copies the PDF to the one name the converter looks for, the source's stem with .pdf in the
    // output folder.
    QByteArray copyFixture() const { return "cp '" + path(QStringLiteral("fixture.pdf")).toUtf8() + "' \"$outdir/$stem.pdf\""; }

    // Must stay the first member: the two paths below are built from it during initialisation.
    QTemporaryDir dir_;
    // The extra dot checks that the stem is taken as "a.b" and not cut at the first dot.
    QString source_ = path(QStringLiteral("a.b.docx"));
    QString output_ = path(QStringLiteral("out/final.pdf"));
    // Generous for a script that ends at once; the time limit test lowers it before converting.
    std::chrono::milliseconds limit_ = 20s;
};

TEST_F(LibreOfficeRoute, RunsWithSevenArgumentsACleanEnvironmentAndPrivateFiles)
{
    const QByteArray rec = path(QStringLiteral("record")).toUtf8();
    // The script records its arguments, environment, file modes, source copy and log while it
    // runs, because the work folder is removed when the conversion ends. The PDF is copied last so
    // that the run succeeds.
    convertWith("work=$(dirname \"$outdir\")\n"
                "for a in \"$@\"; do echo \"$a\"; done > " + rec + "/args\n"
                "env > " + rec + "/env\n"
                "stat -c %a \"$work\" \"$outdir\" \"$work/profile\" \"$source\" \"$work/soffice.log\" > " + rec + "/modes\n"
                "cp \"$source\" " + rec + "/copy\n"
                "echo out; echo err >&2\n"
                "cp \"$work/soffice.log\" " + rec + "/log\n" + copyFixture());

    const QStringList args = QString::fromUtf8(testing::readFile(record(QStringLiteral("args")))).split(u'\n', Qt::SkipEmptyParts);
    // Ends the test on another count, because args[5] is read next.
    ASSERT_EQ(args.size(), 7);
    // The sixth argument is the folder given to --outdir, and its parent is the work folder.
    const QString work = QFileInfo(args[5]).path();
    // The work folder is hidden, stands beside the output and has a UUID in its name, so two
    // conversions into one folder do not meet.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^/.*/out/\\.office-to-pdf-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(work)
                    .hasMatch())
        << work.toStdString();
    // The profile lies inside the work folder, so a run neither shares nor changes the user's own
    // LibreOffice profile. The source argument is the private copy, not the original.
    EXPECT_EQ(args, (QStringList{QStringLiteral("-env:UserInstallation=file://") + work + QStringLiteral("/profile/"),
                                 QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                                 QStringLiteral("--outdir"), work + QStringLiteral("/pdf"),
                                 work + QStringLiteral("/a.b.docx")}));

    QStringList environment = QString::fromUtf8(testing::readFile(record(QStringLiteral("env")))).split(u'\n', Qt::SkipEmptyParts);
    // The shell running the script sets PWD itself, so it says nothing about the environment the
    // converter passed.
    environment.removeIf([](const QString& line) { return line.startsWith(QLatin1String("PWD=")); });
    environment.sort();
    // Nothing of the test's own environment may get through. HOME and TMPDIR point into the work
    // folder, so files the program puts there are removed with it.
    EXPECT_EQ(environment, (QStringList{QStringLiteral("HOME=") + work, QStringLiteral("LANG=C.UTF-8"),
                                        QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"), QStringLiteral("TMPDIR=") + work}));

    // In the order given to stat: the work, output and profile folders are open to the owner
    // alone, and so are the source copy and the log.
    EXPECT_EQ(testing::readFile(record(QStringLiteral("modes"))), "700\n700\n700\n600\n600\n");
    EXPECT_EQ(testing::readFile(record(QStringLiteral("copy"))), "docx bytes");
    // Both output streams share the one log.
    EXPECT_EQ(testing::readFile(record(QStringLiteral("log"))), "out\nerr\n");
    EXPECT_TRUE(validPdf(output_));
    EXPECT_EQ(outFolderEntries(), QStringLiteral("final.pdf"));
}

TEST_F(LibreOfficeRoute, FailuresLeaveNothingBehind)
{
    // The first number of a process exit is the exit status or the signal, and the second tells
    // them apart: 1 for a normal exit, 2 for a signal. The last two scripts exit with 0, so their
    // failure is found by the missing PDF, and the reason comes from the log.
    const struct {
        const char* name;
        QByteArray body;
        OfficeToPdfError expected;
    } cases[] = {
        {"exit status", "exit 3", OfficeToPdfError::libreOfficeProcessExit(3, 1)},
        {"signal", "kill -9 $$", OfficeToPdfError::libreOfficeProcessExit(9, 2)},
        {"not a PDF", "echo NOTPDF > \"$outdir/$stem.pdf\"", OfficeToPdfError(Case::libreOfficeInvalidPdf)},
        {"no pages", "printf '%%PDF-1.4\\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj 2 0 obj << /Type /Pages "
                     "/Kids [] /Count 0 >> endobj trailer << /Root 1 0 R >>' > \"$outdir/$stem.pdf\"",
         OfficeToPdfError(Case::libreOfficeInvalidPdf)},
        {"no PDF", "echo 'Error: Source file could not be loaded' >&2",
         OfficeToPdfError::libreOfficeNoPdf(QStringLiteral("input_load_failed"))},
        {"wrong name", "cp \"$source\" \"$outdir/other.pdf\"", OfficeToPdfError::libreOfficeNoPdf(QStringLiteral("no_pdf"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureWith(c.body), c.expected) << c.name;
        // Checked after each case because the cases share the folder, and a leftover would
        // otherwise be blamed on a later one.
        EXPECT_EQ(outFolderEntries(), QString()) << c.name;
    }
}

TEST_F(LibreOfficeRoute, ProgramThatCannotStartIsARunFailure)
{
    // An interpreter that does not exist makes the start itself fail.
    const QString soffice = testing::writeScript(path(QStringLiteral("bin/soffice")), "");
    // The script's content is replaced after it was created, leaving a first line that names a
    // missing interpreter.
    testing::writeFile(soffice, "#!/nonexistent/shell\n");
    OfficeToPdfConverter::Settings settings;
    settings.libreOfficeLocations = {soffice};
    try {
        OfficeToPdfConverter(settings).convert(source_, output_);
        FAIL() << "started";
    } catch (const OfficeToPdfError& e) {
        // The system reports ENOENT for the missing interpreter although the soffice file itself
        // exists.
        EXPECT_EQ(e, OfficeToPdfError::libreOfficeRunFailed(posixErrorDomain, ENOENT));
    }
    EXPECT_EQ(outFolderEntries(), QString());
}

TEST_F(LibreOfficeRoute, TimeLimitEndsTheWholeProcessGroup)
{
    // soffice starts soffice.bin: both must be gone before the work folder is removed, even when
    // one of them ignores the polite request.
    const auto pgrepTool = testing::tool("pgrep");
    if (!pgrepTool) {
        GTEST_SKIP() << "pgrep (procps) is not installed";
    }
    // Far below the 30 seconds the scripts sleep, so the limit is what ends them.
    limit_ = 1s;
    const QByteArray rec = path(QStringLiteral("record")).toUtf8();
    // The script's process id, $$, also names its process group, which is what pgrep looks up
    // later. In the stubborn case TERM is ignored, and the sleeps inherit that, so the group has
    // to be killed outright.
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"polite", "echo $$ > " + rec + "/group\nsleep 30 &\nsleep 30"},
        {"stubborn", "echo $$ > " + rec + "/group\ntrap '' TERM\n(trap '' TERM; sleep 30) &\nsleep 30"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureWith(c.body), OfficeToPdfError(Case::libreOfficeTimedOut)) << c.name;
        const QString group = QString::fromUtf8(testing::readFile(record(QStringLiteral("group")))).trimmed();
        // Without a recorded group the search below would prove nothing.
        ASSERT_FALSE(group.isEmpty());
        // Zombies waiting for a reaper do nothing any more; live processes would.
        EXPECT_EQ(testing::toolOutput(*pgrepTool, {QStringLiteral("-g"), group, QStringLiteral("-r"), QStringLiteral("D,R,S,T,t")}),
                  QString())
            << c.name;
        EXPECT_EQ(outFolderEntries(), QString()) << c.name;
    }
}

// The script creates the output while the conversion runs, so a check made before the start cannot
// notice it. The final step itself must refuse to overwrite.
TEST_F(LibreOfficeRoute, AFileThatAppearsAtTheOutputMeanwhileIsNotReplaced)
{
    try {
        convertWith("echo newcomer > '" + output_.toUtf8() + "'\n" + copyFixture());
        FAIL() << "replaced the newcomer";
    } catch (const app::FileSystemException& e) {
        // This failure arrives as a file system error and not as an OfficeToPdfError, which is why
        // failureWith is not used here.
        EXPECT_EQ(e.osErrno(), EEXIST);
    }
    EXPECT_EQ(testing::readFile(output_), "newcomer\n");
    // The work folder must go on this path too, leaving the newcomer alone in the folder.
    EXPECT_EQ(outFolderEntries(), QStringLiteral("final.pdf"));
}

// The program killed while LibreOffice converts: nothing under the output's name, and the work
// folder, which holds a copy of the document, goes with the next start's sweep.
TEST_F(LibreOfficeRoute, AConversionKilledMidwayLeavesNoOutputAndItsWorkFolderIsSwept)
{
    // The child keeps its run's files in this cache folder, and the sweep below has to look in the
    // same one.
    QTemporaryDir cache;
    const pid_t child = app::testing::forkChild([&] {
        // A run of its own, as a separate program would have.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        // $PPID is the process running the converter. KILL cannot be caught, so no destructor or
        // handler gets to clean up, and the half-written PDF stays in the work folder.
        convertWith("echo '%PDF-1.4 half' > \"$outdir/$stem.pdf\"\nkill -KILL $PPID\nexit 0");
    });
    ASSERT_TRUE(app::testing::reapKilled(child));
    EXPECT_FALSE(QFileInfo::exists(output_));
    // Shows that there is something to sweep; otherwise the empty folder checked at the end would
    // prove nothing.
    ASSERT_EQ(testing::hiddenEntries(path(QStringLiteral("out")), QStringLiteral(".office-to-pdf-")).size(), 1);

    {
        // The parent has its own environment, so it needs the child's cache folder for the length
        // of the sweep.
        const app::testing::ScopedEnvironment sameCache("XDG_CACHE_HOME", cache.path());
        app::sweepAbandonedTempDirs(app::privateTempRoot(), {QString::fromUtf16(app::runFolderPrefix)});
    }
    EXPECT_EQ(outFolderEntries(), QString());
    EXPECT_EQ(testing::readFile(source_), "docx bytes");
}

// The log is reduced to a few fixed codes. Case is ignored, a load failure wins over a store
// failure, and so does a missing filter, whichever comes first in the log.
TEST(LibreOfficeLog, ReasonCodes)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("soffice.log"));
    // The window is 65536 bytes. With the ten digits added in its case, the filler takes up
    // exactly that much, so the message starts on the first byte that is not read.
    const QByteArray filler(65536 - 10, 'x');
    // In the cut character case 10 bytes of "impl_store" and 65525 spaces make 65535, so the
    // window ends between the two bytes of the last character. That is forgiven, whereas invalid
    // bytes at the start make the whole log unreadable and give "no_pdf".
    const struct {
        const char* name;
        QByteArray text;
        const char* reason;
    } cases[] = {
        {"load, any case", "javaldx warning\nError: SOURCE File Could Not Be Loaded\n", "input_load_failed"},
        {"filter", "Error: no export filter for /x found, aborting.", "export_filter_missing"},
        {"unknown filter", "unknown filter name", "export_filter_missing"},
        {"filter before store", "impl_store failed\nno export filter", "export_filter_missing"},
        {"store", "SfxBaseModel::impl_store <file:///x> failed", "export_failed"},
        {"parameters", "Error: Please verify input parameters...", "export_failed"},
        {"load wins", "impl_store\nsource file could not be loaded", "input_load_failed"},
        {"nothing known", "javaldx: failed to launch", "no_pdf"},
        {"empty", "", "no_pdf"},
        {"past the window", filler + "0123456789source file could not be loaded", "no_pdf"},
        {"invalid UTF-8", "\xff\xfe source file could not be loaded", "no_pdf"},
        // A character cut by the window's end is the cut's doing; the rest is still read.
        {"cut character", "impl_store" + QByteArray(65536 - 11, ' ') + "\xc3\xa9", "export_failed"},
    };
    for (const auto& c : cases) {
        testing::writeFile(log, c.text);
        EXPECT_EQ(OfficeToPdfConverter::safeMissingPdfReason(log), QString::fromLatin1(c.reason)) << c.name;
    }
    // A log that does not exist gives the general code instead of an error of its own.
    EXPECT_EQ(OfficeToPdfConverter::safeMissingPdfReason(dir.filePath(QStringLiteral("missing.log"))), QStringLiteral("no_pdf"));
}

} // namespace
} // namespace host
