// The DOCX preview with fake renderers: which renderer is tried when, the exact diagnostic maps of
// its failures, and that neither the staging folder nor the ready file outlives a call.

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
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

using nlohmann::json;
using testing::FakeOfficeApplications;
using Case = OfficeToPdfError::Case;
using Failure = OfficeToPdfConverter::OfficePreviewFailure;

// Each test gets a folder of its own: `bin` holds the fake LibreOffice, `out` receives the
// preview, and the source and a ready-made PDF lie beside them. A test chooses its renderers
// through `office_` and `soffice_`, then calls `render` or `failure`, and finally looks at what is
// left in `out`. Without any setup neither renderer is there.
class DocxPreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QDir().mkpath(path(QStringLiteral("bin")));
        // `out` starts empty and the helper files stay outside it, so anything `outFolder` lists
        // comes from the preview or from a fake renderer.
        QDir().mkpath(path(QStringLiteral("out")));
        testing::writeFile(path(QStringLiteral("fixture.pdf")), testing::minimalPdf());
        testing::writeFile(source_, "docx bytes");
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The body is shell code and may use `$source`, `$outdir` and `$stem`; a successful fake
    // leaves its result at `$outdir/$stem.pdf`. Calling this again points `soffice_` to the new
    // script.
    void useLibreOffice(const QByteArray& body) { soffice_ = testing::writeFakeSoffice(path(QStringLiteral("bin")), body); }
    void useWorkingLibreOffice() { useLibreOffice("cp '" + path(QStringLiteral("fixture.pdf")).toUtf8() + "' \"$outdir/$stem.pdf\""); }
    void installWord() { office_->installed.push_back({OfficeApplications::wordBundleId, QStringLiteral("/opt/word")}); }

    void render(const QString& source)
    {
        // The settings are built anew for each call, so a test may change `soffice_` between two
        // renders. The fake Word is shared, not copied, which lets the test read its `closes` and
        // `probes` afterwards.
        OfficeToPdfConverter::Settings settings;
        settings.officeApplications = office_;
        settings.libreOfficeLocations = {soffice_};
        OfficeToPdfConverter(settings).renderDocxPreview(source, output_);
    }

    // The failure of a preview that must fail: its message and its diagnostic as JSON.
    std::pair<QString, json> failure()
    {
        try {
            // Only the preview's own failure type is caught. A validation error thrown as itself
            // would pass through and fail the test.
            render(source_);
        } catch (const Failure& e) {
            // Asking for the safe diagnostic of a preview failure must give back the one it
            // already carries, whatever the test.
            EXPECT_EQ(OfficeToPdfConverter::safeDiagnostic(e), e.diagnostic());
            return {e.description(), testing::diagnosticJson(e.diagnostic())};
        }
        // Reached when the render succeeded. The empty pair then fails the caller's comparisons
        // too.
        ADD_FAILURE() << "no preview failure";
        return {};
    }

    // Everything in the output folder: only the output itself may be there.
    QStringList outFolder() const
    {
        // Staging folders and ready files have names that start with a dot, so without `Hidden` a
        // leftover would go unnoticed.
        return QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // This has to stay the first member: the initialisers below call `path`, which reads `dir_`,
    // and members are initialised in the order of their declaration.
    QTemporaryDir dir_;
    // The extension is in capitals on purpose of coverage: every successful render also shows that
    // this spelling is accepted.
    QString source_ = path(QStringLiteral("Letter.DOCX"));
    QString output_ = path(QStringLiteral("out/preview.pdf"));
    // No such file is created, so LibreOffice counts as missing until a test installs a fake.
    QString soffice_ = path(QStringLiteral("bin/none"));
    std::shared_ptr<FakeOfficeApplications> office_ = std::make_shared<FakeOfficeApplications>();
};

TEST_F(DocxPreviewTest, WithNeitherRendererAsksForLibreOffice)
{
    const auto [message, diagnostic] = failure();
    EXPECT_EQ(message, QStringLiteral("Para preparar la vista previa, instala LibreOffice."));
    // The attempts stand in the order the renderers are tried, Word first. No rendering stage was
    // reached, so the stage is still that of the copy.
    EXPECT_EQ(diagnostic, json::parse(R"({"renderer": "native", "category": "renderer_missing", "stage": "copy_source",
        "attempts": [{"renderer": "word", "category": "missing"}, {"renderer": "libreoffice", "category": "missing"}]})"));
    EXPECT_EQ(outFolder(), QStringList());
}

TEST_F(DocxPreviewTest, WithoutWordLibreOfficeRendersTheStagedCopy)
{
    const QByteArray rec = path(QStringLiteral("staged")).toUtf8();
    // The script first copies the staged source to `rec`, then appends the mode of the folder two
    // levels above `$outdir`, which is the staging folder. As "docx bytes" has no newline of its
    // own, the two run together as "docx bytes700".
    useLibreOffice("cp \"$source\" '" + rec + "'\nstat -c %a \"$(dirname \"$(dirname \"$outdir\")\")\" >> '" + rec +
                   "'\ncp '" + path(QStringLiteral("fixture.pdf")).toUtf8() + "' \"$outdir/$stem.pdf\"");
    render(source_);
    EXPECT_TRUE(validPdf(output_));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(output_).constData(), &st), 0);
    // The preview holds the document's contents, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The staged copy, and the staging folder's mode, as the renderer saw them.
    EXPECT_EQ(testing::readFile(path(QStringLiteral("staged"))), "docx bytes700\n");
    EXPECT_EQ(outFolder(), QStringList{"preview.pdf"});
    // Word is not installed, so it must not even be asked for permission.
    EXPECT_TRUE(office_->probes.empty());
}

TEST_F(DocxPreviewTest, WordFailuresAndTheirAttempts)
{
    enum class LibreOffice { none, failing, working };
    // The three errors say at which step the fake Word fails: when probed, when converting or when
    // closing. `expected` is the diagnostic, or null where LibreOffice has to save the preview. A
    // refused probe means no document was opened, so there is nothing to close; once converting
    // has begun there is one close, also after a failure. An error domain such as NSURLErrorDomain
    // comes out as "other", with its code kept.
    const struct {
        const char* name;
        std::optional<OfficeToPdfError> probeError;
        std::optional<OfficeToPdfError> convertError;
        std::optional<OfficeToPdfError> closeError;
        LibreOffice libreOffice;
        const char* expected;
        int closes;
    } cases[] = {
        {"probe refused, no LibreOffice", OfficeToPdfError::wordNativeFailure(-1743), std::nullopt, std::nullopt, LibreOffice::none,
         R"({"renderer": "word", "category": "automation_failed", "nativeCode": -1743, "stage": "authorize_word",
             "attempts": [{"renderer": "word", "category": "automation_failed", "nativeCode": -1743}]})",
         0},
        {"open failure of another domain", std::nullopt, OfficeToPdfError::wordOpenFailure(QStringLiteral("NSURLErrorDomain"), -1100),
         std::nullopt, LibreOffice::none,
         R"({"renderer": "word", "category": "open_failed", "nativeDomain": "other", "nativeCode": -1100, "stage": "render_word",
             "attempts": [{"renderer": "word", "category": "open_failed", "nativeDomain": "other", "nativeCode": -1100}]})",
         1},
        {"both fail", std::nullopt, OfficeToPdfError(Case::wordOpenTimeout), OfficeToPdfError::wordNativeFailure(std::nullopt),
         LibreOffice::failing,
         R"({"renderer": "native", "category": "all_renderers_failed", "stage": "render_libreoffice",
             "attempts": [{"renderer": "word", "category": "open_timeout"},
                          {"renderer": "word", "category": "automation_failed", "stage": "close_owned_word_preview"},
                          {"renderer": "libreoffice", "category": "process_exit", "exitCode": 3, "terminationReason": 1}]})",
         1},
        {"Word fails, LibreOffice succeeds", std::nullopt, OfficeToPdfError::wordOpenFailure(QStringLiteral("NSCocoaErrorDomain"), 4),
         std::nullopt, LibreOffice::working, nullptr, 1},
    };
    // Word is installed once, before the loop, because each call adds another entry to the list.
    installWord();
    for (const auto& c : cases) {
        // The fake is shared by all cases, so its errors and its record of closes are set afresh
        // for each one.
        office_->probeError = c.probeError;
        office_->closeError = c.closeError;
        office_->closes.clear();
        office_->onConvert = [error = c.convertError](const QString&, const QString& output) {
            // Word leaves a broken output even when it fails. It must not survive in the output
            // folder, nor be taken for LibreOffice's result: "partial" is not a valid PDF.
            testing::writeFile(output, "partial");
            if (error) {
                throw *error;
            }
        };
        if (c.libreOffice == LibreOffice::working) {
            useWorkingLibreOffice();
        } else if (c.libreOffice == LibreOffice::failing) {
            // This exit status is the `exitCode` of 3 in the expected diagnostic.
            useLibreOffice("exit 3");
        } else {
            soffice_ = path(QStringLiteral("bin/none"));
        }
        if (c.expected == nullptr) {
            render(source_);
            EXPECT_TRUE(validPdf(output_)) << c.name;
            // An existing output is refused, and the check of the folder below expects it empty.
            QFile::remove(output_);
        } else {
            const auto [message, diagnostic] = failure();
            // The message is the same whichever renderer failed; only the diagnostic tells the
            // cases apart.
            EXPECT_EQ(message, QStringLiteral("No se pudo preparar la vista previa del Word.")) << c.name;
            EXPECT_EQ(diagnostic, json::parse(c.expected)) << c.name;
        }
        EXPECT_EQ(office_->closes.size(), std::size_t(c.closes)) << c.name;
        EXPECT_EQ(outFolder(), QStringList()) << c.name;
    }
}

TEST_F(DocxPreviewTest, ValidationFailuresAreThrownThemselves)
{
    // Each case has one fault: a wrong extension, a relative path, a source that is gone, an
    // output that exists and an output folder that does not.
    const struct {
        QString source;
        QString output;
        Case expected;
    } cases[] = {
        {path(QStringLiteral("book.xlsx")), output_, Case::invalidPaths},
        {QStringLiteral("Letter.docx"), output_, Case::invalidPaths},
        {path(QStringLiteral("gone.docx")), output_, Case::sourceMissing},
        {source_, path(QStringLiteral("fixture.pdf")), Case::outputExists},
        {source_, path(QStringLiteral("missing/preview.pdf")), Case::outputDirectoryMissing},
    };
    for (const auto& c : cases) {
        try {
            // Default settings will do, as the paths are refused before any renderer matters. The
            // error must arrive as `OfficeToPdfError` itself, not wrapped in a preview failure
            // with stage and attempts.
            OfficeToPdfConverter().renderDocxPreview(c.source, c.output);
            ADD_FAILURE() << "accepted " << c.source.toStdString();
        } catch (const OfficeToPdfError& e) {
            EXPECT_EQ(e.kind(), c.expected) << c.source.toStdString();
        }
    }
    EXPECT_EQ(testing::diagnosticJson(OfficeToPdfConverter::safeDiagnostic(OfficeToPdfError(Case::invalidPaths))),
              json::parse(R"({"renderer": "native", "category": "invalid_input"})"));
    // For exceptions from elsewhere only a category, a domain and a number are kept. The message
    // and the path stay out, since either could reveal the user's file names. An error with an
    // errno keeps it, here EEXIST as 17; one without becomes "other" and 0.
    EXPECT_EQ(testing::diagnosticJson(OfficeToPdfConverter::safeDiagnostic(
                  app::FileSystemException(QStringLiteral("publish failed"), QStringLiteral("/secret/path"), EEXIST))),
              json::parse(R"({"renderer": "native", "category": "filesystem_or_native_failure",
                              "nativeDomain": "NSPOSIXErrorDomain", "nativeCode": 17})"));
    EXPECT_EQ(testing::diagnosticJson(OfficeToPdfConverter::safeDiagnostic(std::runtime_error("/secret/path"))),
              json::parse(R"({"renderer": "native", "category": "filesystem_or_native_failure",
                              "nativeDomain": "other", "nativeCode": 0})"));
    EXPECT_EQ(outFolder(), QStringList());
}

TEST_F(DocxPreviewTest, AFileThatAppearsAtTheOutputIsKeptAndTheReadyFileGoes)
{
    // The fake creates the output while it renders, after the check that nothing was there.
    // Publishing must therefore refuse to overwrite by itself, which gives EEXIST, 17. LibreOffice
    // did its part, so the attempts list only the missing Word.
    useLibreOffice("echo newcomer > '" + output_.toUtf8() + "'\ncp '" + path(QStringLiteral("fixture.pdf")).toUtf8() +
                   "' \"$outdir/$stem.pdf\"");
    const auto [message, diagnostic] = failure();
    EXPECT_EQ(diagnostic, json::parse(R"({"renderer": "native", "category": "filesystem_or_native_failure",
        "nativeDomain": "NSPOSIXErrorDomain", "nativeCode": 17, "stage": "publish_result",
        "attempts": [{"renderer": "word", "category": "missing"}]})"));
    // `echo` ends its line, hence the newline. The file must still hold the newcomer's text and
    // not the preview.
    EXPECT_EQ(testing::readFile(output_), "newcomer\n");
    EXPECT_EQ(outFolder(), QStringList{"preview.pdf"});
}

// A preview killed midway: its staging folder, which holds the document, and its ready file are
// recorded for the next start's sweep from the start, so a kill at any later step leaves nothing
// the sweep keeps. The kill lands while LibreOffice renders; the ready file is then put where a
// kill after it took the rendered PDF would have left it.
TEST_F(DocxPreviewTest, APreviewKilledMidwayLeavesNothingTheNextSweepKeeps)
{
    // `$PPID` is the process that started the script, here the forked child. Run without the fork,
    // this would kill the test program itself.
    useLibreOffice("kill -KILL $PPID\nexit 0");
    QTemporaryDir cache;
    const pid_t child = app::testing::forkChild([&] {
        // A run of its own, as a separate program would have.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        render(source_);
    });
    // The child must have died from the kill. Had it ended in another way, the folders below would
    // show nothing about an interrupted preview.
    ASSERT_TRUE(app::testing::reapKilled(child));
    EXPECT_FALSE(QFileInfo::exists(output_));

    // From here on this process looks in the cache folder that the child used, so it finds the
    // child's run folder.
    const app::testing::ScopedEnvironment sameCache("XDG_CACHE_HOME", cache.path());
    QStringList recorded;
    for (const QFileInfo& run : QDir(app::privateTempRoot()).entryInfoList({QString::fromUtf16(app::runFolderPrefix) + QLatin1Char('*')}, QDir::Dirs)) {
        // A record is a symbolic link whose target is the path to sweep. `System` is needed
        // because Qt lists a link with a missing target only under that filter, and the ready file
        // does not exist yet.
        for (const QFileInfo& record : QDir(run.filePath()).entryInfoList({QStringLiteral("staging-*")}, QDir::AllEntries | QDir::System)) {
            recorded.append(record.symLinkTarget());
        }
    }
    const QStringList staging = outFolder().filter(QRegularExpression(QStringLiteral("^\\.docx-preview-[0-9A-F-]{36}$")));
    ASSERT_EQ(staging.size(), 1) << outFolder().join(u',').toStdString();
    // The staging folder and the ready file share one identifier. ".docx-preview-" has 14
    // characters, so `mid(14)` leaves just the 36 characters of the identifier.
    const QString ready = path(QStringLiteral("out/.docx-preview-ready-")) + staging[0].mid(14) + QStringLiteral(".pdf");
    EXPECT_TRUE(recorded.contains(path(QStringLiteral("out/")) + staging[0])) << recorded.join(u',').toStdString();
    // The ready file must be on record before it is created here, as it is the record that leads
    // the sweep to it.
    ASSERT_TRUE(recorded.contains(ready)) << recorded.join(u',').toStdString();
    app::writePrivateCopy(ready, testing::minimalPdf());

    // The child is dead, so its run folder counts as abandoned, and the sweep follows its records
    // into the output folder.
    app::sweepAbandonedTempDirs(app::privateTempRoot(), {QString::fromUtf16(app::runFolderPrefix)});
    EXPECT_EQ(outFolder(), QStringList());
    EXPECT_EQ(testing::readFile(source_), "docx bytes");
}

// Makes a file in the staging folder impossible to remove: immutable for root (who may remove
// anything else), a read-only folder for anyone else.
bool pinInside(const QString& folder)
{
    const QString pinned = folder + QStringLiteral("/pinned");
    testing::writeFile(pinned, "x");
    // Removing a file needs write permission on its folder, so taking that away is enough here.
    // Root ignores such permissions and needs the immutable flag instead.
    if (::geteuid() != 0) {
        return QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    }
    const int fd = ::open(QFile::encodeName(pinned).constData(), O_RDONLY);
    int flags = 0;
    // The flags are read first so that the others keep their values when the immutable one is
    // added. A file system without these flags fails one of the two calls, and the result is
    // false.
    const bool pinnedOk = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                          (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) {
        ::close(fd);
    }
    return pinnedOk;
}

void unpin(const QString& folder)
{
    // Both ways of pinning are undone, whichever was used, so this also works after a failed
    // attempt. Permissions and flag have to be reset before the folder is removed, or the removal
    // would fail just as the converter's did.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/pinned")).constData(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    QDir(folder).removeRecursively();
}

TEST_F(DocxPreviewTest, StagingThatWillNotGoIsReportedAsCleanupFailure)
{
    installWord();
    QString staging;
    bool pinned = false;
    // The staging folder exists only during the call and its name is not known beforehand, so the
    // fake takes it from the path of the staged copy and pins it there. The timeout thrown
    // afterwards gives the preview an error of its own besides the failed cleanup.
    office_->onConvert = [&](const QString& source, const QString&) {
        staging = QFileInfo(source).path();
        pinned = pinInside(staging);
        throw OfficeToPdfError(Case::wordOpenTimeout);
    };
    const auto [message, diagnostic] = failure();
    if (!pinned) {
        // Unpinning comes before the skip, because the attempt may have left the folder changed or
        // still in place.
        unpin(staging);
        GTEST_SKIP() << "this file system cannot make a file undeletable";
    }
    EXPECT_EQ(message, QStringLiteral("No se pudo preparar la vista previa del Word."));
    // Linux answers EPERM for removing an immutable file and EACCES when the folder may not be
    // written.
    const int expectedErrno = ::geteuid() == 0 ? EPERM : EACCES;
    // The failed cleanup becomes the category, while the timeout that came before it stays among
    // the attempts. The cleanup's own error is nested with its code, and the path is left out.
    EXPECT_EQ(diagnostic, json::parse(R"({"renderer": "word", "category": "cleanup_failed", "stage": "render_word",
        "attempts": [{"renderer": "word", "category": "open_timeout"}],
        "cleanupFailure": {"renderer": "native", "category": "filesystem_or_native_failure",
                           "nativeDomain": "NSPOSIXErrorDomain", "nativeCode": )" +
                                      std::to_string(expectedErrno) + "}}"));
    EXPECT_TRUE(QFileInfo(staging).fileName().startsWith(QLatin1String(".docx-preview-")));
    // The pinned folder has to go first. If `out` is empty after that, it was the only thing the
    // failed preview left behind.
    unpin(staging);
    EXPECT_EQ(outFolder(), QStringList());
}

} // namespace
} // namespace host
