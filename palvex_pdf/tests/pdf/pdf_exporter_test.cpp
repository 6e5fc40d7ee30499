// Guards the ways a PDF leaves the application: save-as never destroys the file it replaces and
// never targets its own source, a new copy never overwrites anything and leaves nothing half
// written, and share and e-mail send the right bytes and name and read a false or empty answer as
// a cancel.
#include "support/file_size_limit.h"
#include "support/scripted_file_panels.h"
#include "support/test_support.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_export_target_refused_exception.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_exporter.h"
#include "palvex_pdf/pdf/pdf_whatsapp_guide.h"
#include "palvex_pdf/platform/temporary_output_path.h"

#include <channels/method_channel.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace app {
namespace {

using testing::FileSizeLimit;
using testing::readFile;
using testing::run;
using testing::TempFolder;
using testing::writeFile;

// Stands in for a dialog's answer; an empty optional is a cancelled dialog. The path is taken by
// value so that it lives in the coroutine's own frame.
QCoro::Task<std::optional<QString>> answerWith(std::optional<QString> path) { co_return path; }

// Gives each test a fresh folder with a source PDF already written, and exporters whose save
// dialog is scripted. The scripted step keeps a pointer to the fixture, so an exporter must not
// outlive its test.
class ExporterTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(source_, content_); }

    // An exporter whose save dialog answers `chosen` and records the suggested name.
    PdfExporter exporterChoosing(std::optional<QString> chosen)
    {
        PdfExporter::Steps steps;
        steps.pickSaveLocation = [this, chosen](QString suggested) {
            suggested_ = suggested;
            return answerWith(chosen);
        };
        return PdfExporter(std::move(steps));
    }

    // Declared before source_, whose initialiser asks it for a path; members are initialised in
    // this order.
    TempFolder dir_;
    const QString source_ = dir_.file(QStringLiteral("source.pdf"));
    // Nine bytes of header and three mebibytes of filling: well past the 256 KiB and 1 MiB limits
    // set below, so that a copy under either limit stops midway.
    const QByteArray content_ = QByteArray("%PDF-1.7\n") + QByteArray(3 * 1024 * 1024, 'x');
    // Written by the scripted dialog each time it is asked, so it holds the latest suggestion.
    QString suggested_;
};

TEST_F(ExporterTest, SaveAsReplacesAnotherFileButNeverItsOwnSource)
{
    const QString target = dir_.file(QStringLiteral("elsewhere.pdf"));
    writeFile(target, "older");
    // The title has two characters that many file systems refuse: the colon and the question mark
    // each become an underscore, and .pdf is added for the suggestion.
    const PdfExportResult result = run(exporterChoosing(target).exportPdf(std::nullopt, source_, QStringLiteral("Informe: final?")));
    EXPECT_EQ(result, PdfExportResult::saved(target));
    EXPECT_EQ(suggested_, QStringLiteral("Informe_ final_.pdf"));
    EXPECT_EQ(readFile(target), content_);

    // The same file reached through a link and through another spelling of its path.
    const QString link = dir_.file(QStringLiteral("link.pdf"));
    ASSERT_TRUE(QFile::link(source_, link));
    // Neither path equals source_ as text, so comparing the strings would let both through; the
    // file behind the path has to be compared.
    for (const QString& chosen : {link, dir_.path() + QStringLiteral("/./source.pdf")}) {
        try {
            run(exporterChoosing(chosen).exportPdf(std::nullopt, source_, QStringLiteral("x")));
            ADD_FAILURE() << "saved over its own source";
        } catch (const FileSystemException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Selecciona una ubicación diferente al PDF original"));
            // The error carries the path as it was chosen, not the source it resolves to.
            EXPECT_EQ(e.path(), chosen);
        }
    }
    EXPECT_EQ(readFile(source_), content_);
}

TEST_F(ExporterTest, NoCopyLandsInAProtectedFolderWhateverTheWayThere)
{
    const QString store = dir_.file(QStringLiteral("store"));
    ASSERT_TRUE(QDir().mkpath(store));
    const QString stored = store + QStringLiteral("/abc.pdf");
    writeFile(stored, "stored");
    const QString link = dir_.file(QStringLiteral("way-in"));
    ASSERT_TRUE(QFile::link(store, link));
    // Four ways in: directly, through a link to an existing file, through the link to a file that
    // does not exist yet, and through a detour with "..". For the third there is no file to
    // resolve, so its folder must give it away.
    for (const QString& chosen : {stored, link + QStringLiteral("/abc.pdf"), link + QStringLiteral("/nuevo.pdf"),
                                  store + QStringLiteral("/../store/otro.pdf")}) {
        SCOPED_TRACE(chosen.toStdString());
        // Both export methods have to refuse; a new exporter is made for each, since the
        // protection is set per object.
        for (const bool newCopy : {false, true}) {
            PdfExporter exporter = exporterChoosing(chosen);
            exporter.protectFolder(store);
            EXPECT_THROW(run(newCopy ? exporter.exportNewCopyPdf(source_, QStringLiteral("x"))
                                     : exporter.exportPdf(std::nullopt, source_, QStringLiteral("x"))),
                         PdfExportTargetRefusedException);
        }
    }
    EXPECT_EQ(readFile(stored), "stored");
    // Still one file: neither nuevo.pdf nor otro.pdf was created before the refusal.
    EXPECT_EQ(QDir(store).entryList(QDir::Files).size(), 1);
    // A folder merely named like it is not inside it.
    const QString beside = dir_.file(QStringLiteral("store-copia.pdf"));
    // This path begins with the same characters as the protected folder's, so a plain prefix test
    // without the separator would wrongly refuse it.
    PdfExporter exporter = exporterChoosing(beside);
    exporter.protectFolder(store);
    EXPECT_EQ(run(exporter.exportPdf(std::nullopt, source_, QStringLiteral("x"))), PdfExportResult::saved(beside));
}

TEST_F(ExporterTest, AFailureMidCopyLeavesTheReplacedFileWhole)
{
    const QString target = dir_.file(QStringLiteral("keep.pdf"));
    writeFile(target, "the user's old file");
    {
        // The source is twelve times this limit, so the write fails after the copy has begun. The
        // block ends the guard's life before the files are examined.
        const FileSizeLimit limit(256 * 1024);
        EXPECT_THROW(run(exporterChoosing(target).exportPdf(std::nullopt, source_, QStringLiteral("x"))), FileSystemException);
    }
    EXPECT_EQ(readFile(target), "the user's old file");
    // The failed copy must also clear away its own partial file from beside the target.
    EXPECT_EQ(QDir(dir_.path()).entryList({QStringLiteral("*.partial-*")}, QDir::Files).size(), 0);
}

TEST_F(ExporterTest, NewCopyNeverOverwritesAndLeavesNothingHalfWritten)
{
    // The upper-case extension counts as .pdf, and the file keeps the name exactly as chosen.
    const QString fresh = dir_.file(QStringLiteral("nuevo.PDF"));
    EXPECT_EQ(run(exporterChoosing(fresh).exportNewCopyPdf(source_, QStringLiteral("nuevo"))), PdfExportResult::saved(fresh));
    EXPECT_EQ(readFile(fresh), content_);

    // The same name again, now taken: exportPdf would replace the file, this method throws its own
    // exception type.
    EXPECT_THROW(run(exporterChoosing(fresh).exportNewCopyPdf(source_, QStringLiteral("nuevo"))), PdfCopyAlreadyExistsException);
    EXPECT_EQ(readFile(fresh), content_);

    try {
        // The extension is not added silently to a name picked in the dialog; the choice is
        // refused.
        run(exporterChoosing(dir_.file(QStringLiteral("nuevo.txt"))).exportNewCopyPdf(source_, QStringLiteral("n")));
        ADD_FAILURE() << "accepted a name without .pdf";
    } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Elegí un nombre terminado en .pdf."));
    }

    const QString broken = dir_.file(QStringLiteral("roto.pdf"));
    {
        const FileSizeLimit limit(256 * 1024);
        EXPECT_THROW(run(exporterChoosing(broken).exportNewCopyPdf(source_, QStringLiteral("roto"))), FileSystemException);
    }
    // Unlike a replaced file, a new copy has no older content to fall back on, so after a failure
    // the name itself must be absent.
    EXPECT_FALSE(QFileInfo::exists(broken));
}

// A program killed one mebibyte into a new copy of three: nothing under the chosen name, and
// the partial file it left goes with the next start's sweep.
TEST_F(ExporterTest, ANewCopyKilledMidwayLeavesNoTornFileAndItsPartialIsSwept)
{
    // Belongs to the child first and to the sweep afterwards, so it has to outlive both blocks.
    const TempFolder cache;
    const QString target = dir_.file(QStringLiteral("copia.pdf"));
    // A real process is needed, because a killed one runs no cleanup code. The child gets copies
    // of source_ and target, and must leave by a signal or _exit: returning would run the parent's
    // remaining tests and destructors a second time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(30);
        // A run of its own, as a separate program would have.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        // The kernel ends the process at the first byte past the limit: SIGXFSZ mid-copy.
        const rlimit limit{1024 * 1024, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Called directly, without a dialog or an exporter object. The limit lets through the
        // first of the three mebibytes, so the call should not return.
        PdfExporter::copyToNewFile(source_, target);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Reaching _exit(0) would be a normal exit, meaning that nothing was interrupted and the
    // checks below would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the copy finished within the limit";
    EXPECT_FALSE(QFileInfo::exists(target));
    // The partial file lies in the target's folder and must exist here, or the sweep would have
    // nothing to remove.
    ASSERT_EQ(testing::partialFilesIn(dir_.path()).size(), 1);

    {
        // The sweep runs in the parent but with the child's cache folder, as the next start of the
        // same program would.
        const testing::ScopedEnvironment sameCache("XDG_CACHE_HOME", cache.path());
        run(sweepAbandonedTemporaryOutputs());
    }
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
    EXPECT_EQ(readFile(source_), content_);
}

TEST_F(ExporterTest, MissingSourcesAndCancelledDialogs)
{
    const QString gone = dir_.file(QStringLiteral("gone.pdf"));
    // Its dialog cancels, so the messages below also show that a missing source is reported and
    // not hidden behind a cancelled result.
    PdfExporter exporter = exporterChoosing(std::nullopt);
    // The calls are kept as functions so that each one starts inside the try block, when its row
    // is reached.
    const struct {
        std::function<QCoro::Task<PdfExportResult>()> call;
        QString message;
    } missing[] = {
        {[&] { return exporter.exportPdf(std::nullopt, gone, QStringLiteral("x")); }, QStringLiteral("No se encuentra el PDF para exportar")},
        {[&] { return exporter.exportNewCopyPdf(gone, QStringLiteral("x")); }, QStringLiteral("No se encuentra el PDF original")},
        {[&] { return exporter.sharePdf(std::nullopt, gone, QStringLiteral("x")); }, QStringLiteral("No se encuentra el PDF para enviar")},
        {[&] { return exporter.emailPdf(gone, QStringLiteral("x")); }, QStringLiteral("No se encuentra el PDF para enviar")},
    };
    for (const auto& c : missing) {
        try {
            run(c.call());
            ADD_FAILURE() << "no failure for " << c.message.toStdString();
        } catch (const FileSystemException& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.path(), gone);
        }
    }
    // The same exporter with a source that exists: now the dialog's empty answer decides the
    // result.
    EXPECT_EQ(run(exporter.exportPdf(std::nullopt, source_, QStringLiteral("x"))), PdfExportResult::cancelled());
    EXPECT_EQ(run(exporter.exportNewCopyPdf(source_, QStringLiteral("x"))), PdfExportResult::cancelled());
}

// The host's end of the share and WhatsApp channels, recording what arrives.
class FakeHost {
public:
    // Both channels log to the same list and share one scripted answer. The handlers hold a
    // pointer to this object, so it must stay where it was built.
    FakeHost()
    {
        share_.setMethodCallHandler([this](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
            calls.push_back(call);
            answer(result);
        });
        whatsapp_.setMethodCallHandler([this](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
            calls.push_back(call);
            answer(result);
        });
    }
    channels::BinaryMessenger& application() { return messenger_.application(); }

    // Calls of both channels in order of arrival; they are recorded before the answer, so a
    // refused call is listed too.
    std::vector<channels::MethodCall> calls;
    // Stays in force until a test changes it; a default value is the empty answer.
    channels::EncodableValue next;
    // While set, it takes precedence over next and every call fails with this code.
    std::optional<QString> errorCode;

private:
    void answer(const channels::MethodResultPtr& result)
    {
        if (errorCode) {
            result->error(*errorCode, QStringLiteral("host says no"));
        } else {
            result->success(next);
        }
    }

    // Must come before the two channels, whose initialisers call host() on it.
    channels::InProcessMessenger messenger_;
    channels::MethodChannel share_{messenger_.host(), QString::fromUtf16(PdfExporter::shareChannelName)};
    channels::MethodChannel whatsapp_{messenger_.host(), QString::fromUtf16(PdfWhatsAppGuide::channelName)};
};

TEST_F(ExporterTest, ShareAndEmailSendTheBytesUnderTheSafeName)
{
    FakeHost host;
    testing::ScriptedFilePanels panels;
    const PdfExporter exporter(host.application(), panels, nullptr);
    const channels::Uint8List bytes(content_.begin(), content_.end());

    host.next = true;
    // The title looks like a Windows path: its folders are dropped and the extension added, giving
    // acta.pdf. Without an anchor rectangle the host is sent a 1 by 1 one at the origin.
    EXPECT_EQ(run(exporter.sharePdf(std::nullopt, source_, QStringLiteral("C:\\Docs\\acta"))), PdfExportResult::shared());
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].method, QStringLiteral("sharePdf"));
    // The whole map is compared, so an added, lost or renamed key fails here as well as a wrong
    // value.
    EXPECT_EQ(host.calls[0].arguments, channels::EncodableValue(channels::makeMap({
                                           {QStringLiteral("bytes"), bytes},
                                           {QStringLiteral("name"), QStringLiteral("acta.pdf")},
                                           {QStringLiteral("x"), 0.0},
                                           {QStringLiteral("y"), 0.0},
                                           {QStringLiteral("width"), 1.0},
                                           {QStringLiteral("height"), 1.0},
                                           // The host's menu texts, in the language of the window it opens over.
                                           {QStringLiteral("labels"), channels::makeMap({
                                                {QStringLiteral("email"), tr(nullptr, QStringLiteral("global.email"))},
                                                {QStringLiteral("openWith"), tr(nullptr, QStringLiteral("global.openWith"))},
                                                {QStringLiteral("showInFolder"), tr(nullptr, QStringLiteral("global.showInFolder"))},
                                            })},
                                       })));

    const struct {
        channels::EncodableValue answer;
        PdfExportResult expected;
    } answers[] = {{true, PdfExportResult::shared()}, {false, PdfExportResult::cancelled()}, {channels::EncodableValue(), PdfExportResult::cancelled()}};
    for (const auto& a : answers) {
        host.next = a.answer;
        // The title already ends in .PDF: the extension is neither doubled nor left in capitals.
        EXPECT_EQ(run(exporter.emailPdf(source_, QStringLiteral("acta.PDF"))), a.expected);
    }
    // A reference into the vector, usable until the next call is recorded, which may move the
    // elements.
    const channels::MethodCall& email = host.calls.back();
    EXPECT_EQ(email.method, QStringLiteral("emailPdf"));
    EXPECT_EQ(email.arguments, channels::EncodableValue(channels::makeMap(
                                   {{QStringLiteral("bytes"), bytes}, {QStringLiteral("name"), QStringLiteral("acta.pdf")}})));

    host.next = true;
    // With an anchor given, its position and size go out as doubles in place of the default: x 10,
    // y 20, width 30, height 40.
    run(exporter.sharePdf(QRectF(10, 20, 30, 40), source_, QStringLiteral("a")));
    const auto* anchor = host.calls.back().arguments.asMap();
    EXPECT_EQ(*channels::findKey(*anchor, u"x"), channels::EncodableValue(10.0));
    EXPECT_EQ(*channels::findKey(*anchor, u"height"), channels::EncodableValue(40.0));

    // A refusal by the host is not a cancel: it must reach the caller as an exception with its
    // code intact.
    host.errorCode = QStringLiteral("mailUnavailable");
    try {
        run(exporter.emailPdf(source_, QStringLiteral("a")));
        ADD_FAILURE() << "a host error was lost";
    } catch (const channels::PlatformException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("mailUnavailable"));
    }
}

TEST_F(ExporterTest, WhatsAppGuideAsksTheHostAndChecksTheCopyFirst)
{
    FakeHost host;
    const PdfWhatsAppGuide guide(host.application());
    // An empty answer from the host reads as not available, the same as false would.
    host.next = channels::EncodableValue();
    EXPECT_FALSE(run(guide.isAvailable()));
    host.next = true;
    EXPECT_TRUE(run(guide.isAvailable()));

    // The count is compared after the failure to show that the missing file was noticed before the
    // host was asked anything.
    const std::size_t before = host.calls.size();
    try {
        run(guide.revealPdf(dir_.file(QStringLiteral("deleted.pdf"))));
        ADD_FAILURE() << "revealed a missing copy";
    } catch (const FileSystemException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se encontró la copia PDF"));
    }
    EXPECT_EQ(host.calls.size(), before);

    // The working directory belongs to the whole process, so it is put back before the check and
    // later tests find it unchanged.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    run(guide.revealPdf(QStringLiteral("source.pdf")));
    QDir::setCurrent(previous);
    // The host receives the absolute path although a relative one was given, since its own working
    // directory may differ.
    EXPECT_EQ(host.calls.back().arguments,
              channels::EncodableValue(channels::makeMap({{QStringLiteral("path"), source_}})));
}

} // namespace
} // namespace app
